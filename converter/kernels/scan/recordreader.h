#pragma once

// Reading the words of a part once the word index has found them.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "converter/kernels/scan/fields.h"
#include "converter/kernels/scan/wordcount.h"
#include "converter/kernels/scan/wordindex.h"

namespace {

// Whether the instruction set reads a plain word's digits and point from
// its bytes alone (wordDigits), rather than from the point bitmap.
template <class simd>
concept readsWordDigits = requires(const char* end, std::size_t length, int& fraction) {
    { simd::wordDigits(end, length, fraction) } -> std::same_as<std::uint64_t>;
};

// Whether it also reads the digits of a word of up to 32 bytes at once.
template <class simd>
concept readsLongWordDigits =
    requires(const char* end, std::size_t length, std::uint64_t& value, int& fraction) {
        { simd::longWordDigits(end, length, value, fraction) } -> std::same_as<bool>;
    };

// A word of the plain form [+-]digits[.digits], or with digits on one side
// of the point only, as its mantissa and exponent, its point found through
// `points` (the bits of its points, asked for only when needed); false when
// it has more than 19 digits. When the 16 bytes that end with the word are
// readable (`roomBefore`), its digits are taken from them at once, the
// point squeezed out; with `roomBeforeLong`, the 32 bytes, whatever its
// length, so that words of every length take one path.
template <class simd, class pointsOf>
[[gnu::always_inline]] inline bool plainDecimal(const char* word, std::size_t length,
                                                const pointsOf& points, bool roomBefore,
                                                bool roomBeforeLong, quickDecimal& q) {
    const std::size_t signLength = word[0] == '-' || word[0] == '+' ? 1 : 0;
    q.negative = word[0] == '-';
    if constexpr (readsLongWordDigits<simd>) {
        int fraction = 0;
        if (roomBeforeLong && simd::longWordDigits(word + length, length, q.mantissa, fraction)) {
            q.exponent = -fraction;
            return true;
        }
    }
    // The digits and the point must lie in the 16 bytes.
    const bool inWindow = length - signLength <= 16 && roomBefore;
    if constexpr (readsWordDigits<simd>) {
        if (inWindow) {
            int fraction = 0;
            q.mantissa = simd::wordDigits(word + length, length, fraction);
            q.exponent = -fraction;
            return true;
        }
    }
    const std::uint64_t pointBits = points();
    // At `length` when there is no point; length is below 64.
    const auto pointAt =
        static_cast<std::size_t>(__builtin_ctzll(pointBits | (std::uint64_t{1} << length)));
    const bool hasPoint = pointBits != 0;
    // Masked rather than chosen: the spellings come in any order.
    const std::size_t fraction = (length - pointAt - 1) & (std::size_t{0} - hasPoint);
    const std::size_t digits = length - signLength - (hasPoint ? 1 : 0);
    q.exponent = -static_cast<int>(fraction);
    if (inWindow) {
        const int point = hasPoint ? static_cast<int>(16 - length + pointAt) : -1;
        q.mantissa = simd::sixteenDigits(word + length - 16, point, static_cast<int>(digits));
        return true;
    }
    const std::size_t whole = pointAt - signLength;
    // A lone 0 before the point adds no digit ("0.1234567890123456789").
    const bool zeroWhole = whole == 1 && word[signLength] == '0';
    if (digits - (zeroWhole ? 1 : 0) > 19) return false;
    std::uint64_t m = longDigitsValue(word + signLength, static_cast<int>(whole));
    if (fraction != 0) {
        m = m * wholePowersOfTen[fraction] +
            longDigitsValue(word + signLength + whole + 1, static_cast<int>(fraction));
    }
    q.mantissa = m;
    return true;
}

// The exponent of a word whose mantissa ends at `letter`, the exponent
// letter when `present`, taking `rest` bytes with the letter; without
// branches, so that words with and without one take the same path (none
// reads as 0; the bytes past the word are readable). False for more than
// four digits.
[[gnu::always_inline]] inline bool exponentValue(const char* letter, std::size_t rest,
                                                 bool present, int& exponent) {
    const char* const p = letter + 1;
    const std::size_t signLength = *p == '-' || *p == '+' ? 1 : 0;
    const std::size_t digits = (rest - 1 - signLength) & (std::size_t{0} - (present ? 1 : 0));
    if (digits > 4) return false;
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, p + signLength, 8);
    // The digits moved to the top, '0's below them; no shift reaches 64.
    const auto missing = static_cast<int>(8 * (8 - digits));
    const auto value = static_cast<int>(eightDigits(((chunk << (missing - 1)) << 1) |
                                                    (0x3030303030303030ull >> (64 - missing))));
    exponent = *p == '-' ? -value : value;
    return true;
}

// A part's bytes with the bitmaps of its word index, and the quick reading
// of a word with no unusual byte.
struct indexedWords {
    const char* data;
    const std::uint64_t* notPlainBits;
    const std::uint64_t* unusualBits;
    const std::uint64_t* pointBits;

    indexedWords(const char* data, const parsedPart& out)
        : data(data), notPlainBits(out.notPlainBits.data()),
          unusualBits(out.unusualBits.data()), pointBits(out.pointBits.data()) {}

