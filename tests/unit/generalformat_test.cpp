#include "converter/writing/generalformat.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/instructionsets.h"

namespace {

std::string printfG(float value) {
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return std::string(text, static_cast<std::size_t>(length));
}

// Exactly the room the contract promises, on the heap, so that the sanitizer
// build catches a write past it.
class generalFormatter {
public:
    std::string operator()(float value) {
        return std::string(room_.data(), formatFloatGeneral(value, room_.data()));
    }

private:
    std::vector<char> room_ = std::vector<char>(maxFloatGeneralLength);
};

// Compares every value with printf, reporting the first few that differ:
// on its own, and in rows of every length up to 29 cells, so that values of
// every kind share a row with others (rows take eight cells at a time where
// the instruction set allows).
void expectAllMatchPrintf(const std::vector<float>& values) {
    generalFormatter format;
    int failures = 0;
    std::vector<std::string> expected;
    for (const float value : values) {
        expected.push_back(printfG(value));
        const std::string actual = format(value);
        if (actual != expected.back()) {
            ADD_FAILURE() << "bits 0x" << std::hex << std::bit_cast<std::uint32_t>(value)
                          << ": printf writes '" << expected.back() << "', formatted '" << actual
                          << "'";
            if (++failures == 10) return;
        }
    }
    // Rows under every instruction set, each held to printf on its own.
    forEachInstructionSet([&] {
        int rowFailures = 0;
        for (std::size_t at = 0, count = 1; at < values.size();
             at += count, count = count % 29 + 1) {
            count = std::min(count, values.size() - at);
            std::string row;
            for (std::size_t i = at; i < at + count; ++i) row += expected[i] + " ";
            // Exactly the room the contract promises.
            std::vector<char> room(count * maxFloatGeneralLength);
            const std::size_t length = formatRow(values.data() + at, count, room.data());
            if (std::string_view(room.data(), length) != row) {
                ADD_FAILURE() << "row of " << count << " from value " << at << ": printf writes '"
                              << row << "', formatted '" << std::string_view(room.data(), length)
                              << "'";
                if (++rowFailures == 10) return;
            }
        }
    });
}

// The value and its neighbours up to `steps` floats away on both sides.
void addNeighbours(std::vector<float>& values, float value, int steps) {
    float below = value;
    float above = value;
    values.push_back(value);
    for (int i = 0; i < steps; ++i) {
        below = std::nextafter(below, -std::numeric_limits<float>::infinity());
        above = std::nextafter(above, std::numeric_limits<float>::infinity());
        values.push_back(below);
        values.push_back(above);
    }
}

TEST(FormatFloatGeneral, WritesWhatPrintfWrites) {
    struct Case { float value; const char* expected; };
    const Case cases[] = {
        {0.0f, "0"},           {-0.0f, "-0"},          {1.0f, "1"},
        {-2.5f, "-2.5"},       {0.1f, "0.1"},          {123456.0f, "123456"},
        {1234567.0f, "1.23457e+06"},                   {999999.5f, "1e+06"},
        {0.0001f, "0.0001"},   {0.00001f, "1e-05"},    {-0.000123457f, "-0.000123457"},
        {100.0f, "100"},       {1e10f, "1e+10"},       {1.5e-7f, "1.5e-07"},
        {std::numeric_limits<float>::max(), "3.40282e+38"},
        {-std::numeric_limits<float>::min(), "-1.17549e-38"},
        {std::numeric_limits<float>::denorm_min(), "1.4013e-45"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
        {-std::numeric_limits<float>::quiet_NaN(), "-nan"},
        {std::numeric_limits<float>::signaling_NaN(), "nan"},
        // Ties at the sixth digit go to the even digit.
        {100000.5f, "100000"}, {100001.5f, "100002"},  {1000005.0f, "1e+06"},
        {1000015.0f, "1.00002e+06"},                   {10000.25f, "10000.2"},
    };
    generalFormatter format;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format(c.value), printfG(c.value));
        EXPECT_EQ(format(c.value), c.expected);
    }
}

// Where the decimal exponent changes, and where rounding to six digits
// carries into the next power of ten (9.999995e n), in every decade.
TEST(FormatFloatGeneral, MatchesPrintfAtEveryPowerOfTen) {
    std::vector<float> values;
    for (int n = -45; n <= 38; ++n) {
        for (const char* mantissa : {"1", "9.999995", "9.999985", "9.5", "1.000005", "5"}) {
            const std::string text = std::string(mantissa) + "e" + std::to_string(n);
            const float nearest = std::strtof(text.c_str(), nullptr);
            if (nearest == 0.0f || std::isinf(nearest)) continue;
            addNeighbours(values, nearest, 3);
            addNeighbours(values, -nearest, 3);
        }
    }
    expectAllMatchPrintf(values);
}

