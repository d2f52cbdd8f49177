// Rows of heights formatted eight cells at a time with AVX-512 (with the
// double-word, leading-zero and byte-compression instructions); this file
// is compiled for it, and its functions run only on CPUs that have it.
//
// Most heights are zero or lie between 10^-4 and 10^6, where "%g" writes
// them without an exponent. For those the six digits are the float times
// 10^(5 - exponent), which a double holds exactly (24 bits of the float and
// at most 21 of 5^9), rounded once to an integer, ties to even: the same
// digits as the exact scalar path. Every other value sends its group of
// eight to formatFloatGeneral.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 headers fill unused lanes from a deliberately undefined
// value, which its own analysis then reports as maybe uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "converter/base/generalfloat.h"
#include "converter/kernels/rows.h"

namespace {

// 10^(i - 4) for i = 0 to 15, rounded to double: 10^-4 to 10^11.
alignas(64) constexpr double powersLow[8] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3};
alignas(64) constexpr double powersHigh[8] = {1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11};

__m512d powerOfTen(__m512i indexFromMinusFour) {
    return _mm512_permutex2var_pd(_mm512_load_pd(powersLow), indexFromMinusFour,
                                  _mm512_load_pd(powersHigh));
}

// x * multiplier >> shift in each 64-bit lane, for x and multiplier below
// 2^32.
__m512i mulShift(__m512i x, std::uint32_t multiplier, unsigned shift) {
    return _mm512_srli_epi64(_mm512_mul_epu32(x, _mm512_set1_epi64(multiplier)), shift);
}

// Two decimal digits of x < 100 as values: the tens in the low byte.
__m512i twoDigits(__m512i x) {
    const __m512i tens = mulShift(x, 103, 10);
    const __m512i ones = _mm512_sub_epi64(x, _mm512_mul_epu32(tens, _mm512_set1_epi64(10)));
    return _mm512_or_si512(tens, _mm512_slli_epi64(ones, 8));
}

