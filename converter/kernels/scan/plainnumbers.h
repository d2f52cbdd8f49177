#pragma once

// Numbers of the common form read without the exact reader, for the scanning
// kernels. Everything under scan/ has internal linkage, so that the copies
// that different translation units compile with different instruction sets
// never stand in for one another.

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// 10^0 to 10^19: every power of ten below 2^64.
constexpr std::uint64_t wholePowersOfTen[] = {1,
                                              10,
                                              100,
                                              1000,
                                              10000,
                                              100000,
                                              1000000,
                                              10000000,
                                              100000000,
                                              1000000000,
                                              10000000000,
                                              100000000000,
                                              1000000000000,
                                              10000000000000,
                                              100000000000000,
                                              1000000000000000,
                                              10000000000000000,
                                              100000000000000000,
                                              1000000000000000000,
                                              10000000000000000000u};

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

// The value of the n digits at p, n at most 19 (below 2^64); the eight
// bytes past p + n must be readable.
[[gnu::always_inline]] inline std::uint64_t longDigitsValue(const char* p, int n) {
    if (n <= 16) return digitsValue(p, n);
    return digitsValue(p, n - 16) * wholePowersOfTen[16] + digitsValue(p + n - 16, 16);
}

// Sixteen bytes as one number, first byte lowest.
__extension__ typedef unsigned __int128 sixteenBytes;

