#pragma once

// The scanning primitives that every instruction set shares or starts from.

#include <bit>
#include <cstddef>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "converter/kernels/scan/plainnumbers.h"

namespace {

// Appends base + the position of each set bit to out[n...]; out must have
// room for 64 more entries past n.
inline void appendPositionsPlain(std::uint32_t* out, std::size_t& n, std::uint64_t bits,
                            std::uint32_t base) {
    const auto count = static_cast<std::size_t>(std::popcount(bits));
    std::uint32_t* at = out + n;
    // Eight at a time without a branch per word: the entries past count
    // are overwritten later.
    for (std::size_t done = 0; done < count; done += 8, at += 8) {
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            // Past the last bit the entry is not used; the top bit keeps
            // the count defined.
            at[i] = base + static_cast<std::uint32_t>(
                               __builtin_ctzll(bits | (std::uint64_t{1} << 63)));
            bits &= bits - 1;
        }
    }
    n += count;
}

// The primitives that only the wider sets do otherwise.
struct plainPrimitives {
    static std::uint64_t sixteenDigits(const char* p, int point, int digits) {
        return sixteenDigitsPlain(p, point, digits);
    }

    static void appendPositions(std::uint32_t* out, std::size_t& n, std::uint64_t bits,
                                std::uint32_t base) {
        appendPositionsPlain(out, n, bits, base);
    }
};

#ifdef __SSE2__
// The 16-byte masks of a word, which both x86 sets take from SSE2.
struct sse2Words : plainPrimitives {
    static void masks16(const char* p, std::uint32_t& blank, std::uint32_t& digit) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // '\t' to '\r' are 9 to 13: below 5 once 9 is taken off, unsigned.
        const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8('\t'));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(4)), offset);
        const __m128i isBlank = _mm_or_si128(control, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')));
        const __m128i fromZero = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
        const __m128i isDigit =
            _mm_cmpeq_epi8(_mm_min_epu8(fromZero, _mm_set1_epi8(9)), fromZero);
        blank = static_cast<std::uint32_t>(_mm_movemask_epi8(isBlank));
        digit = static_cast<std::uint32_t>(_mm_movemask_epi8(isDigit));
    }
};
#endif

}  // namespace
