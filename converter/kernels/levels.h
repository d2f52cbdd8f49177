#pragma once

// Heights to 16-bit levels, compiled once for each instruction set.

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

// heightLevel's steps in the same order, in double, without a branch, so
// that the compiler takes as many cells at a time as the set allows. NaN
// and the infinities need no test of their own: their level is NaN or
// infinite, which the ends take.
inline void levelRowWith(const float* heights, std::size_t count, double lowest, double span,
                         std::uint16_t* levels) {
    for (std::size_t c = 0; c < count; ++c) {
        const double level = (double{heights[c]} - lowest) / span * 65535.0;
        const double whole = std::trunc(level);
        const double rounded = whole + (level - whole >= 0.5 ? 1.0 : 0.0);
        const double kept = level >= 65535.0 ? 65535.0 : level > 0.0 ? rounded : 0.0;
        levels[c] = static_cast<std::uint16_t>(kept);
    }
}

}  // namespace