// The six digits of eight cells, rounded once, and each one's power of
// ten; false when a cell is neither zero (`zero`) nor written without an
// exponent.
[[gnu::always_inline]] inline bool sixDigits(const float* cells, __m512i& sign, __mmask8& zero,
                                             __m512i& exponent, __m512i& digits) {
    const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells));
    sign = _mm512_cvtepu32_epi64(_mm256_srli_epi32(bits, 31));
    const __m256i magnitudeBits = _mm256_and_si256(bits, _mm256_set1_epi32(0x7fffffff));
    zero = _mm256_cmpeq_epi32_mask(magnitudeBits, _mm256_setzero_si256());
    // floor(log2), and floor(log10) from it, one too small at most.
    const __m256i binary =
        _mm256_sub_epi32(_mm256_srli_epi32(magnitudeBits, 23), _mm256_set1_epi32(127));
    const __mmask8 inRange = _mm256_cmpge_epi32_mask(binary, _mm256_set1_epi32(-15)) &
                             _mm256_cmple_epi32_mask(binary, _mm256_set1_epi32(19));
    const __m512i estimate = _mm512_cvtepi32_epi64(
        _mm256_srai_epi32(_mm256_mullo_epi32(binary, _mm256_set1_epi32(78913)), 18));
    const __m512d magnitude = _mm512_cvtps_pd(_mm256_castsi256_ps(magnitudeBits));
    // A float is at least 10^n exactly when it is at least 10^n rounded to
    // double: no float lies between the two.
    const __m512i four = _mm512_set1_epi64(4);
    const __m512i next = _mm512_add_epi64(estimate, _mm512_set1_epi64(1));
    const __mmask8 above = _mm512_cmp_pd_mask(
        magnitude, powerOfTen(_mm512_add_epi64(next, four)), _CMP_GE_OQ);
    exponent = _mm512_mask_mov_epi64(estimate, above, next);
    // The six digits: magnitude * 10^(5 - exponent), exact, rounded once.
    const __m512d scaled = _mm512_mul_pd(
        magnitude, powerOfTen(_mm512_sub_epi64(_mm512_set1_epi64(9), exponent)));
    digits = _mm512_cvtepi32_epi64(
        _mm512_cvt_roundpd_epi32(scaled, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    // Rounded up into the next power of ten.
    const __mmask8 carried = _mm512_cmpeq_epi64_mask(digits, _mm512_set1_epi64(1000000));
    digits = _mm512_mask_mov_epi64(digits, carried, _mm512_set1_epi64(100000));
    exponent = _mm512_mask_add_epi64(exponent, carried, exponent, _mm512_set1_epi64(1));
    const __mmask8 fixed = _mm512_cmpge_epi64_mask(exponent, _mm512_set1_epi64(-4)) &
                           _mm512_cmple_epi64_mask(exponent, _mm512_set1_epi64(5));
    return static_cast<__mmask8>(zero | (inRange & fixed)) == 0xff;
}

// The six digits as eight ASCII bytes, first digit lowest, two '0's last,
// and how many of them are left once trailing zeros go.
[[gnu::always_inline]] inline void digitBytes(__m512i digits, __m512i& word,
                                              __m512i& significant) {
    const __m512i high = mulShift(digits, 429497, 32);  // digits / 10000
    const __m512i low = _mm512_sub_epi64(digits, _mm512_mul_epu32(high, _mm512_set1_epi64(10000)));
    const __m512i middle = mulShift(low, 5243, 19);  // low / 100
    const __m512i last = _mm512_sub_epi64(low, _mm512_mul_epu32(middle, _mm512_set1_epi64(100)));
    const __m512i ascii = _mm512_set1_epi64(0x3030303030303030);
    word = _mm512_add_epi64(
        _mm512_or_si512(twoDigits(high), _mm512_or_si512(_mm512_slli_epi64(twoDigits(middle), 16),
                                                         _mm512_slli_epi64(twoDigits(last), 32))),
        ascii);
    // Digits up to the last that is not '0'.
    significant = _mm512_sub_epi64(
        _mm512_set1_epi64(8), _mm512_srli_epi64(_mm512_lzcnt_epi64(_mm512_xor_si512(word, ascii)), 3));

}

// Each cell's text without its sign, in sixteen bytes (text, then tail),
// and its length.
[[gnu::always_inline]] inline void unsignedTexts(__m512i exponent, __m512i word,
                                                 __m512i significant, __mmask8 zero,
                                                 __m512i& text, __m512i& tail, __m512i& length) {
    const __m512i one = _mm512_set1_epi64(1);
    const __m512i byteBits = _mm512_set1_epi64(8);
    // At least 1: integer digits, then the point and the rest.
    const __m512i integerDigits = _mm512_add_epi64(exponent, one);
    const __m512i shift = _mm512_mullo_epi64(integerDigits, byteBits);
    const __m512i below = _mm512_sub_epi64(_mm512_sllv_epi64(one, shift), one);
    text = _mm512_or_si512(
        _mm512_and_si512(word, below),
        _mm512_or_si512(_mm512_sllv_epi64(_mm512_set1_epi64('.'), shift),
                        _mm512_sllv_epi64(_mm512_srlv_epi64(word, shift),
                                          _mm512_add_epi64(shift, byteBits))));
    tail = _mm512_setzero_si512();
    length = _mm512_mask_blend_epi64(
        _mm512_cmpgt_epi64_mask(significant, integerDigits), integerDigits,
        _mm512_add_epi64(significant, one));
    // Below 1: "0." and zeros, the digits from byte 1 - exponent on.
    const __mmask8 small = _mm512_cmplt_epi64_mask(exponent, _mm512_setzero_si512());
    const __m512i start = _mm512_sub_epi64(one, exponent);
    const __m512i startBits = _mm512_mullo_epi64(start, byteBits);
    text = _mm512_mask_mov_epi64(
        text, small,
        _mm512_or_si512(_mm512_and_si512(_mm512_set1_epi64(0x3030303030302e30),
                                         _mm512_sub_epi64(_mm512_sllv_epi64(one, startBits), one)),
                        _mm512_sllv_epi64(word, startBits)));
    tail = _mm512_mask_mov_epi64(
        tail, small,
        _mm512_srlv_epi64(word, _mm512_sub_epi64(_mm512_set1_epi64(64), startBits)));
    length = _mm512_mask_add_epi64(length, small, start, significant);
    text = _mm512_mask_mov_epi64(text, zero, _mm512_set1_epi64('0'));
    tail = _mm512_mask_mov_epi64(tail, zero, _mm512_setzero_si512());
    length = _mm512_mask_mov_epi64(length, zero, one);
}

// The sign in front of each text and a space after it.
[[gnu::always_inline]] inline void signAndSpace(__m512i sign, __m512i& text, __m512i& tail,
                                                __m512i& length) {
    // The sign in front: the sixteen bytes move up one.
    const __m512i one = _mm512_set1_epi64(1);
    const __m512i byteBits = _mm512_set1_epi64(8);
    const __mmask8 negative = _mm512_test_epi64_mask(sign, sign);
    tail = _mm512_mask_mov_epi64(
        tail, negative,
        _mm512_or_si512(_mm512_slli_epi64(tail, 8), _mm512_srli_epi64(text, 56)));
    text = _mm512_mask_mov_epi64(
        text, negative, _mm512_or_si512(_mm512_slli_epi64(text, 8), _mm512_set1_epi64('-')));
    length = _mm512_add_epi64(length, sign);
    // The space after the text. A shift by 64 bits or more gives 0, so each
    // half takes it only when it falls inside that half.
    const __m512i spaceAt = _mm512_mullo_epi64(length, byteBits);
    const __m512i space = _mm512_set1_epi64(' ');
    text = _mm512_or_si512(
        _mm512_and_si512(text, _mm512_sub_epi64(_mm512_sllv_epi64(one, spaceAt), one)),
        _mm512_sllv_epi64(space, spaceAt));
    const __m512i tailAt = _mm512_sub_epi64(spaceAt, _mm512_set1_epi64(64));
    tail = _mm512_or_si512(
        _mm512_and_si512(tail, _mm512_sub_epi64(_mm512_sllv_epi64(one, tailAt), one)),
        _mm512_sllv_epi64(space, tailAt));
    length = _mm512_add_epi64(length, one);

}

// The sixteen-byte texts packed to their lengths at out; their total length.
[[gnu::always_inline]] inline std::size_t packTexts(__m512i text, __m512i tail, __m512i length,
                                                    char* out) {
    // Sixteen bytes a cell, four cells a register, packed to their lengths.
    const __m512i firstFour = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
    const __m512i lastFour = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
    const __m512i inCell = _mm512_broadcast_i32x4(
        _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    const __m512i orders[2] = {firstFour, lastFour};
    std::size_t written = 0;
    for (const __m512i order : orders) {
        const __m512i cellsText = _mm512_permutex2var_epi64(text, order, tail);
        // Each cell's length in all its sixteen bytes.
        const __m512i lengths = _mm512_shuffle_epi8(
            _mm512_permutex2var_epi64(length, order, _mm512_setzero_si512()),
            _mm512_setzero_si512());
        const __mmask64 keep = _mm512_cmplt_epu8_mask(inCell, lengths);
        _mm512_storeu_si512(out + written, _mm512_maskz_compress_epi8(keep, cellsText));
        written += static_cast<std::size_t>(_mm_popcnt_u64(keep));
    }
    return written;
}

// The texts of eight cells followed by a space, packed at out; 0 when a cell
// is not of the common form, and then nothing useful is written. Writes up to
// 128 bytes at out.
std::size_t formatEight(const float* cells, char* out) {
    __m512i sign, exponent, digits;
    __mmask8 zero;
    if (!sixDigits(cells, sign, zero, exponent, digits)) return 0;
    __m512i word, significant;
    digitBytes(digits, word, significant);
    __m512i text, tail, length;
    unsignedTexts(exponent, word, significant, zero, text, tail, length);
    signAndSpace(sign, text, tail, length);
    return packTexts(text, tail, length, out);
}

}  // namespace

std::size_t formatRowAvx512(const float* cells, std::size_t count, char* out) {
    char* p = out;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const std::size_t written = formatEight(cells + i, p);
        if (written != 0) {
            p += written;
            continue;
        }
        for (std::size_t k = i; k < i + 8; ++k) {
            p += formatFloatGeneral(cells[k], p);
            *p++ = ' ';
        }
    }
    for (; i < count; ++i) {
        p += formatFloatGeneral(cells[i], p);
        *p++ = ' ';
    }
    return static_cast<std::size_t>(p - out);
}
