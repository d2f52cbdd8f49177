#pragma once

// The inverse-distance window's sums, compiled once for each instruction
// set.

#include <cstddef>
#include <cstring>

#include "converter/kernels/kernels.h"

namespace {

// The cells of a block as lanes of vectors of the set's width: each lane's
// sums are added in the one order the result is defined by, and a wider
// set only takes more lanes at a time. The window passes over a few
// vectors at once, so that their sums do not wait for each other, and over
// the block in as many passes as that takes.
template <std::size_t laneCount>
struct windowLanes;
template <>
struct windowLanes<2> {
    using type = double __attribute__((vector_size(2 * sizeof(double))));
};
template <>
struct windowLanes<4> {
    using type = double __attribute__((vector_size(4 * sizeof(double))));
};
template <>
struct windowLanes<8> {
    using type = double __attribute__((vector_size(8 * sizeof(double))));
};

template <std::size_t laneCount, std::size_t vectorsAtOnce>
inline void sumWindowWith(const windowReach* reaches, std::size_t count, double* sums,
                          double* weights) {
    using lanes = typename windowLanes<laneCount>::type;
    static_assert(sizeof(lanes) == laneCount * sizeof(double));
    constexpr std::size_t passLanes = laneCount * vectorsAtOnce;
    static_assert(windowBlock % passLanes == 0);
    for (std::size_t pass = 0; pass < windowBlock; pass += passLanes) {
        lanes s[vectorsAtOnce], w[vectorsAtOnce];
        const lanes zero = {};
        const lanes minusZero = -zero;
        for (std::size_t v = 0; v < vectorsAtOnce; ++v) {
            s[v] = minusZero;  // which leaves the first height added as it is
            w[v] = zero;
        }
        for (std::size_t r = 0; r < count; ++r) {
            const windowReach& reach = reaches[r];
            const double* heights = reach.heights + pass;
            for (std::size_t i = 0; i < reach.length; ++i) {
                const lanes weight = zero + reach.weights[i];
                for (std::size_t v = 0; v < vectorsAtOnce; ++v) {
                    lanes h;
                    std::memcpy(&h, heights + i + v * laneCount, sizeof h);
                    // A NaN height adds -0 and 0: nothing.
                    const auto reached = h == h;
                    s[v] += reached ? weight * h : minusZero;
                    w[v] += reached ? weight : zero;
                }
            }
        }
        std::memcpy(sums + pass, s, sizeof s);
        std::memcpy(weights + pass, w, sizeof w);
    }
}

}  // namespace
