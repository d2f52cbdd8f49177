// The kernels with AVX-512 (the byte and word instructions and byte
// compression); this file is compiled for it, and its functions run only on
// CPUs that have it. A block of 64 bytes is one register, its classes are
// masks, and the positions of a mask's bits come from one compression.
// Cells are located as with AVX2.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 headers fill unused lanes from a deliberately undefined
// value, which its own analysis then reports as maybe uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "converter/kernels/rows.h"

#include <bit>
#include <cstddef>
#include <cstdint>

#include "converter/kernels/avx2.h"
#include "converter/kernels/levels.h"
#include "converter/kernels/scan/lines.h"
#include "converter/kernels/scan/records.h"
#include "converter/kernels/scan/wordcount.h"
#include "converter/kernels/relax.h"
#include "converter/kernels/window.h"

namespace {

struct avx512 : avx2 {
    static std::uint64_t blanks(__m512i bytes) {
        // '\t' to '\r' are 9 to 13: at most 4 once 9 is taken off, unsigned.
        return _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(' ')) |
               _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8('\t')),
                                      _mm512_set1_epi8(4));
    }

    static void classify(const char* p, std::uint64_t& blank, std::uint64_t& lineEnd) {
        const __m512i bytes = _mm512_loadu_si512(p);
        blank = blanks(bytes);
        lineEnd = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\n'));
    }

    static void classifyNumbers(const char* p, std::uint64_t& blank, std::uint64_t& digit,
                                std::uint64_t& point, std::uint64_t& sign) {
        const __m512i bytes = _mm512_loadu_si512(p);
        blank = blanks(bytes);
        digit = _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8('0')),
                                       _mm512_set1_epi8(9));
        point = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('.'));
        sign = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('-')) |
               _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('+'));
    }

    static std::uint64_t exponentMask(const char* p) {
        return _mm512_cmpeq_epi8_mask(
            _mm512_or_si512(_mm512_loadu_si512(p), _mm512_set1_epi8(0x20)), _mm512_set1_epi8('e'));
    }

    // The digits of a plain word of `length` bytes that ends at `end`, as
    // one number, and how many of them follow its point. The digits must
    // lie in the 16 bytes before `end`. Reversed, the last digit comes
    // first; packed to the front, every digit then has the weight of its
    // place, wherever the point was and however many digits there are.
    [[gnu::always_inline]] static std::uint64_t wordDigits(const char* end, std::size_t length,
                                                           int& fraction) {
        const __m128i reversed = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16)),
            _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
        const auto inWord =
            static_cast<__mmask16>(_bzhi_u32(0xffff, static_cast<unsigned>(length)));
        const __m128i values = _mm_sub_epi8(reversed, _mm_set1_epi8('0'));
        const __mmask16 digits = _mm_mask_cmplt_epu8_mask(inWord, values, _mm_set1_epi8(10));
        const __mmask16 point = _mm_mask_cmpeq_epi8_mask(inWord, reversed, _mm_set1_epi8('.'));
        fraction = point != 0 ? __builtin_ctz(point) : 0;
        return packedValue(_mm_maskz_compress_epi8(digits, values));
    }

    // The same for a word of up to 32 bytes, whose digits lie in the 32
    // bytes before `end`: false when they are more than 19, unless a
    // twentieth is a leading 0.
    [[gnu::always_inline]] static bool longWordDigits(const char* end, std::size_t length,
                                                      std::uint64_t& value, int& fraction) {
        // Reversed within each half, then the halves swapped.
        const __m256i reversed = _mm256_permute4x64_epi64(
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(end - 32)),
                                _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                                                 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4,
                                                 3, 2, 1, 0)),
            0x4E);
        const auto inWord = static_cast<__mmask32>(_bzhi_u32(~0u, static_cast<unsigned>(length)));
        const __m256i values = _mm256_sub_epi8(reversed, _mm256_set1_epi8('0'));
        const __mmask32 digits = _mm256_mask_cmplt_epu8_mask(inWord, values, _mm256_set1_epi8(10));
        const __mmask32 point =
            _mm256_mask_cmpeq_epi8_mask(inWord, reversed, _mm256_set1_epi8('.'));
        const __m256i packed = _mm256_maskz_compress_epi8(digits, values);
        // The digits from the seventeenth on; those past the count are 0.
        const auto top = static_cast<std::uint32_t>(
            _mm_cvtsi128_si32(_mm256_extracti128_si256(packed, 1)));
        if (std::popcount(digits) > 20 || (top >> 24) != 0) return false;
        fraction = point != 0 ? __builtin_ctz(point) : 0;
        const std::uint64_t high =
            (top & 0xff) + 10 * ((top >> 8) & 0xff) + 100 * ((top >> 16) & 0xff);
        value = packedValue(_mm256_castsi256_si128(packed)) + high * 10000000000000000;
        return true;
    }

    // Sixteen digit values, units first, as one number.
    [[gnu::always_inline]] static std::uint64_t packedValue(__m128i packed) {
        const __m128i pairs = _mm_maddubs_epi16(packed, _mm_setr_epi8(1, 10, 1, 10, 1, 10, 1, 10, 1,
                                                                      10, 1, 10, 1, 10, 1, 10));
        const __m128i fours = _mm_madd_epi16(pairs, _mm_setr_epi16(1, 100, 1, 100, 1, 100, 1, 100));
        const __m128i eights =
            _mm_madd_epi16(_mm_packus_epi32(fours, fours),
                           _mm_setr_epi16(1, 10000, 1, 10000, 1, 10000, 1, 10000));
        return static_cast<std::uint64_t>(_mm_cvtsi128_si32(eights)) +
               static_cast<std::uint64_t>(_mm_extract_epi32(eights, 1)) * 100000000;
    }

    // The positions of the set bits, as bytes packed to the front, widened
    // sixteen at a time; out must have room for 64 more entries past n.
    static void appendPositions(std::uint32_t* out, std::size_t& n, std::uint64_t bits,
                                std::uint32_t base) {
        const __m512i at = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50,
                                           49, 48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36,
                                           35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22,
                                           21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                           6, 5, 4, 3, 2, 1, 0);
        const __m512i packed = _mm512_maskz_compress_epi8(bits, at);
        const __m512i offset = _mm512_set1_epi32(static_cast<int>(base));
        const auto count = static_cast<std::size_t>(std::popcount(bits));
        std::uint32_t* const into = out + n;
        _mm512_storeu_si512(into, _mm512_add_epi32(
                                      _mm512_cvtepu8_epi32(_mm512_castsi512_si128(packed)), offset));
        if (count > 16) {
            alignas(64) std::uint8_t positions[64];
            _mm512_store_si512(positions, packed);
            for (std::size_t k = 16; k < count; k += 16) {
                const __m128i sixteen =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(positions + k));
                _mm512_storeu_si512(into + k,
                                    _mm512_add_epi32(_mm512_cvtepu8_epi32(sixteen), offset));
            }
        }
        n += count;
    }
};

}  // namespace

