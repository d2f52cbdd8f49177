#pragma once

// The harmonic fill's sweeps and residuals over one level of a box,
// compiled once for each instruction set. Every lane works out what the
// scalar loop at the end of each function does for one cell, in the same
// order, so the sets differ in speed alone. A sweep of one colour works out
// whole vectors and keeps the new value in that colour's cells only.

#include <cstddef>
#include <cstring>
#include <utility>

#include "converter/kernels/kernels.h"

namespace {

// The vectors of a set's width: doubles, floats, the masks their
// comparisons give, and as many floats as there are doubles. (Spelled out
// for each width: GCC drops a vector size that depends on a template's
// parameter.)
template <std::size_t bytes>
struct relaxVectors;
#define HMAPCONV_RELAX_VECTORS(bytes)                                         \
    template <>                                                               \
    struct relaxVectors<bytes> {                                              \
        using f64 = double __attribute__((vector_size(bytes)));               \
        using i64 = long long __attribute__((vector_size(bytes)));            \
        using f32 = float __attribute__((vector_size(bytes)));                \
        using i32 = int __attribute__((vector_size(bytes)));                  \
        using f32half = float __attribute__((vector_size(bytes / 2)));        \
    };
HMAPCONV_RELAX_VECTORS(16)
HMAPCONV_RELAX_VECTORS(32)
HMAPCONV_RELAX_VECTORS(64)
#undef HMAPCONV_RELAX_VECTORS

template <class vector, class element>
inline vector loadLanes(const element* from) {
    vector v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

template <class vector, class element>
inline void storeLanes(element* to, const vector& v) {
    std::memcpy(to, &v, sizeof v);
}

// Lane j of a vector is the column j of a row from its start (an even
// column): true where j's parity is `first`'s.
template <class mask, class lane>
inline mask colourLanes(std::size_t first) {
    constexpr std::size_t count = sizeof(mask) / sizeof(lane);
    mask lanes = {};
    for (std::size_t j = 0; j < count; ++j) lanes[j] = (j & 1) == first ? -1 : 0;
    return lanes;
}

inline double fineSum(const fineCells& level, std::size_t k) {
    const double* x = level.x;
    return level.wx * (x[k - level.width] + x[k + level.width]) +
           level.wz * (x[k - 1] + x[k + 1]);
}

template <class f64>
inline f64 fineSumLanes(const fineCells& level, std::size_t k, const f64& wx, const f64& wz) {
    const double* x = level.x;
    return wx * (loadLanes<f64>(x + k - level.width) + loadLanes<f64>(x + k + level.width)) +
           wz * (loadLanes<f64>(x + k - 1) + loadLanes<f64>(x + k + 1));
}

// The finest level is swept in place: each vector is stored two vectors
// after it is worked out, so that the next one's loads never wait for a
// store that overlaps them (the neighbours they read from the stored cells
// are of the other colour, whose value either copy holds). Its rows are
// long enough that the row above was stored long before.
template <std::size_t bytes>
inline void relaxFineWith(const fineCells& given, std::size_t first) {
    const fineCells level = given;  // which no store can change
    using types = relaxVectors<bytes>;
    using f64 = typename types::f64;
    constexpr std::size_t lanes = bytes / sizeof(double);
    const auto colour = colourLanes<typename types::i64, long long>(first);
    const f64 zero = {};
    const f64 wx = zero + level.wx, wz = zero + level.wz;
    double* const x = level.x;
    f64 older = zero, newer = zero;
    std::size_t k = 0;
    for (; k + lanes <= level.count; k += lanes) {
        const auto inverse = loadLanes<f64>(level.inverse + k);
        const f64 sum = fineSumLanes(level, k, wx, wz);
        const auto take = (inverse != zero) & colour;
        const f64 next = take ? inverse * sum : loadLanes<f64>(x + k);
        if (k >= 2 * lanes) storeLanes(x + k - 2 * lanes, older);
        older = newer;
        newer = next;
    }
    if (k >= 2 * lanes) storeLanes(x + k - 2 * lanes, older);
    if (k >= lanes) storeLanes(x + k - lanes, newer);
    for (; k < level.count; ++k) {
        if (level.inverse[k] != 0.0 && (k & 1) == first) x[k] = level.inverse[k] * fineSum(level, k);
    }
}

template <std::size_t bytes>
inline void correctFineWith(const fineCells& given, const float* corrections, double step) {
    const fineCells level = given;  // which no store can change
    using types = relaxVectors<bytes>;
    using f64 = typename types::f64;
    using f32half = typename types::f32half;
    constexpr std::size_t lanes = bytes / sizeof(double);
    const f64 zero = {};
    const f64 by = zero + step;
    std::size_t k = 0;
    for (; k + lanes <= level.count; k += lanes) {
        const f64 e = __builtin_convertvector(loadLanes<f32half>(corrections + k), f64);
        const f64 change = loadLanes<f64>(level.inverse + k) != zero ? by * e : zero;
        storeLanes(level.x + k, f64(loadLanes<f64>(level.x + k) + change));
    }
    for (; k < level.count; ++k) {
        level.x[k] += level.inverse[k] != 0.0 ? step * static_cast<double>(corrections[k]) : 0.0;
    }
}

template <std::size_t bytes>
inline double residualFineWith(const fineCells& given, float* residuals) {
    const fineCells level = given;  // which no store can change
    using types = relaxVectors<bytes>;
    using f64 = typename types::f64;
    using f32half = typename types::f32half;
    constexpr std::size_t lanes = bytes / sizeof(double);
    const f64 zero = {};
    const f64 wx = zero + level.wx, wz = zero + level.wz;
    f64 largest = zero;
    std::size_t k = 0;
    for (; k + lanes <= level.count; k += lanes) {
        const auto x = loadLanes<f64>(level.x + k);
        const auto inverse = loadLanes<f64>(level.inverse + k);
        const f64 off = inverse * fineSumLanes(level, k, wx, wz) - f64(inverse != zero ? x : zero);
        const f64 size = off < zero ? -off : off;
        largest = largest < size ? size : largest;
        const f64 weight = __builtin_convertvector(loadLanes<f32half>(level.weight + k), f64);
        storeLanes(residuals + k, __builtin_convertvector(weight * off, f32half));
    }
    double most = 0.0;
    for (std::size_t j = 0; j < lanes; ++j) most = most < largest[j] ? largest[j] : most;
    for (; k < level.count; ++k) {
        const double off = level.inverse[k] * fineSum(level, k) -
                           (level.inverse[k] != 0.0 ? level.x[k] : 0.0);
        const double size = off < 0.0 ? -off : off;
        most = most < size ? size : most;
        residuals[k] = static_cast<float>(static_cast<double>(level.weight[k]) * off);
    }
    return most;
}

inline float coarseSum(const coarseCells& level, std::size_t k) {
    const float* x = level.x;
    const std::size_t w = level.width;
    return level.east[k - 1] * x[k - 1] + level.east[k] * x[k + 1] +
           level.south[k - w] * x[k - w] + level.south[k] * x[k + w];
}

template <std::size_t bytes>
inline typename relaxVectors<bytes>::f32 coarseSumLanes(const coarseCells& level, std::size_t k) {
    using f32 = typename relaxVectors<bytes>::f32;
    const float* x = level.x;
    const std::size_t w = level.width;
    return loadLanes<f32>(level.east + k - 1) * loadLanes<f32>(x + k - 1) +
           loadLanes<f32>(level.east + k) * loadLanes<f32>(x + k + 1) +
           loadLanes<f32>(level.south + k - w) * loadLanes<f32>(x + k - w) +
           loadLanes<f32>(level.south + k) * loadLanes<f32>(x + k + w);
}

// A coarse level's rows are short, so that a sweep in place would load
// the row above while its stores are still under way: it reads one copy
// and writes the other.
template <std::size_t bytes>
inline void relaxCoarseWith(const coarseCells& given, std::size_t first, float* out) {
    const coarseCells level = given;  // which no store can change
    using types = relaxVectors<bytes>;
    using f32 = typename types::f32;
    constexpr std::size_t lanes = bytes / sizeof(float);
    const auto colour = colourLanes<typename types::i32, int>(first);
    std::size_t k = 0;
    for (; k + lanes <= level.count; k += lanes) {
        const f32 next = loadLanes<f32>(level.inverse + k) *
                         (loadLanes<f32>(level.b + k) + coarseSumLanes<bytes>(level, k));
        storeLanes(out + k, f32(colour ? next : loadLanes<f32>(level.x + k)));
    }
    for (; k < level.count; ++k) {
        out[k] = (k & 1) == first ? level.inverse[k] * (level.b[k] + coarseSum(level, k))
                                  : level.x[k];
    }
}

template <std::size_t bytes>
inline void correctCoarseWith(const coarseCells& given, const float* corrections) {
    const coarseCells level = given;  // which no store can change
    using types = relaxVectors<bytes>;
    using f32 = typename types::f32;
    constexpr std::size_t lanes = bytes / sizeof(float);
    const f32 zero = {};
    std::size_t k = 0;
    for (; k + lanes <= level.count; k += lanes) {
        const f32 change =
            loadLanes<f32>(level.inverse + k) != zero ? loadLanes<f32>(corrections + k) : zero;
        storeLanes(level.x + k, f32(loadLanes<f32>(level.x + k) + change));
    }
    for (; k < level.count; ++k) level.x[k] += level.inverse[k] != 0.0f ? corrections[k] : 0.0f;
}

template <std::size_t bytes>
inline void residualCoarseWith(const coarseCells& given, float* residuals) {
    const coarseCells level = given;  // which no store can change
    using types = relaxVectors<bytes>;
    using f32 = typename types::f32;
    constexpr std::size_t lanes = bytes / sizeof(float);
    const f32 zero = {};
    std::size_t k = 0;
    for (; k + lanes <= level.count; k += lanes) {
        const f32 residual = loadLanes<f32>(level.b + k) + coarseSumLanes<bytes>(level, k) -
                             loadLanes<f32>(level.diag + k) * loadLanes<f32>(level.x + k);
        storeLanes(residuals + k,
                   f32(loadLanes<f32>(level.inverse + k) != zero ? residual : zero));
    }
    for (; k < level.count; ++k) {
        residuals[k] = level.inverse[k] != 0.0f
                           ? level.b[k] + coarseSum(level, k) - level.diag[k] * level.x[k]
                           : 0.0f;
    }
}

// Lane i of the result is lane i / 2 of `even` for an even i, of `odd`
// for an odd one.
template <class half, std::size_t... lane>
inline auto interleave(const half& even, const half& odd, std::index_sequence<lane...>) {
    return __builtin_shufflevector(even, odd,
                                   (lane % 2 == 0 ? lane / 2 : lane / 2 + sizeof...(lane) / 2)...);
}

template <std::size_t bytes>
inline void interpolateRowWith(const float* near, const float* far, std::size_t count,
                               float* out) {
    using types = relaxVectors<bytes>;
    using f32 = typename types::f32;
    using f32half = typename types::f32half;
    constexpr std::size_t lanes = bytes / sizeof(float), half = lanes / 2;
    const auto across = [&](std::size_t C) {
        return 3.0f * loadLanes<f32half>(near + C) + loadLanes<f32half>(far + C);
    };
    std::size_t C = 0;
    for (; C + half <= count; C += half) {
        const f32half before =
            3.0f * loadLanes<f32half>(near - 1 + C) + loadLanes<f32half>(far - 1 + C);
        const f32half three = 3.0f * across(C);
        const f32half even = (three + before) * 0.0625f;
        const f32half odd = (three + across(C + 1)) * 0.0625f;
        storeLanes(out + 2 * C, f32(interleave(even, odd, std::make_index_sequence<lanes>())));
    }
    for (; C < count; ++C) {
        const float three = 3.0f * (3.0f * near[C] + far[C]);
        out[2 * C] = (three + (3.0f * (near - 1)[C] + (far - 1)[C])) * 0.0625f;
        out[2 * C + 1] = (three + (3.0f * near[C + 1] + far[C + 1])) * 0.0625f;
    }
}

}  // namespace