// Floats exactly halfway between two six-digit decimals, and their
// neighbours: the exact binary value decides, so rounding from shorter
// decimal digits would go wrong here. The value is c/2 * 10^-k with
// 2 * 10^5 < c < 2 * 10^6 and c odd, exact in a float only for k from -2 to 9.
// The dense ones (k <= 0) are sampled, with even and odd sixth digits alike.
TEST(FormatFloatGeneral, RoundsTiesToEvenOnTheExactValue) {
    std::vector<float> values;
    for (int k = -2; k <= 9; ++k) {
        std::uint64_t fivePower = 1;
        for (int i = 0; i < std::abs(k); ++i) fivePower *= 5;
        const std::uint64_t step = k > 0 ? 2 : 2 * 31;
        for (std::uint64_t c = 200001; c < 2000000; c += step) {
            float tie = 0.0f;
            if (k > 0) {
                if (c % fivePower != 0) continue;
                tie = std::ldexp(static_cast<float>(c / fivePower), -k - 1);
            } else {
                if (c * fivePower >= (std::uint64_t{1} << 24)) break;
                tie = std::ldexp(static_cast<float>(c * fivePower), -k - 1);
            }
            addNeighbours(values, tie, 1);
        }
    }
    ASSERT_GT(values.size(), 500000u);
    expectAllMatchPrintf(values);
}

TEST(FormatFloatGeneral, MatchesPrintfOnSubnormals) {
    std::vector<float> values;
    for (std::uint32_t bits = 1; bits < 0x800000; bits += bits < 4096 ? 1 : 97) {
        values.push_back(std::bit_cast<float>(bits));
        values.push_back(-std::bit_cast<float>(bits));
    }
    addNeighbours(values, std::numeric_limits<float>::min(), 8);
    expectAllMatchPrintf(values);
}

TEST(FormatFloatGeneral, MatchesPrintfOnRandomBitPatterns) {
    std::mt19937 random(20240917);
    std::vector<float> values(3000000);
    for (float& value : values) value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    expectAllMatchPrintf(values);
}

// Heights as they come: a few decimals, most of them in a narrow range.
TEST(FormatFloatGeneral, MatchesPrintfOnShortDecimals) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> hundredths(-1000000, 10000000);
    std::vector<float> values;
    for (int i = 0; i < 500000; ++i) values.push_back(static_cast<float>(hundredths(random)) / 100.0f);
    expectAllMatchPrintf(values);
}

TEST(FormatRow, WritesEachCellAndASpace) {
    const std::vector<float> cells = {0.0f, -1.5f, 1234567.0f, -std::numeric_limits<float>::min(),
                                      std::numeric_limits<float>::quiet_NaN(), 0.1f, -0.0f,
                                      -0.000123457f};
    std::string expected;
    for (const float cell : cells) expected += printfG(cell) + " ";
    forEachInstructionSet([&] {
        for (std::size_t count = 0; count <= cells.size(); ++count) {
            SCOPED_TRACE(count);
            std::vector<char> room(count * maxFloatGeneralLength);
            const std::size_t length = formatRow(cells.data(), count, room.data());
            std::string prefix;
            for (std::size_t i = 0; i < count; ++i) prefix += printfG(cells[i]) + " ";
            EXPECT_EQ(std::string(room.data(), length), prefix);
        }
    });
    EXPECT_EQ(expected, "0 -1.5 1.23457e+06 -1.17549e-38 nan 0.1 -0 -0.000123457 ");
}

// Every float, alone and in rows; minutes of work, so run by hand with
// --gtest_also_run_disabled_tests --gtest_filter=*EveryFloat*
TEST(FormatFloatGeneral, DISABLED_MatchesPrintfOnEveryFloat) {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<std::uint64_t> mismatches{0};
    std::atomic<std::uint64_t> firstMismatch{std::uint64_t{1} << 32};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Eight floats in a row at a time: one by one, then as a row.
            char room[maxFloatGeneralLength];
            char rowRoom[8 * maxFloatGeneralLength];
            char expected[32];
            std::string row;
            float values[8];
            for (std::uint64_t group = t * 8; group < (std::uint64_t{1} << 32);
                 group += 8 * std::uint64_t{threads}) {
                row.clear();
                for (std::uint64_t bits = group; bits < group + 8; ++bits) {
                    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
                    values[bits - group] = value;
                    const int want = std::snprintf(expected, sizeof expected, "%g",
                                                   static_cast<double>(value));
                    row.append(expected, static_cast<std::size_t>(want)).push_back(' ');
                    const std::size_t length = formatFloatGeneral(value, room);
                    if (length != static_cast<std::size_t>(want) ||
                        std::string_view(room, length) != std::string_view(expected, length)) {
                        ++mismatches;
                        std::uint64_t first = firstMismatch;
                        while (bits < first && !firstMismatch.compare_exchange_weak(first, bits)) {
                        }
                    }
                }
                if (std::string_view(rowRoom, formatRow(values, 8, rowRoom)) != row) {
                    ++mismatches;
                    std::uint64_t first = firstMismatch;
                    while (group < first && !firstMismatch.compare_exchange_weak(first, group)) {
                    }
                }
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(mismatches, 0u) << "first at bits 0x" << std::hex << firstMismatch;
}

}  // namespace