    // A word with no unusual byte as mantissa and exponent; false when the
    // quick form does not hold it. Without `mayHaveExponent` the word is
    // known to have none.
    template <class simd, bool mayHaveExponent = true>
    [[gnu::always_inline]] bool quickNumber(std::size_t start, std::size_t end,
                                            quickDecimal& q) const {
        const std::size_t length = end - start;
        if (length >= 32) return false;
        if constexpr (!mayHaveExponent) {
            return plainDecimal<simd>(data + start, length,
                                      [&] { return bitsOf(pointBits, start, length); },
                                      start >= 16, false, q);
        }
        // The exponent letter is the first byte that is not plain.
        const std::uint64_t exponents = bitsOf(notPlainBits, start, length);
        // At `length` when there is no exponent.
        const auto mantissaLength =
            static_cast<std::size_t>(__builtin_ctzll(exponents | (std::uint64_t{1} << length)));
        if (!plainDecimal<simd>(data + start, mantissaLength,
                                [&] { return bitsOf(pointBits, start, mantissaLength); },
                                start + mantissaLength >= 16, start + mantissaLength >= 32, q)) {
            return false;
        }
        int exponent = 0;
        if (!exponentValue(data + start + mantissaLength, length - mantissaLength, exponents != 0,
                           exponent)) {
            return false;
        }
        q.exponent += exponent;
        return true;
    }

    // Whether a word with no unusual byte lies inside the float range,
    // judged without its digits' value: with n digits before the point,
    // once the exponent has moved it, it is below 10^n, and a value below
    // the smallest float is no fault (it rounds to a subnormal or 0). False
    // when that does not decide it.
    [[gnu::always_inline]] bool quickInRange(std::size_t start, std::size_t end) const {
        const std::size_t length = end - start;
        if (length >= 32) return false;
        const std::uint64_t exponents = bitsOf(notPlainBits, start, length);
        const auto mantissaLength =
            static_cast<std::size_t>(__builtin_ctzll(exponents | (std::uint64_t{1} << length)));
        const std::uint64_t points = bitsOf(pointBits, start, mantissaLength);
        const auto pointAt = static_cast<std::size_t>(
            __builtin_ctzll(points | (std::uint64_t{1} << mantissaLength)));
        const char* const word = data + start;
        const std::size_t signLength = word[0] == '-' || word[0] == '+' ? 1 : 0;
        int exponent = 0;
        if (!exponentValue(word + mantissaLength, length - mantissaLength, exponents != 0,
                           exponent)) {
            return false;
        }
        // Below 10^38, under the largest float.
        return static_cast<int>(pointAt - signLength) + exponent <= 38;
    }
};

// The reading of one part's words, once their places are known.
template <class simd>
struct recordReader : indexedWords {
    fieldRole roles[8];
    bool wide;
    parsedPart& out;

    recordReader(const char* data, parsedPart& out, const fieldRole* fieldRoles, bool wide)
        : indexedWords(data, out), roles{}, wide(wide), out(out) {
        std::copy(fieldRoles, fieldRoles + 8, roles);
    }

    // A word with no unusual byte as a kept field; false when the quick
    // conversion cannot decide it.
    template <bool mayHaveExponent = true>
    [[gnu::always_inline]] bool quickField(std::size_t start, std::size_t end, fieldRole role,
                                           partialRecord& record) const {
        quickDecimal q{};
        if (!quickNumber<simd, mayHaveExponent>(start, end, q)) return false;
        if (role == fieldRole::height) return quickFloat(q, record.height);
        double& value = role == fieldRole::first ? record.first : record.second;
        if (wide) return quickDouble(q, value);
        float f = 0.0f;
        if (!quickFloat(q, f)) return false;
        value = f;
        return true;
    }

    // The three kept fields of a record or line, whose words are numbered
    // at[0] (first), at[1] (height) and at[2] (second) from s and e.
    template <bool mayHaveExponent>
    [[gnu::always_inline]] bool quickKept(const std::uint32_t* s, const std::uint32_t* e,
                                          const int* at, partialRecord& record) const {
        return quickField<mayHaveExponent>(s[at[0]], e[at[0]], fieldRole::first, record) &&
               quickField<mayHaveExponent>(s[at[1]], e[at[1]], fieldRole::height, record) &&
               quickField<mayHaveExponent>(s[at[2]], e[at[2]], fieldRole::second, record);
    }

    // Any word, as the field `role`; false, with the failure noted, when it
    // is not a number.
    bool field(std::size_t start, std::size_t end, fieldRole role, partialRecord& record) const {
        const std::size_t length = end - start;
        if (length < 64 && bitsOf(unusualBits, start, length) == 0) {
            if (role != fieldRole::ignored) {
                if (quickField(start, end, role, record)) return true;
            } else if (bitsOf(notPlainBits, start, length) == 0) {
                // At most 38 digits: inside the float range.
                if (length <= 38) return true;
            } else {
                // Inside the float range whenever the quick form holds the
                // value exactly.
                if (quickInRange(start, end)) return true;
            }
        }
        const char* const word = data + start;
        std::uint32_t blanks = 0, digits = 0;
        simd::masks16(word, blanks, digits);
        if (readField(word, length, digits, role, wide, record, out)) return true;
        out.lineEndsBeforeBadWord = lineEndsIn(data, start);
        return false;
    }
};

}  // namespace