// The value of the last `digits` digits of the 16 bytes at p, skipping the
// point at `point` (or -1 for none); everything before them counts as 0.
inline std::uint64_t sixteenDigitsPlain(const char* p, int point, int digits) {
    sixteenBytes bytes = 0;
    std::memcpy(&bytes, p, 16);
    if (point >= 0) {
        // Everything before the point one byte on (all of it when the point
        // ends the word).
        const sixteenBytes after = point < 15 ? ~sixteenBytes{0} << (8 * (point + 1)) : 0;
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

// The value as one exact multiplication or division, when the mantissa and
// the power of ten are exact doubles: then it is correctly rounded.
inline bool quickFits(const quickDecimal& q) {
    return q.mantissa < (std::uint64_t{1} << 53) && q.exponent >= -22 && q.exponent <= 22;
}

// 128-bit products and dividends.
using wideInteger = sixteenBytes;

// Mantissas of up to 19 digits, past the exact range of a double: the
// value m * 10^k, k from -19 to 19, as an integer scaled by a power of two,
// every bit it loses past the 64 kept noted in the lowest one, so that one
// rounding to a double or float rounds it correctly. The integer lies in
// [2^62, 2^64); `twos` is the power of two that scales it. False for a
// mantissa of 0 or a power of ten outside that range.
inline bool scaledInteger(const quickDecimal& q, std::uint64_t& integer, int& twos) {
    if (q.mantissa == 0 || q.exponent < -19 || q.exponent > 19) return false;
    const int mantissaBits = 64 - __builtin_clzll(q.mantissa);
    if (q.exponent >= 0) {
        const wideInteger product =
            static_cast<wideInteger>(q.mantissa) * wholePowersOfTen[q.exponent];
        const auto high = static_cast<std::uint64_t>(product >> 64);
        if (high == 0) {
            // Made to start at bit 62 or above by a shift that loses nothing.
            const auto low = static_cast<std::uint64_t>(product);
            const int shift = __builtin_clzll(low) - 1;
            integer = shift > 0 ? low << shift : low;
            twos = shift > 0 ? -shift : 0;
            return true;
        }
        const int shift = 64 - __builtin_clzll(high);
        const wideInteger lost = product & ((static_cast<wideInteger>(1) << shift) - 1);
        integer = static_cast<std::uint64_t>(product >> shift) | std::uint64_t{lost != 0};
        twos = shift;
        return true;
    }
    // m * 2^s / 10^k with s chosen so that the quotient has 63 or 64 bits:
    // it is below 2^(bits of m + s) / 2^(bits of 10^k - 1) = 2^64.
    const std::uint64_t divisor = wholePowersOfTen[-q.exponent];
    const int shift = 63 - mantissaBits + (64 - __builtin_clzll(divisor));
    const wideInteger dividend = static_cast<wideInteger>(q.mantissa) << shift;
    std::uint64_t quotient = 0, remainder = 0;
#if defined(__x86_64__)
    // One division of 128 by 64 bits, whose quotient is known to fit.
    __asm__("divq %4"
            : "=a"(quotient), "=d"(remainder)
            : "a"(static_cast<std::uint64_t>(dividend)),
              "d"(static_cast<std::uint64_t>(dividend >> 64)), "rm"(divisor));
#else
    quotient = static_cast<std::uint64_t>(dividend / divisor);
    remainder = static_cast<std::uint64_t>(dividend % divisor);
#endif
    integer = quotient | std::uint64_t{remainder != 0};
    twos = -shift;
    return true;
}

// 2^k as a double, k from -1022 to 1023.
inline double powerOfTwo(int k) {
    const std::uint64_t bits = static_cast<std::uint64_t>(1023 + k) << 52;
    double d = 0.0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The value of up to 19 digits, correctly rounded to double: the integer
// is rounded once and the scaling by 2^k is exact (the value lies far
// inside the normal range).
[[gnu::noinline]] inline bool wideDouble(const quickDecimal& q, double& value) {
    std::uint64_t integer = 0;
    int twos = 0;
    if (!scaledInteger(q, integer, twos)) return false;
    const double d = static_cast<double>(integer) * powerOfTwo(twos);
    value = q.negative ? -d : d;
    return true;
}

// 10^k rounded to double, for k from -22 to 22, at [k + 22].
constexpr double quickScales[] = {
    1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11,
    1e-10, 1e-9,  1e-8,  1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,
    1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,
    1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22};

// Whether d, a double within six units of its last place of a value, is
// too near a point halfway between two floats for the float nearest to d
// to be the value's: then its 29 bits below float precision are near
// 1000...0.
inline bool nearFloatHalfway(double d) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    return ((bits & 0x1fffffff) - (0x10000000 - 8)) <= 16;
}

// The value of up to 19 digits, correctly rounded to float, as wideDouble
// rounds it to double; false past the float range.
[[gnu::noinline]] inline bool exactFloat(const quickDecimal& q, float& value) {
    std::uint64_t integer = 0;
    int twos = 0;
    if (!scaledInteger(q, integer, twos)) return false;
    // Rounded once to float; the scaling is exact unless it overflows.
    const double d = static_cast<double>(static_cast<float>(integer)) * powerOfTwo(twos);
    if (d > 0x1.fffffep127) return false;
    value = static_cast<float>(q.negative ? -d : d);
    return true;
}

[[gnu::always_inline]] inline bool quickDouble(const quickDecimal& q, double& value) {
    if (!quickFits(q)) return wideDouble(q, value);
    double d = static_cast<double>(q.mantissa);
    if (q.exponent >= 0) {
        d *= quickPowersOfTen[q.exponent];
    } else {
        d /= quickPowersOfTen[-q.exponent];
    }
    value = q.negative ? -d : d;
    return true;
}

// Any mantissa (below 2^64, so exact or rounded once to double) times 10^k
// rounded to double is within three units of the double's last place of
// the exact value (six next to a power of two), one unit when k >= 0 and
// the mantissa is exact. Rounded on to float it gives the correctly
// rounded float unless a point halfway between two floats lies that close:
// then exactFloat decides. One test serves every case, without a branch on
// the mantissa's size or the exponent's sign, which come in any order.
[[gnu::always_inline]] inline bool quickFloat(const quickDecimal& q, float& value) {
    if (q.exponent < -22 || q.exponent > 22) return exactFloat(q, value);
    double d = static_cast<double>(q.mantissa) * quickScales[q.exponent + 22];
    // Past 2^127 the float may overflow.
    if (nearFloatHalfway(d) || d >= 0x1p127) return exactFloat(q, value);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    // The sign without a branch: it is as often one as the other.
    bits |= std::uint64_t{q.negative} << 63;
    std::memcpy(&d, &bits, sizeof d);
    value = static_cast<float>(d);
    return true;
}

}  // namespace
