/*
 * Extends sse2Words with AVX2 versions of the byte-classifying and digit-gathering primitives that
 * the shared scanning templates take as a parameter, as in countWordsWith<avx2>. Each classifier
 * reads a 64-byte block as two 32-byte halves and returns one bitmask per class, with bit i
 * standing for byte i. The AVX-512 kernels derive from this struct and replace the classifiers
 * with single 64-byte loads. Because the struct sits in an unnamed namespace, each including file
 * gets its own copy compiled for that file's instruction set.
 */
#pragma once

// The AVX2 scanning primitives, for the files compiled with AVX2: this one's
// and the AVX-512 one's, which builds on them.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "converter/kernels/scan/primitives.h"

namespace {

struct avx2 : sse2Words {
    static void classify(const char* p, std::uint64_t& blank, std::uint64_t& lineEnd) {
        const __m256i space = _mm256_set1_epi8(' ');
        const __m256i tab = _mm256_set1_epi8('\t');
        const __m256i four = _mm256_set1_epi8(4);
        const __m256i newline = _mm256_set1_epi8('\n');
        blank = lineEnd = 0;
        for (int i = 0; i < 2; ++i) {
            const __m256i bytes =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
            // Subtracting '\t' and keeping bytes whose unsigned minimum with 4 is themselves
            // selects 9 to 13: '\r' gives 4 and is blank, 'A' gives 56 and is not, and bytes below
            // 9 wrap around to large values.
            const __m256i offset = _mm256_sub_epi8(bytes, tab);
            const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(offset, four), offset);
            const __m256i isBlank = _mm256_or_si256(control, _mm256_cmpeq_epi8(bytes, space));
            // movemask's int goes through uint32_t so its sign does not spread into the upper half
            // of the 64-bit mask.
            blank |= static_cast<std::uint64_t>(
                         static_cast<std::uint32_t>(_mm256_movemask_epi8(isBlank)))
                     << (32 * i);
            lineEnd |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                           _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, newline))))
                       << (32 * i);
        }
    }

    // The last `digits` digits of the 16 bytes at p as one number, the point
    // at `point` (or -1 for none) squeezed out by one shuffle.
    static std::uint64_t sixteenDigits(const char* p, int point, int digits) {
        const __m128i at = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i afterPoint = _mm_cmpgt_epi8(at, _mm_set1_epi8(static_cast<char>(point)));
        // Byte j takes byte j - 1 up to the point, nothing before the digits.
        __m128i from = _mm_sub_epi8(at, _mm_andnot_si128(afterPoint, _mm_set1_epi8(1)));
        // Lanes before the digits get an index with the high bit set, which the shuffle turns into
        // 0; when the 16 bytes end in "12.34" with 4 digits and the point at 13, lanes 12 to 15
        // take bytes 11, 12, 14 and 15, giving 1, 2, 3 and 4.
        from = _mm_or_si128(from, _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(16 - digits)), at));
        const __m128i values = _mm_shuffle_epi8(
            _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0')),
            from);
        // Digit pairs are weighted 10 and 1, then pairs of pairs 100 and 1, then eights 10000 and
        // 1; lane 0 holds bytes 0 to 7 and lane 1 bytes 8 to 15, so the example above gives 0 *
        // 100000000 + 1234.
        const __m128i pairs = _mm_maddubs_epi16(values, _mm_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10,
                                                                      1, 10, 1, 10, 1, 10, 1));
        const __m128i fours = _mm_madd_epi16(pairs, _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1));
        const __m128i packed = _mm_packus_epi32(fours, fours);
        const __m128i eights =
            _mm_madd_epi16(packed, _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1));
        return static_cast<std::uint64_t>(_mm_cvtsi128_si32(eights)) * 100000000 +
               static_cast<std::uint64_t>(_mm_extract_epi32(eights, 1));
    }

    static std::uint64_t exponentMask(const char* p) {
        std::uint64_t exponent = 0;
        for (int i = 0; i < 2; ++i) {
            const __m256i bytes = _mm256_or_si256(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i)),
                _mm256_set1_epi8(0x20));
            exponent |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                            _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('e')))))
                        << (32 * i);
        }
        return exponent;
    }

    static void classifyNumbers(const char* p, std::uint64_t& blank, std::uint64_t& digit,
                                std::uint64_t& point, std::uint64_t& sign) {
        blank = digit = point = sign = 0;
        for (int i = 0; i < 2; ++i) {
            const __m256i bytes =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
            const __m256i offset = _mm256_sub_epi8(bytes, _mm256_set1_epi8('\t'));
            const __m256i control =
                _mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8(4)), offset);
            const __m256i isBlank =
                _mm256_or_si256(control, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(' ')));
            const __m256i fromZero = _mm256_sub_epi8(bytes, _mm256_set1_epi8('0'));
            // The same unsigned-minimum test: byte - '0' is at most 9 only for '0' to '9'.
            const __m256i isDigit =
                _mm256_cmpeq_epi8(_mm256_min_epu8(fromZero, _mm256_set1_epi8(9)), fromZero);
            const __m256i isSign =
                _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('-')),
                                _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('+')));
            const auto mask = [](__m256i m) {
                return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(m)));
            };
            blank |= mask(isBlank) << (32 * i);
            digit |= mask(isDigit) << (32 * i);
            point |= mask(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('.'))) << (32 * i);
            sign |= mask(isSign) << (32 * i);
        }
    }
};

}  // namespace
