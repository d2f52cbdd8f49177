#pragma once

// The scanning loops of recordscan.h, written once and compiled once per
// instruction set. Everything here has internal linkage, so that the copies
// that different translation units compile with different instruction sets
// never stand in for one another.

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "converter/reading/scan/recordscan.h"
#include "converter/reading/tokenreader.h"

namespace {

constexpr double quickPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline bool isDecimalDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Eight ASCII digits, first digit in the lowest byte, as their value.
inline std::uint64_t eightDigits(std::uint64_t chunk) {
    chunk -= 0x3030303030303030ull;
    chunk = (chunk * 10) + (chunk >> 8);
    chunk = (((chunk & 0x000000FF000000FFull) * 0x000F424000000064ull) +
             (((chunk >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >>
            32;
    return chunk;
}

// Whether all eight bytes of chunk are ASCII digits.
inline bool allDigits(std::uint64_t chunk) {
    return (((chunk & 0xF0F0F0F0F0F0F0F0ull) |
             (((chunk + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) ==
            0x3333333333333333ull);
}

// A number of the common form: an optional sign, at most 19 digits with an
// optional point, an optional exponent of at most four digits. Reads the
// word [p, end); false when it has some other form, which the exact reader
// then judges. The eight bytes past end must be readable.
struct quickDecimal {
    std::uint64_t mantissa;
    int exponent;
    bool negative;
};

inline bool scanQuick(const char* p, const char* end, quickDecimal& q) {
    q.negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    std::uint64_t m = 0;
    const char* const digitsStart = p;
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, p, 8);
    if (end - p >= 8 && allDigits(chunk)) {
        m = eightDigits(chunk);
        p += 8;
    }
    while (p < end && isDecimalDigit(*p)) m = m * 10 + static_cast<unsigned>(*p++ - '0');
    std::ptrdiff_t digits = p - digitsStart;
    int fraction = 0;
    if (p < end && *p == '.') {
        const char* const fractionStart = ++p;
        std::memcpy(&chunk, p, 8);
        if (end - p >= 8 && allDigits(chunk)) {
            m = m * 100000000 + eightDigits(chunk);
            p += 8;
        }
        while (p < end && isDecimalDigit(*p)) m = m * 10 + static_cast<unsigned>(*p++ - '0');
        fraction = static_cast<int>(p - fractionStart);
        digits += fraction;
    }
    if (digits == 0 || digits > 19) return false;
    int exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negativeExponent = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+')) ++p;
        const char* const exponentStart = p;
        while (p < end && isDecimalDigit(*p) && p - exponentStart < 4) {
            exponent = exponent * 10 + (*p++ - '0');
        }
        if (p == exponentStart) return false;
        if (negativeExponent) exponent = -exponent;
    }
    if (p != end) return false;
    q.mantissa = m;
    q.exponent = exponent - fraction;
    return true;
}

constexpr std::uint64_t wholePowersOfTen[] = {1,         10,         100,         1000,
                                              10000,     100000,     1000000,     10000000,
                                              100000000, 1000000000, 10000000000, 100000000000,
                                              1000000000000, 10000000000000, 100000000000000,
                                              1000000000000000, 10000000000000000};

// The value of the n digits at p, n at most 8; the eight bytes from p must
// be readable.
[[gnu::always_inline]] inline std::uint64_t upToEightDigits(const char* p, int n) {
    if (n == 0) return 0;
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, p, 8);
    if (n == 8) return eightDigits(chunk);
    // The digits moved to the top, '0's below them.
    const int missing = 8 * (8 - n);
    return eightDigits((chunk << missing) | (0x3030303030303030ull >> (64 - missing)));
}

// The value of the n digits at p, n at most 16; the eight bytes past p + n
// must be readable.
[[gnu::always_inline]] inline std::uint64_t digitsValue(const char* p, int n) {
    if (n <= 8) return upToEightDigits(p, n);
    return upToEightDigits(p, n - 8) * 100000000 + upToEightDigits(p + n - 8, 8);
}

// Sixteen bytes as one number, first byte lowest.
__extension__ typedef unsigned __int128 sixteenBytes;

// The value of the last `digits` digits of the 16 bytes at p, skipping the
// point at `point` (or -1 for none); everything before them counts as 0.
inline std::uint64_t sixteenDigitsPlain(const char* p, int point, int digits) {
    sixteenBytes bytes = 0;
    std::memcpy(&bytes, p, 16);
    if (point >= 0) {
        // Everything before the point one byte on.
        const sixteenBytes after = ~sixteenBytes{0} << (8 * (point + 1));
        bytes = (bytes & after) | ((bytes << 8) & ~after);
    }
    const sixteenBytes kept = ~sixteenBytes{0} << (8 * (16 - digits));
    sixteenBytes zeros = 0x3030303030303030ull;
    zeros |= zeros << 64;
    bytes = (bytes & kept) | (zeros & ~kept);
    return eightDigits(static_cast<std::uint64_t>(bytes)) * 100000000 +
           eightDigits(static_cast<std::uint64_t>(bytes >> 64));
}

// The common form for a word of at most 16 characters whose digit bytes
// `digitMask` marks, so that each run of digits is found and converted
// without a branch per character. False when the word has another form.
inline bool scanMasked(const char* p, std::size_t length, std::uint32_t digitMask,
                       quickDecimal& q) {
    const std::uint32_t nonDigits = ~digitMask | (~std::uint32_t{0} << length);
    std::size_t at = 0;
    q.negative = p[0] == '-';
    if (p[0] == '-' || p[0] == '+') at = 1;
    const auto integerEnd = static_cast<std::size_t>(__builtin_ctz(nonDigits >> at)) + at;
    std::uint64_t m = digitsValue(p + at, static_cast<int>(integerEnd - at));
    std::size_t digits = integerEnd - at;
    at = integerEnd;
    int fraction = 0;
    if (at < length && p[at] == '.') {
        ++at;
        const auto fractionEnd = static_cast<std::size_t>(__builtin_ctz(nonDigits >> at)) + at;
        fraction = static_cast<int>(fractionEnd - at);
        m = m * wholePowersOfTen[fraction] + digitsValue(p + at, fraction);
        digits += static_cast<std::size_t>(fraction);
        at = fractionEnd;
    }
    if (digits == 0) return false;
    int exponent = 0;
    if (at < length && (p[at] == 'e' || p[at] == 'E')) {
        ++at;
        const bool negativeExponent = at < length && p[at] == '-';
        if (at < length && (p[at] == '-' || p[at] == '+')) ++at;
        const auto exponentEnd = static_cast<std::size_t>(__builtin_ctz(nonDigits >> at)) + at;
        const auto exponentDigits = static_cast<int>(exponentEnd - at);
        if (exponentDigits == 0 || exponentDigits > 4) return false;
        exponent = static_cast<int>(digitsValue(p + at, exponentDigits));
        if (negativeExponent) exponent = -exponent;
        at = exponentEnd;
    }
    if (at != length) return false;
    q.mantissa = m;
    q.exponent = exponent - fraction;
    return true;
}

// Whether a word of at most 16 characters is a number of the form [+-]digits
// [.digits], which always lies inside the float range; false says only that
// the exact reader must judge it.
inline bool isPlainDecimal(const char* p, std::size_t length, std::uint32_t digitMask) {
    const std::uint32_t nonDigits = ~digitMask | (~std::uint32_t{0} << length);
    std::size_t at = p[0] == '-' || p[0] == '+' ? 1 : 0;
    const auto integerEnd = static_cast<std::size_t>(__builtin_ctz(nonDigits >> at)) + at;
    std::size_t digits = integerEnd - at;
    at = integerEnd;
    if (at < length && p[at] == '.') {
        ++at;
        const auto fractionEnd = static_cast<std::size_t>(__builtin_ctz(nonDigits >> at)) + at;
        digits += fractionEnd - at;
        at = fractionEnd;
    }
    return digits > 0 && at == length;
}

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

inline int countTrailingZeros(std::uint64_t bits) { return __builtin_ctzll(bits); }

// A part classified 64 bytes at a time: for each block, a bit per byte that
// is whitespace, and one per line end. `simd` provides
// classify(const char* p, std::uint64_t& blank, std::uint64_t& lineEnd).
template <class simd>
wordCount countWordsWith(const char* data, std::size_t size) {
    wordCount count;
    std::uint64_t previousBlank = 1;  // the part begins after whitespace
    for (std::size_t base = 0; base < size; base += 64) {
        std::uint64_t blank = 0, lineEnd = 0;
        simd::classify(data + base, blank, lineEnd);
        if (size - base < 64) {
            const std::uint64_t inside = (std::uint64_t{1} << (size - base)) - 1;
            blank |= ~inside;
            lineEnd &= inside;
        }
        const std::uint64_t starts = ~blank & ((blank << 1) | previousBlank);
        previousBlank = blank >> 63;
        if (starts != 0) {
            count.words += static_cast<std::uint64_t>(__builtin_popcountll(starts));
            const int last = 63 - __builtin_clzll(starts);
            const std::uint64_t before = (std::uint64_t{1} << last) - 1;
            count.lineEndsBeforeLastWord =
                count.lineEnds + static_cast<std::uint64_t>(__builtin_popcountll(lineEnd & before));
        }
        count.lineEnds += static_cast<std::uint64_t>(__builtin_popcountll(lineEnd));
    }
    return count;
}

template <class simd>
std::size_t endOfLastBlankWith(const char* data, std::size_t size) {
    std::size_t base = size & ~std::size_t{63};
    for (;;) {
        std::uint64_t blank = 0, lineEnd = 0;
        simd::classify(data + base, blank, lineEnd);
        if (size - base < 64) blank &= (std::uint64_t{1} << (size - base)) - 1;
        if (blank != 0) return base + static_cast<std::size_t>(64 - __builtin_clzll(blank));
        if (base == 0) return 0;
        base -= 64;
    }
}

inline std::uint64_t lineEndsIn(const char* data, std::size_t size) {
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < size; ++i) count += data[i] == '\n';
    return count;
}

// The value as one exact multiplication or division, when the mantissa and
// the power of ten are exact doubles: then it is correctly rounded.
inline bool quickFits(const quickDecimal& q) {
    return q.mantissa < (std::uint64_t{1} << 53) && q.exponent >= -22 && q.exponent <= 22;
}

[[gnu::always_inline]] inline bool quickDouble(const quickDecimal& q, double& value) {
    if (!quickFits(q)) return false;
    double d = static_cast<double>(q.mantissa);
    if (q.exponent >= 0) {
        d *= quickPowersOfTen[q.exponent];
    } else {
        d /= quickPowersOfTen[-q.exponent];
    }
    value = q.negative ? -d : d;
    return true;
}

// 10^k rounded to double, for k from -22 to 22, at [k + 22].
constexpr double quickScales[] = {
    1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11,
    1e-10, 1e-9,  1e-8,  1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,
    1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,
    1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22};

[[gnu::always_inline]] inline bool quickFloat(const quickDecimal& q, float& value) {
    if (!quickFits(q)) return false;
    // A multiplication by 10^k is exact but for one rounding when k >= 0,
    // and for k < 0, with 10^k rounded, within two units of the double's
    // last place of the exact quotient, where a division takes several
    // times as long. Rounded on to float it gives the correctly rounded
    // float unless a point halfway between two floats lies that close: then
    // the exact path decides. One test serves both, without a branch on
    // the exponent's sign.
    double d = static_cast<double>(q.mantissa) * quickScales[q.exponent + 22];
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    if (((bits & 0x1fffffff) - (0x10000000 - 8)) <= 16) return false;
    // The sign without a branch: it is as often one as the other.
    bits |= std::uint64_t{q.negative} << 63;
    std::memcpy(&d, &bits, sizeof d);
    value = static_cast<float>(d);
    return true;
}

// Appends a whole record to the part's columns, which have room for it.
inline void keepRecord(parsedPart& out, std::size_t& records, const partialRecord& record) {
    out.first[records] = record.first;
    out.height[records] = record.height;
    out.second[records] = record.second;
    ++records;
}

inline bool noteFailure(numberStatus status, const char* word, std::size_t length,
                        bool horizontalDouble, parsedPart& out) {
    out.failed = true;
    out.failure = status;
    out.badWord.assign(word, length);
    out.badWordIsHorizontalDouble = horizontalDouble;
    return false;
}

// One word as the field its role says; false, with the failure noted in
// `out`, when it is not a number. `digitMask` marks the digits of a word of
// at most 16 characters.
inline bool readField(const char* word, std::size_t length, std::uint32_t digitMask,
                      fieldRole role, bool doubleHorizontal, partialRecord& record,
                      parsedPart& out) {
    const bool isShort = length <= 16;
    const std::string_view text(word, length);
    if (role == fieldRole::ignored) {
        if (isShort && isPlainDecimal(word, length, digitMask)) return true;
        // With an exponent: inside the float range whenever the quick form
        // holds the value exactly.
        quickDecimal shortForm{};
        if (isShort && scanMasked(word, length, digitMask, shortForm) && quickFits(shortForm)) {
            return true;
        }
        const numberStatus status = checkFloat(text);
        return status == numberStatus::ok || noteFailure(status, word, length, false, out);
    }
    quickDecimal q{};
    const bool quick = isShort ? scanMasked(word, length, digitMask, q)
                               : scanQuick(word, word + length, q);
    numberStatus status = numberStatus::ok;
    bool wide = false;
    if (role == fieldRole::height) {
        if (!quick || !quickFloat(q, record.height)) status = parseFloat(text, record.height);
    } else {
        double& value = role == fieldRole::first ? record.first : record.second;
        if (doubleHorizontal) {
            wide = true;
            if (!quick || !quickDouble(q, value)) status = parseDouble(text, value);
        } else {
            float f = 0.0f;
            if (!quick || !quickFloat(q, f)) status = parseFloat(text, f);
            value = f;
        }
    }
    return status == numberStatus::ok || noteFailure(status, word, length, wide, out);
}

// Where the words of a part are, found 64 bytes at a time: a bit per byte
// for whitespace, digits, points and signs gives every word's start and end
// at once, and marks the bytes that do not belong to a number of the plain
// form [+-]digits[.digits][(e|E)[+-]digits]. A word without such a mark is
// a number of that form; only the fields that are kept are then converted,
// and every other word goes to the full reader.
struct wordIndex {
    std::uint64_t previousBlank = 1;  // the part begins after whitespace
    std::uint64_t previousDigit = 0;
    std::uint64_t previousPoint = 0;
    std::uint64_t previousExponent = 0;
    std::uint64_t pointCarry = 0;
    std::uint64_t exponentCarry = 0;
};

// ~runs + marks + carry, which leaves the bit after a second mark in a run
// set and, for a run with one mark, clears the bits after it; see indexBlock.
inline std::uint64_t addToRuns(std::uint64_t runs, std::uint64_t marks, std::uint64_t& carry) {
    std::uint64_t sum = 0;
    const bool carried = __builtin_add_overflow(runs, marks, &sum);
    const bool carriedAgain = __builtin_add_overflow(sum, carry, &sum);
    carry = std::uint64_t{carried || carriedAgain};
    return sum;
}

template <class simd>
inline void indexBlock(const char* data, std::size_t size, std::size_t base, wordIndex& state,
                       std::uint32_t* starts, std::size_t& startCount, std::uint32_t* ends,
                       std::size_t& endCount, std::uint64_t* notPlainBits,
                       std::uint64_t* unusualBits, std::uint64_t* pointBits) {
    std::uint64_t blank = 0, digit = 0, point = 0, sign = 0;
    simd::classifyNumbers(data + base, blank, digit, point, sign);
    std::uint64_t inside = ~std::uint64_t{0};
    if (size - base < 64) {
        inside = (std::uint64_t{1} << (size - base)) - 1;
        blank |= ~inside;
        digit &= inside;
        point &= inside;
        sign &= inside;
    }
    const std::uint64_t blankBefore = (blank << 1) | state.previousBlank;
    const std::uint64_t wordStart = ~blank & blankBefore;
    const std::uint64_t wordEnd = blank & ~blankBefore;
    const std::uint64_t digitBefore = (digit << 1) | state.previousDigit;
    // The byte after the block is readable: parts have slack past their end.
    const char next = data[base + 64];
    const std::uint64_t digitAfter = (digit >> 1) | (std::uint64_t{isDecimalDigit(next)} << 63);
    // The plain form: a sign begins the word, a digit follows it, and a
    // point has digits on both sides.
    std::uint64_t notPlain = ~(blank | digit | point | sign);
    notPlain |= point & ~(digitBefore & digitAfter);
    // A second point in a word: the bit after each point, added to the
    // word's run of non-blank bits, carries to the blank after the word,
    // and the bit after a second point is left set. (A carry that a faulty
    // word passes on marks the next word too, which only slows it down.)
    const std::uint64_t afterPoint = (point << 1) | state.previousPoint;
    notPlain |= addToRuns(~blank, afterPoint, state.pointCarry) & afterPoint;
    const std::uint64_t misplacedSign = sign & ~(wordStart & digitAfter);
    std::uint64_t unusual = notPlain | misplacedSign;
    std::uint64_t exponent = 0;
    if ((notPlain | state.previousExponent | state.exponentCarry) != 0) {
        // Perhaps an exponent: its letter has a digit before it and a digit
        // or sign after it, a sign may follow it, and the bits between a
        // word's one exponent and its end are cleared by the same sum as for
        // points, so that a point or a second exponent there shows.
        exponent = simd::exponentMask(data + base) & inside;
        const std::uint64_t exponentBefore = (exponent << 1) | state.previousExponent;
        const std::uint64_t signAfter =
            (sign >> 1) | (std::uint64_t{next == '-' || next == '+'} << 63);
        unusual = (notPlain & ~exponent) | (sign & ~((wordStart | exponentBefore) & digitAfter));
        unusual |= exponent & ~(digitBefore & (digitAfter | signAfter));
        const std::uint64_t exponentSum = addToRuns(~blank, exponentBefore, state.exponentCarry);
        unusual |= exponentSum & exponentBefore;
        unusual |= point & ~blank & ~exponentSum;
    }
    // In a word with no unusual byte, the bytes that are not plain are its
    // exponent letter and sign.
    notPlainBits[base / 64] = notPlain | misplacedSign;
    unusualBits[base / 64] = unusual;
    pointBits[base / 64] = point;
    state.previousBlank = blank >> 63;
    state.previousDigit = digit >> 63;
    state.previousPoint = point >> 63;
    state.previousExponent = exponent >> 63;
    const auto at = static_cast<std::uint32_t>(base);
    simd::appendPositions(starts, startCount, wordStart, at);
    simd::appendPositions(ends, endCount, wordEnd, at);
}

// The `length` bits of a per-byte bitmap from byte `start`; length below 64.
inline std::uint64_t bitsOf(const std::uint64_t* map, std::size_t start, std::size_t length) {
    const std::size_t word = start / 64, offset = start % 64;
    const std::uint64_t bits = (map[word] >> offset) | ((map[word + 1] << 1) << (63 - offset));
    return bits & ((std::uint64_t{1} << length) - 1);
}

// Whether a per-byte bitmap has no bit set in bytes [start, end), end > start.
inline bool noneSet(const std::uint64_t* map, std::size_t start, std::size_t end) {
    std::size_t word = start / 64;
    const std::size_t last = (end - 1) / 64;
    std::uint64_t bits = map[word] & (~std::uint64_t{0} << (start % 64));
    while (word < last) {
        if (bits != 0) return false;
        bits = map[++word];
    }
    return (bits & (~std::uint64_t{0} >> (63 - (end - 1) % 64))) == 0;
}

// Whether the instruction set reads a plain word's digits and point from
// its bytes alone (wordDigits), rather than from the point bitmap.
template <class simd>
concept readsWordDigits = requires(const char* end, std::size_t length, int& fraction) {
    { simd::wordDigits(end, length, fraction) } -> std::same_as<std::uint64_t>;
};

// A word of the plain form [+-]digits[.digits] as its mantissa and
// exponent, its point found through `points` (the bits of its points,
// asked for only when needed); false when it has too many digits for the
// quick form. When the 16 bytes that end with the word are readable
// (`roomBefore`), its digits are taken from them at once, the point
// squeezed out.
template <class simd, class pointsOf>
[[gnu::always_inline]] inline bool plainDecimal(const char* word, std::size_t length,
                                                const pointsOf& points, bool roomBefore,
                                                quickDecimal& q) {
    const std::size_t signLength = word[0] == '-' || word[0] == '+' ? 1 : 0;
    q.negative = word[0] == '-';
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
    if (whole > 16 || fraction > 16 || digits > 19) return false;
    std::uint64_t m = digitsValue(word + signLength, static_cast<int>(whole));
    if (fraction != 0) {
        m = m * wholePowersOfTen[fraction] +
            digitsValue(word + signLength + whole + 1, static_cast<int>(fraction));
    }
    q.mantissa = m;
    return true;
}

// The bytes of a part indexed before its words are read, in runs of this
// many blocks of 64, so that the positions stay in the nearest cache.
constexpr std::size_t indexRunBlocks = 32;

// The reader's room for a part of `size` bytes, with room for `positions`
// word and line positions in a run.
inline void prepareIndex(parsedPart& out, std::size_t size, std::size_t positions) {
    const std::size_t blocks = (size + 63) / 64;
    if (out.unusualBits.size() < blocks + 2) {
        out.notPlainBits.resize(blocks + 2);
        out.unusualBits.resize(blocks + 2);
        out.pointBits.resize(blocks + 2);
    }
    if (out.wordStarts.size() < positions) {
        out.wordStarts.resize(positions);
        out.wordEnds.resize(positions);
        out.lineEndPositions.resize(positions);
    }
}

// The reading of one part's words, once their places are known.
template <class simd>
struct recordReader {
    const char* data;
    const std::uint64_t* notPlainBits;
    const std::uint64_t* unusualBits;
    const std::uint64_t* pointBits;
    fieldRole roles[8];
    bool wide;
    parsedPart& out;

    recordReader(const char* data, parsedPart& out, const fieldRole* fieldRoles, bool wide)
        : data(data), notPlainBits(out.notPlainBits.data()),
          unusualBits(out.unusualBits.data()), pointBits(out.pointBits.data()),
          roles{}, wide(wide), out(out) {
        std::copy(fieldRoles, fieldRoles + 8, roles);
    }

    // A word with no unusual byte as mantissa and exponent; false when the
    // quick form does not hold it. Without `mayHaveExponent` the word is
    // known to have none.
    template <bool mayHaveExponent = true>
    [[gnu::always_inline]] bool quickNumber(std::size_t start, std::size_t end,
                                            quickDecimal& q) const {
        const std::size_t length = end - start;
        if (length >= 32) return false;
        if constexpr (!mayHaveExponent) {
            return plainDecimal<simd>(data + start, length,
                                      [&] { return bitsOf(pointBits, start, length); },
                                      start >= 16, q);
        }
        // The exponent letter is the first byte that is not plain.
        const std::uint64_t exponents = bitsOf(notPlainBits, start, length);
        // At `length` when there is no exponent.
        const auto mantissaLength =
            static_cast<std::size_t>(__builtin_ctzll(exponents | (std::uint64_t{1} << length)));
        if (!plainDecimal<simd>(data + start, mantissaLength,
                                [&] { return bitsOf(pointBits, start, mantissaLength); },
                                start + mantissaLength >= 16, q)) {
            return false;
        }
        // The exponent, without branches: none reads as 0 (the bytes past
        // the word are readable).
        const char* const p = data + start + mantissaLength + 1;
        const std::size_t signLength = *p == '-' || *p == '+' ? 1 : 0;
        const std::size_t digits = (length - mantissaLength - 1 - signLength) &
                                   (std::size_t{0} - (exponents != 0 ? 1 : 0));
        if (digits > 4) return false;
        std::uint64_t chunk = 0;
        std::memcpy(&chunk, p + signLength, 8);
        // The digits moved to the top, '0's below them; no shift reaches 64.
        const auto missing = static_cast<int>(8 * (8 - digits));
        const auto exponent = static_cast<int>(eightDigits(((chunk << (missing - 1)) << 1) |
                                                           (0x3030303030303030ull >> (64 - missing))));
        q.exponent += *p == '-' ? -exponent : exponent;
        return true;
    }

    // Whether a word with no unusual byte lies inside the float range,
    // judged without its digits' value: with at most 15 digits and a power
    // of ten from -22 to 22 it is below 10^37 and, unless 0, at least
    // 10^-22. False when that does not decide it.
    [[gnu::always_inline]] bool quickInRange(std::size_t start, std::size_t end) const {
        const std::size_t length = end - start;
        if (length >= 32) return false;
        const std::uint64_t exponents = bitsOf(notPlainBits, start, length);
        const auto mantissaLength =
            static_cast<std::size_t>(__builtin_ctzll(exponents | (std::uint64_t{1} << length)));
        const std::uint64_t points = bitsOf(pointBits, start, mantissaLength);
        const char* const word = data + start;
        const std::size_t signLength = word[0] == '-' || word[0] == '+' ? 1 : 0;
        const std::size_t hasPoint = points != 0 ? 1 : 0;
        const auto pointAt = static_cast<std::size_t>(
            __builtin_ctzll(points | (std::uint64_t{1} << mantissaLength)));
        const std::size_t fraction = hasPoint != 0 ? mantissaLength - pointAt - 1 : 0;
        if (mantissaLength - signLength - hasPoint > 15) return false;
        int exponent = 0;
        if (exponents != 0) {
            const char* p = word + mantissaLength + 1;
            const bool negative = *p == '-';
            if (*p == '-' || *p == '+') ++p;
            const auto digits = static_cast<std::size_t>(word + length - p);
            if (digits > 4) return false;
            for (std::size_t k = 0; k < digits; ++k) exponent = 10 * exponent + (p[k] - '0');
            if (negative) exponent = -exponent;
        }
        exponent -= static_cast<int>(fraction);
        return exponent >= -22 && exponent <= 22;
    }

    // A word with no unusual byte as a kept field; false when the quick
    // conversion cannot decide it.
    template <bool mayHaveExponent = true>
    [[gnu::always_inline]] bool quickField(std::size_t start, std::size_t end, fieldRole role,
                                           partialRecord& record) const {
        quickDecimal q{};
        if (!quickNumber<mayHaveExponent>(start, end, q)) return false;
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

template <class simd>
void parseRecordsWith(const char* data, std::size_t size, std::uint64_t words,
                      std::uint64_t firstWord, std::uint64_t endWord, const recordLayout& layout,
                      parsedPart& out) {
    out.head = out.tail = partialRecord{};
    out.failed = false;
    const int fields = layout.fieldsPerRecord;
    const auto most = static_cast<std::size_t>(words / static_cast<std::uint64_t>(fields) + 1);
    if (out.height.size() < most) {
        out.first.resize(most);
        out.second.resize(most);
        out.height.resize(most);
    }
    const std::size_t blocks = (size + 63) / 64;
    // A run holds at most 32 words a block, and the run before may leave
    // the words of a record begun and one word still to end.
    prepareIndex(out, size, indexRunBlocks * 32 + 64 + 8);
    std::uint32_t* const starts = out.wordStarts.data();
    std::uint32_t* const ends = out.wordEnds.data();
    const recordReader<simd> reader(data, out, layout.roles, layout.doubleHorizontal);
    // Where the kept fields are, when each is there once: a record whose
    // bytes are all of the plain form then needs only them converted.
    int firstAt = -1, heightAt = -1, secondAt = -1, kept = 0;
    for (int f = 0; f < fields; ++f) {
        if (reader.roles[f] == fieldRole::first) firstAt = f, ++kept;
        if (reader.roles[f] == fieldRole::height) heightAt = f, ++kept;
        if (reader.roles[f] == fieldRole::second) secondAt = f, ++kept;
    }
    const bool wholeRecords = kept == 3 && firstAt >= 0 && heightAt >= 0 && secondAt >= 0;
    const int keptAt[3] = {firstAt, heightAt, secondAt};
    int ignoredAt[8] = {}, ignoredCount = 0;
    for (int f = 0; f < fields; ++f) {
        if (reader.roles[f] == fieldRole::ignored) ignoredAt[ignoredCount++] = f;
    }

    std::size_t records = 0;
    int field = static_cast<int>(firstWord % static_cast<std::uint64_t>(fields));
    bool inHead = field != 0;  // finishing a record that an earlier part began
    partialRecord record;
    const std::uint64_t wordsToRead = std::min(words, endWord > firstWord ? endWord - firstWord : 0);
    double* const firstOut = out.first.data();
    double* const secondOut = out.second.data();
    float* const heightOut = out.height.data();
    const auto perRecord = static_cast<std::size_t>(fields);

    wordIndex state;
    std::size_t startCount = 0, endCount = 0;
    std::uint64_t n = 0;
    for (std::size_t block = 0; block < blocks && n < wordsToRead; block += indexRunBlocks) {
        const std::size_t runEnd = std::min(blocks, block + indexRunBlocks);
        for (std::size_t b = block; b < runEnd; ++b) {
            indexBlock<simd>(data, size, b * 64, state, starts, startCount, ends, endCount,
                             out.notPlainBits.data(), out.unusualBits.data(),
                             out.pointBits.data());
        }
        std::size_t i = 0;
        const auto wordsHere = static_cast<std::size_t>(
            std::min<std::uint64_t>(endCount, wordsToRead - n));
        // A record that the next run ends waits for it, to be read whole,
        // unless no words are to come.
        const bool moreToCome = runEnd < blocks && n + endCount < wordsToRead;
        while (i < wordsHere) {
            if (field == 0 && wordsHere - i < perRecord && wholeRecords && moreToCome) break;
            if (field == 0 && wordsHere - i >= perRecord && wholeRecords) {
                // A whole record: when none of its bytes is unusual, only
                // the kept fields are read.
                const std::uint32_t* const s = starts + i;
                const std::uint32_t* const e = ends + i;
                // Words below 32 characters, so that the ignored ones lie
                // inside the float range when they have no exponent.
                std::uint32_t lengths = 0;
                for (int f = 0; f < fields; ++f) lengths |= e[f] - s[f];
                if (lengths < 32) {
                    bool whole = false;
                    if (noneSet(reader.notPlainBits, s[0], e[fields - 1])) {
                        whole = reader.template quickKept<false>(s, e, keptAt, record);
                    } else if (noneSet(reader.unusualBits, s[0], e[fields - 1])) {
                        whole = reader.template quickKept<true>(s, e, keptAt, record);
                        // An ignored field with an exponent must lie inside
                        // the float range.
                        for (int k = 0; k < ignoredCount && whole; ++k) {
                            const int f = ignoredAt[k];
                            // Under 32 characters: one read of the bitmap.
                            if (bitsOf(reader.notPlainBits, s[f], e[f] - s[f]) == 0) continue;
                            whole = reader.quickInRange(s[f], e[f]);
                        }
                    }
                    if (whole) {
                        firstOut[records] = record.first;
                        heightOut[records] = record.height;
                        secondOut[records] = record.second;
                        ++records;
                        i += perRecord;
                        continue;
                    }
                }
            }
            if (!reader.field(starts[i], ends[i], reader.roles[field], record)) break;
            ++i;
            ++record.fields;
            if (++field == fields) {
                if (inHead) {
                    out.head = record;
                    inHead = false;
                } else {
                    firstOut[records] = record.first;
                    heightOut[records] = record.height;
                    secondOut[records] = record.second;
                    ++records;
                }
                record = partialRecord{};
                field = 0;
            }
        }
        n += i;
        if (out.failed) break;
        // The words not read yet, ended or not.
        std::copy(starts + i, starts + startCount, starts);
        std::copy(ends + i, ends + endCount, ends);
        startCount -= i;
        endCount -= i;
    }
    if (inHead) {
        // The record that an earlier part began does not end in this part.
        out.head = record;
        out.records = 0;
        return;
    }
    out.records = records;
    if (!out.failed) out.tail = record;
}


// The line formats. The general reader below takes any line; the loop after
// it reads the usual XYZ line (three numbers between single blanks or
// commas) with the same 16-byte masks as the records, and hands every other
// line to the general reader.

inline bool isLineBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// "nan" in any letter case, with an optional sign.
inline bool isNanWord(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return text.size() == 3 && (text[0] | 0x20) == 'n' && (text[1] | 0x20) == 'a' &&
           (text[2] | 0x20) == 'n';
}

// A field as a number: the quick form, else the exact reader; NaN for "nan".
inline numberStatus readNumber(std::string_view text, bool wide, double& value) {
    if (isNanWord(text)) {
        value = std::numeric_limits<double>::quiet_NaN();
        return numberStatus::ok;
    }
    quickDecimal q{};
    const bool quick = !text.empty() && scanQuick(text.data(), text.data() + text.size(), q);
    if (wide) {
        if (quick && quickDouble(q, value)) return numberStatus::ok;
        return parseDouble(text, value);
    }
    float f = 0.0f;
    numberStatus status = numberStatus::ok;
    if (!quick || !quickFloat(q, f)) status = parseFloat(text, f);
    value = f;
    return status;
}

// Keeps a field when it is one of the layout's three columns.
inline void keepField(const lineLayout& layout, int column, std::string_view field,
                      std::string_view* wanted) {
    for (int role = 0; role < 3; ++role) {
        if (layout.columns[role] == column) wanted[role] = field;
    }
}

// Splits a line up to column `last`, keeping the layout's three columns in
// `wanted`; returns how many fields were found, or -1 with `problem` set when
// one of them is empty.
inline int splitLine(std::string_view line, const lineLayout& layout, int last,
              std::string_view* wanted, std::string& problem) {
    int count = 0;
    std::size_t at = 0;
    const std::size_t size = line.size();
    if (layout.separator == 0) {
        // Every field of an XYZ line must be there, the ignored ones too: two
        // commas in a row, or one at the end, leave a field empty.
        while (at < size && isLineBlank(line[at])) ++at;
        while (at < size) {
            const std::size_t start = at;
            while (at < size && !isLineBlank(line[at]) && line[at] != ',') ++at;
            if (at == start) {
                problem = "field " + std::to_string(count + 1) + " is empty";
                return -1;
            }
            keepField(layout, count++, line.substr(start, at - start), wanted);
            while (at < size && isLineBlank(line[at])) ++at;
            if (at < size && line[at] == ',') {
                ++at;
                while (at < size && isLineBlank(line[at])) ++at;
                if (at == size) {
                    problem = "field " + std::to_string(count + 1) + " is empty";
                    return -1;
                }
            }
        }
        return count;
    }
    for (;;) {
        const std::size_t next = line.find(layout.separator, at);
        const std::string_view field =
            trimmed(line.substr(at, next == std::string_view::npos ? size - at : next - at));
        if (count <= last) {
            if (field.empty()) {
                problem = "field " + std::to_string(count + 1) + " is empty";
                return -1;
            }
            keepField(layout, count, field, wanted);
        }
        ++count;
        if (next == std::string_view::npos || count > last) return count;
        at = next + 1;
    }
}

// Reads the layout's three columns of a line; false with the failure noted
// in `out`.
inline bool readLine(std::string_view line, const lineLayout& layout, partialRecord& record,
              parsedPart& out) {
    const int last = std::max({layout.columns[0], layout.columns[1], layout.columns[2]});
    std::string_view fields[3];
    const int count = splitLine(line, layout, last, fields, out.problem);
    if (count < 0) {
        out.failed = true;
        return false;
    }
    if (count <= last) {
        out.failed = true;
        out.problem = layout.separator == 0
                          ? "expected x, y and z, found " + std::to_string(count) +
                                (count == 1 ? " field" : " fields")
                          : "expected " + std::to_string(last + 1) + " columns, found " +
                                std::to_string(count);
        return false;
    }
    char decimal[64];
    for (int role = 0; role < 3; ++role) {
        std::string_view text = fields[role];
        if (layout.decimalComma && text.find(',') != std::string_view::npos &&
            text.size() < sizeof decimal) {
            std::copy(text.begin(), text.end(), decimal);
            std::replace(decimal, decimal + text.size(), ',', '.');
            text = std::string_view(decimal, text.size());
        }
        const bool wide = role != 2 && layout.doubleHorizontal;
        double value = 0.0;
        const numberStatus status = readNumber(text, wide, value);
        if (status != numberStatus::ok) {
            out.failed = true;
            out.failure = status;
            out.badWord.assign(fields[role]);
            out.badWordIsHorizontalDouble = wide;
            return false;
        }
        if (role == 0) record.first = value;
        if (role == 1) record.second = value;
        if (role == 2) record.height = static_cast<float>(value);
    }
    return true;
}

inline bool skippedLine(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && isLineBlank(line[at])) ++at;
    return at == line.size() || line[at] == '#';
}


// XYZ lines through the word index: a line of three words whose bytes are
// all of the plain form is converted at once; any other line (commas,
// comments, more fields, other spellings) goes to the line reader above.
template <class simd>
void parseXyzLinesWith(const char* data, std::size_t size, const lineLayout& layout,
                       parsedPart& out) {
    const std::size_t blocks = (size + 63) / 64;
    // A run holds at most 64 line ends a block.
    prepareIndex(out, size, indexRunBlocks * 64 + 64 + 1);
    std::uint32_t* const starts = out.wordStarts.data();
    std::uint32_t* const ends = out.wordEnds.data();
    std::uint32_t* const lineEnds = out.lineEndPositions.data();
    const fieldRole roles[8] = {fieldRole::first, fieldRole::second, fieldRole::height};
    const recordReader<simd> reader(data, out, roles, layout.doubleHorizontal);
    wordIndex state;
    std::size_t startCount = 0, endCount = 0, lineCount = 0;
    std::uint64_t linesBefore = 0;  // lines of the runs before
    std::size_t lineStart = 0;
    std::size_t records = 0;
    partialRecord record;
    bool longLine = false;  // the next line has words no longer kept
    for (std::size_t block = 0; block < blocks; block += indexRunBlocks) {
        const std::size_t runEnd = std::min(blocks, block + indexRunBlocks);
        for (std::size_t b = block; b < runEnd; ++b) {
            const std::size_t base = b * 64;
            indexBlock<simd>(data, size, base, state, starts, startCount, ends, endCount,
                             out.notPlainBits.data(), out.unusualBits.data(),
                             out.pointBits.data());
            std::uint64_t blank = 0, lineEnd = 0;
            simd::classify(data + base, blank, lineEnd);
            if (size - base < 64) lineEnd &= (std::uint64_t{1} << (size - base)) - 1;
            simd::appendPositions(lineEnds, lineCount, lineEnd, static_cast<std::uint32_t>(base));
        }
        // Room for a record from every line of the run.
        if (out.height.size() < records + lineCount) {
            const std::size_t grown = std::max<std::size_t>(4096, 2 * (records + lineCount));
            out.first.resize(grown);
            out.second.resize(grown);
            out.height.resize(grown);
        }
        std::size_t w = 0, l = 0;
        for (; l < lineCount; ++l) {
            const std::size_t stop = lineEnds[l];
            bool quick = false;
            if (!longLine && startCount - w >= 3 && starts[w + 2] < stop &&
                (startCount - w == 3 || starts[w + 3] > stop)) {
                const std::uint32_t* const s = starts + w;
                const std::uint32_t* const e = ends + w;
                // x, y and z: the first, the second and the height.
                static constexpr int keptAt[3] = {0, 2, 1};
                if (noneSet(reader.notPlainBits, s[0], e[2])) {
                    quick = reader.template quickKept<false>(s, e, keptAt, record);
                } else if (noneSet(reader.unusualBits, s[0], e[2])) {
                    quick = reader.template quickKept<true>(s, e, keptAt, record);
                }
            }
            if (quick) {
                keepRecord(out, records, record);
                w += 3;
            } else {
                const std::string_view line(data + lineStart, stop - lineStart);
                if (!skippedLine(line)) {
                    if (!readLine(line, layout, record, out)) {
                        out.lineEndsBeforeBadWord = linesBefore + l;
                        out.records = records;
                        return;
                    }
                    keepRecord(out, records, record);
                }
                while (w < startCount && starts[w] < stop) ++w;
            }
            longLine = false;
            lineStart = stop + 1;
        }
        linesBefore += lineCount;
        lineCount = 0;
        // The words of the line still to end. Once it has four, the line
        // reader takes it, and only a word still open is kept, so that a
        // long line needs no more room.
        const std::size_t pendingStarts = startCount - w, pendingEnds = endCount - w;
        if (pendingStarts >= 4) {
            starts[0] = starts[startCount - 1];
            startCount = pendingStarts > pendingEnds ? 1 : 0;
            endCount = 0;
            longLine = true;
        } else {
            std::copy(starts + w, starts + startCount, starts);
            startCount = pendingStarts;
            std::copy(ends + w, ends + endCount, ends);
            endCount = pendingEnds;
        }
    }
    out.records = records;
    out.lineEnds = linesBefore;
}

template <class simd>
void parseLinesWith(const char* data, std::size_t size, const lineLayout& layout,
                    parsedPart& out) {
    out.head = out.tail = partialRecord{};
    out.failed = false;
    out.problem.clear();
    if (layout.separator == 0 && layout.columns[0] == 0 && layout.columns[1] == 1 &&
        layout.columns[2] == 2) {
        return parseXyzLinesWith<simd>(data, size, layout, out);
    }
    std::size_t records = 0;
    const char* p = data;
    const char* const end = data + size;
    std::uint64_t lineEnds = 0;
    partialRecord record;
    while (p < end) {
        if (records == out.height.size()) {
            const std::size_t grown = std::max<std::size_t>(4096, 2 * records);
            out.first.resize(grown);
            out.second.resize(grown);
            out.height.resize(grown);
        }
        const char* const lineEnd =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* const stop = lineEnd != nullptr ? lineEnd : end;
        const std::string_view line(p, static_cast<std::size_t>(stop - p));
        if (!skippedLine(line)) {
            if (!readLine(line, layout, record, out)) {
                out.lineEndsBeforeBadWord = lineEnds;
                break;
            }
            keepRecord(out, records, record);
        }
        ++lineEnds;
        p = stop + 1;
    }
    out.records = records;
    out.lineEnds = lineEnds;
}

}  // namespace