void sumWindowAvx512(const windowReach* reaches, std::size_t count, double* sums,
                     double* weights) {
    sumWindowWith<8, 4>(reaches, count, sums, weights);
}

namespace {

void relaxFineAvx512(const fineCells& level, std::size_t first) {
    relaxFineWith<64>(level, first);
}

double residualFineAvx512(const fineCells& level, float* residuals) {
    return residualFineWith<64>(level, residuals);
}

void correctFineAvx512(const fineCells& level, const float* corrections, double step) {
    correctFineWith<64>(level, corrections, step);
}

void relaxCoarseAvx512(const coarseCells& level, std::size_t first, float* out) {
    relaxCoarseWith<64>(level, first, out);
}

void residualCoarseAvx512(const coarseCells& level, float* residuals) {
    residualCoarseWith<64>(level, residuals);
}

void correctCoarseAvx512(const coarseCells& level, const float* corrections) {
    correctCoarseWith<64>(level, corrections);
}

void interpolateRowAvx512(const float* near, const float* far, std::size_t count, float* out) {
    interpolateRowWith<64>(near, far, count, out);
}

void levelRowAvx512(const float* heights, std::size_t count, double lowest, double span,
                    std::uint16_t* levels) {
    levelRowWith(heights, count, lowest, span, levels);
}

}  // namespace

const kernelTable avx512Kernels = {
    instructionSet::avx512,     "avx512",        countWordsWith<avx512>,
    endOfLastBlankWith<avx512>, parseRecordsWith<avx512>, parseLinesWith<avx512>,
    formatRowAvx512,            locateCellsAvx2,          sumWindowAvx512,
    relaxFineAvx512, residualFineAvx512, correctFineAvx512,
    relaxCoarseAvx512, residualCoarseAvx512, correctCoarseAvx512, interpolateRowAvx512,
    levelRowAvx512,
};
