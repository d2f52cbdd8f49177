#pragma once

// The scanning loops of recordscan.h, written once and compiled once per
// instruction set. Everything here has internal linkage, so that the copies
// that different translation units compile with different instruction sets
// never stand in for one another.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "converter/recordscan.h"
#include "converter/tokenreader.h"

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

// The value of the n digits at p, n at most 16; the eight bytes past p + n
// must be readable.
inline std::uint64_t digitsValue(const char* p, int n) {
    if (n == 0) return 0;
    std::uint64_t chunk = 0;
    if (n > 8) {
        std::memcpy(&chunk, p + n - 8, 8);
        return digitsValue(p, n - 8) * 100000000 + eightDigits(chunk);
    }
    std::memcpy(&chunk, p, 8);
    if (n == 8) return eightDigits(chunk);
    // The digits moved to the top, '0's below them.
    const int missing = 8 * (8 - n);
    return eightDigits((chunk << missing) | (0x3030303030303030ull >> (64 - missing)));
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

#ifdef __SSE2__
// The 16-byte masks of a word, which both x86 sets take from SSE2.
struct sse2Words {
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

    static std::uint32_t commaMask16(const char* p) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(','))));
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

inline bool quickDouble(const quickDecimal& q, double& value) {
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

// 10^-k rounded to double, for k up to 22.
constexpr double quickInversePowersOfTen[] = {
    1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,  1e-8,  1e-9,  1e-10, 1e-11,
    1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};

inline bool quickFloat(const quickDecimal& q, float& value) {
    if (!quickFits(q)) return false;
    double d = static_cast<double>(q.mantissa);
    std::uint64_t bits = 0;
    if (q.exponent >= 0) {
        d *= quickPowersOfTen[q.exponent];
        std::memcpy(&bits, &d, sizeof bits);
        // Rounding the correctly rounded double on to float is exact too,
        // unless it fell exactly halfway between two floats.
        if ((bits & 0x1fffffff) == 0x10000000) return false;
    } else {
        // A multiplication by 10^-k, rounded twice, is within two units of
        // the double's last place of the exact quotient, where a division
        // takes several times as long. Rounded on to float it gives the
        // correctly rounded float unless a point halfway between two floats
        // lies that close: then the exact path decides.
        d *= quickInversePowersOfTen[-q.exponent];
        std::memcpy(&bits, &d, sizeof bits);
        if (((bits & 0x1fffffff) - (0x10000000 - 8)) <= 16) return false;
    }
    value = static_cast<float>(q.negative ? -d : d);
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

// Whitespace as formatted input skips it.
constexpr bool isBlankByte(char c) {
    return c == ' ' || (static_cast<unsigned char>(c) >= '\t' && static_cast<unsigned char>(c) <= '\r');
}

// Words are found one after another from a pointer: one 16-byte load gives
// both where the word ends and where its digits are, and the whitespace
// after a word is usually one byte.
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
    std::size_t records = 0;
    int field = static_cast<int>(firstWord % static_cast<std::uint64_t>(fields));
    const bool beganEarlier = field != 0;
    partialRecord record;
    const std::uint64_t wordsToRead = std::min(words, endWord > firstWord ? endWord - firstWord : 0);
    const char* p = data;
    const char* const end = data + size;
    fieldRole roles[8];
    std::copy(std::begin(layout.roles), std::end(layout.roles), roles);
    const bool wide = layout.doubleHorizontal;
    // Reads the word at p as `role` and steps to the next word.
    const auto readWord = [&](fieldRole role) {
        std::uint32_t blanks = 0, digits = 0;
        simd::masks16(p, blanks, digits);
        std::size_t length = 0;
        if (blanks != 0) {
            length = static_cast<std::size_t>(__builtin_ctz(blanks));
        } else {
            length = 16;
            while (!isBlankByte(p[length])) ++length;
        }
        if (!readField(p, length, digits, role, wide, record, out)) {
            out.lineEndsBeforeBadWord = lineEndsIn(data, static_cast<std::size_t>(p - data));
            return false;
        }
        p += length + 1;
        while (p < end && isBlankByte(*p)) ++p;
        ++record.fields;
        return true;
    };
    while (p < end && isBlankByte(*p)) ++p;
    std::uint64_t n = 0;
    // The end of a record that an earlier part began.
    if (beganEarlier) {
        for (; n < wordsToRead && field < fields; ++n, ++field) {
            if (!readWord(roles[field])) break;
        }
        out.head = record;
        record = partialRecord{};
        if (out.failed || field < fields) {
            out.records = 0;
            return;
        }
        field = 0;
    }
    // Whole records, straight into the columns.
    double* const firstOut = out.first.data();
    double* const secondOut = out.second.data();
    float* const heightOut = out.height.data();
    const auto perRecord = static_cast<std::uint64_t>(fields);
    while (wordsToRead - n >= perRecord && !out.failed) {
        bool whole = true;
        for (int f = 0; f < fields && whole; ++f) whole = readWord(roles[f]);
        if (!whole) break;
        firstOut[records] = record.first;
        heightOut[records] = record.height;
        secondOut[records] = record.second;
        ++records;
        record.fields = 0;
        n += perRecord;
    }
    // The start of a record that a later part ends.
    for (; n < wordsToRead && !out.failed; ++n) {
        if (!readWord(roles[record.fields])) break;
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


template <class simd>
void parseLinesWith(const char* data, std::size_t size, const lineLayout& layout,
                    parsedPart& out) {
    out.head = out.tail = partialRecord{};
    out.failed = false;
    out.problem.clear();
    std::size_t records = 0;
    const char* p = data;
    const char* const end = data + size;
    std::uint64_t lineEnds = 0;
    const bool plainXyz = layout.separator == 0 && layout.columns[0] == 0 &&
                          layout.columns[1] == 1 && layout.columns[2] == 2;
    partialRecord record;
    while (p < end) {
        if (records == out.height.size()) {
            const std::size_t grown = std::max<std::size_t>(4096, 2 * records);
            out.first.resize(grown);
            out.second.resize(grown);
            out.height.resize(grown);
        }
        if (plainXyz) {
            // Three words, each ended by one blank or comma, then the line end.
            const char* q = p;
            bool usual = true;
            for (int role = 0; role < 3 && usual; ++role) {
                std::uint32_t blanks = 0, digits = 0;
                simd::masks16(q, blanks, digits);
                const std::uint32_t commas = simd::commaMask16(q);
                const std::uint32_t ends = blanks | commas;
                if (ends == 0) {
                    usual = false;
                    break;
                }
                const auto length = static_cast<std::size_t>(__builtin_ctz(ends));
                quickDecimal number{};
                if (length == 0 || !scanMasked(q, length, digits, number)) {
                    usual = false;
                    break;
                }
                const bool wide = role != 2 && layout.doubleHorizontal;
                double value = 0.0;
                float f = 0.0f;
                if (wide ? !quickDouble(number, value) : !quickFloat(number, f)) {
                    usual = false;
                    break;
                }
                if (!wide) value = f;
                if (role == 0) record.first = value;
                if (role == 1) record.second = value;
                if (role == 2) record.height = f;
                q += length;
                if (role < 2) {
                    if (*q == '\n') {
                        usual = false;
                        break;
                    }
                    ++q;
                }
            }
            if (usual && *q == '\r') ++q;
            if (usual && *q == '\n') {
                keepRecord(out, records, record);
                ++lineEnds;
                p = q + 1;
                continue;
            }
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
}

}  // namespace
