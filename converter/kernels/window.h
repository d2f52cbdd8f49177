#pragma once

// The inverse-distance window's sums, compiled once for each instruction
// set.

#include <cstddef>
#include <cstring>

#include "converter/kernels/kernels.h"

namespace {

// The cells of a block as lanes of one vector: each lane's sums are added
// in the one order the result is defined by, and a wider set only takes
// more lanes at a time.
using windowLanes = double __attribute__((vector_size(windowBlock * sizeof(double))));

inline void sumWindowWith(const windowReach* reaches, std::size_t count, double* sums,
                          double* weights) {
    windowLanes s, w;
    for (std::size_t k = 0; k < windowBlock; ++k) {
        s[k] = -0.0;
        w[k] = 0.0;
    }
    for (std::size_t r = 0; r < count; ++r) {
        const windowReach& reach = reaches[r];
        for (std::size_t i = 0; i < reach.length; ++i) {
            const double weight = reach.weights[i];
            windowLanes h, m;
            std::memcpy(&h, reach.heights + i, sizeof h);
            std::memcpy(&m, reach.marks + i, sizeof m);
            s += weight * h;
            w += weight * m;
        }
    }
    std::memcpy(sums, &s, sizeof s);
    std::memcpy(weights, &w, sizeof w);
}

}  // namespace
