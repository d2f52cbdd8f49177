#include "converter/base/generalfloat.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

__extension__ typedef unsigned __int128 uint128;

static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

// Bits of the least float not below 10^n, for n = -44 to 39 (the last is
// infinity): a positive float is at least 10^n exactly when its bits are at
// least these. Found by exact rational arithmetic; the tests try the floats
// on either side of each.
constexpr int lowestThresholdPower = -44;
constexpr std::uint32_t powerOfTenThresholds[] = {
    0x00000008, 0x00000048, 0x000002ca, 0x00001be1, 0x000116c3, 0x000ae398, 0x006ce3ef,
    0x02081ceb, 0x03aa2425, 0x0554ad2e, 0x0704ec3d, 0x08a6274c, 0x0a4fb11f, 0x0c01ceb4,
    0x0da24260, 0x0f4ad2f8, 0x10fd87b6, 0x129e74d2, 0x14461207, 0x15f79688, 0x179abe15,
    0x19416d9b, 0x1af1c901, 0x1c971da1, 0x1e3ce509, 0x1fec1e4b, 0x219392ef, 0x233877ab,
    0x24e69595, 0x26901d7d, 0x283424dd, 0x29e12e14, 0x2b8cbccd, 0x2d2fec00, 0x2edbe6ff,
    0x30897060, 0x322bcc78, 0x33d6bf95, 0x358637be, 0x3727c5ad, 0x38d1b718, 0x3a83126f,
    0x3c23d70b, 0x3dcccccd, 0x3f800000, 0x41200000, 0x42c80000, 0x447a0000, 0x461c4000,
    0x47c35000, 0x49742400, 0x4b189680, 0x4cbebc20, 0x4e6e6b28, 0x501502f9, 0x51ba43b8,
    0x5368d4a6, 0x551184e8, 0x56b5e621, 0x58635faa, 0x5a0e1bca, 0x5bb1a2bd, 0x5d5e0b6c,
    0x5f0ac724, 0x60ad78ec, 0x6258d727, 0x64078679, 0x65a96817, 0x6753c21c, 0x69045952,
    0x6aa56fa6, 0x6c4ecb90, 0x6e013f3a, 0x6fa18f08, 0x7149f2ca, 0x72fc6f7d, 0x749dc5ae,
    0x7645371a, 0x77f684e0, 0x799a130c, 0x7b4097cf, 0x7cf0bdc3, 0x7e96769a, 0x7f800000,
};

// 5^50 is the largest scale a subnormal needs (for six digits of 1e-45).
constexpr auto powersOfFive = [] {
    std::array<uint128, 51> powers{};
    uint128 power = 1;
    for (uint128& p : powers) {
        p = power;
        power *= 5;
    }
    return powers;
}();

constexpr auto digitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// m * 2^e * 10^k rounded to an integer, ties to even, for a k that gives
// the value six digits before the point. The exact value decides: no step
// rounds before this one.
std::uint32_t scaledAndRounded(std::uint64_t m, int e, int k) {
    if (k >= 0) {
        // Six digits before the point leave bits after it in every float
        // (s >= 1), and no more than m * 5^k has (s < 107).
        const int s = -(e + k);
        if (k <= 17) {  // m * 5^k < 2^64
            const std::uint64_t scaled = m * static_cast<std::uint64_t>(powersOfFive[static_cast<std::size_t>(k)]);
            const std::uint64_t q = scaled >> s;
            const std::uint64_t rest = scaled & ((std::uint64_t{1} << s) - 1);
            const std::uint64_t half = std::uint64_t{1} << (s - 1);
            return static_cast<std::uint32_t>(q + ((rest + (q & 1)) > half));
        }
        const uint128 scaled = m * powersOfFive[static_cast<std::size_t>(k)];
        const uint128 q = scaled >> s;
        const uint128 rest = scaled & ((uint128{1} << s) - 1);
        const uint128 half = uint128{1} << (s - 1);
        return static_cast<std::uint32_t>(q + ((rest + (q & 1)) > half));
    }
    // A million or more: divide by 10^-k = 5^-k * 2^-k.
    const int shift = e + k;
    uint128 numerator = m;
    uint128 denominator = powersOfFive[static_cast<std::size_t>(-k)];
    if (shift >= 0) {
        numerator <<= shift;
    } else {
        denominator <<= -shift;
    }
    if (numerator >> 64 == 0) {  // then the denominator fits too
        const auto n = static_cast<std::uint64_t>(numerator);
        const auto d = static_cast<std::uint64_t>(denominator);
        const std::uint64_t q = n / d;
        const std::uint64_t rest = n % d;
        return static_cast<std::uint32_t>(q + ((2 * rest + (q & 1)) > d));
    }
    const uint128 q = numerator / denominator;
    const uint128 rest = numerator % denominator;
    return static_cast<std::uint32_t>(q + ((2 * rest + (q & 1)) > denominator));
}

}  // namespace

// Fixed-size copies past the end of the text keep the branches few; every
// one stays inside maxFloatGeneralLength. Inlined into a row's loop it
// measured a third slower.
[[gnu::noinline]] std::size_t formatFloatGeneral(float value, char* out) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    char* p = out;
    // The sign without a branch: heights are as often one as the other.
    *p = '-';
    p += bits >> 31;
    const std::uint32_t magnitude = bits & 0x7fffffff;
    if (magnitude >= 0x7f800000) {
        std::memcpy(p, magnitude == 0x7f800000 ? "inf" : "nan", 3);
        return static_cast<std::size_t>(p + 3 - out);
    }
    if (magnitude == 0) {
        *p = '0';
        return static_cast<std::size_t>(p + 1 - out);
    }

    // magnitude = m * 2^e, and 10^exponent <= magnitude < 10^(exponent + 1).
    const std::uint32_t biased = magnitude >> 23;
    const std::uint32_t m = biased != 0 ? (magnitude & 0x7fffff) | 0x800000 : magnitude;
    const int e = (biased != 0 ? static_cast<int>(biased) : 1) - 150;
    const int binaryExponent = 31 - std::countl_zero(m) + e;
    const int estimate = (binaryExponent * 78913) >> 18;  // floor(binaryExponent * log10(2))
    int exponent =
        estimate + (magnitude >= powerOfTenThresholds[estimate + 1 - lowestThresholdPower]);

    std::uint32_t digits = scaledAndRounded(m, e, 5 - exponent);
    if (digits == 1000000) {  // rounded up into the next power of ten
        digits = 100000;
        ++exponent;
    }

    // The six digits and two '0's, as the eight bytes of a word: built in a
    // register, so that nothing is read back from smaller stores just made.
    std::uint16_t pairs[3];
    std::memcpy(&pairs[0], &digitPairs[2 * (digits / 10000)], 2);
    std::memcpy(&pairs[1], &digitPairs[2 * (digits / 100 % 100)], 2);
    std::memcpy(&pairs[2], &digitPairs[2 * (digits % 100)], 2);
    const std::uint64_t word =
        std::endian::native == std::endian::little
            ? pairs[0] | std::uint64_t{pairs[1]} << 16 | std::uint64_t{pairs[2]} << 32 |
                  std::uint64_t{0x3030} << 48
            : std::uint64_t{pairs[0]} << 48 | std::uint64_t{pairs[1]} << 32 |
                  std::uint64_t{pairs[2]} << 16 | 0x3030;
    // The digits left once trailing zeros go: the last byte that is not '0'.
    const std::uint64_t nonZero = word ^ 0x3030303030303030;
    const int significant = std::endian::native == std::endian::little
                                ? 8 - std::countl_zero(nonZero) / 8
                                : 8 - std::countr_zero(nonZero) / 8;

    if (exponent >= 0 && exponent < 6) {
        const int integerDigits = exponent + 1;
        // The integer digits, the point and the rest one byte on.
        const int shift = 8 * integerDigits;
        const std::uint64_t text =
            std::endian::native == std::endian::little
                ? (word & ((std::uint64_t{1} << shift) - 1)) | std::uint64_t{'.'} << shift |
                      (word >> shift) << (shift + 8)
                : (word & ~(~std::uint64_t{0} >> shift)) | std::uint64_t{'.'} << (56 - shift) |
                      (word & (~std::uint64_t{0} >> shift)) >> 8;
        std::memcpy(p, &text, 8);
        p += significant > integerDigits ? significant + 1 : integerDigits;
        return static_cast<std::size_t>(p - out);
    }
    // The digits, then zeros that the copies below may carry along.
    char d[16];
    std::memcpy(d, &word, 8);
    std::memcpy(d + 8, "00000000", 8);
    if (exponent < 0 && exponent >= -4) {
        std::memcpy(p, "0.000000", 8);
        std::memcpy(p + 1 - exponent, d, 8);
        p += 1 - exponent + significant;
    } else {
        p[0] = d[0];
        p[1] = '.';
        std::memcpy(p + 2, d + 1, 8);
        p += significant > 1 ? significant + 1 : 1;
        p[0] = 'e';
        p[1] = exponent < 0 ? '-' : '+';
        std::memcpy(p + 2, &digitPairs[static_cast<std::size_t>(2 * (exponent < 0 ? -exponent : exponent))], 2);
        p += 4;
    }
    return static_cast<std::size_t>(p - out);
}
