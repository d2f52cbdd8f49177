#include "converter/writing/heightimage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "converter/output/outputfile.h"
#include "tests/support/instructionsets.h"
#include "tests/support/pngfile.h"

namespace {

const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

// A grid whose cell (r, c) holds cells[r][c]; NaN marks a cell that no point
// reached.
std::unique_ptr<heightGrid> gridOf(const std::vector<std::vector<float>>& cells) {
    auto grid = std::make_unique<heightGrid>(gridSettings{});
    for (std::size_t r = 0; r < cells.size(); ++r) {
        for (std::size_t c = 0; c < cells[r].size(); ++c) {
            const double x = static_cast<double>(r), z = static_cast<double>(c);
            // A point in the last cell of each row fixes the width; it is
            // taken back at once when the cell is a hole.
            grid->add(&x, &cells[r][c], &z, 1);
        }
    }
    return grid;
}

TEST(HeightRange, SpansTheFiniteHeightsOfReachedCells) {
    // At a scale of 10, 3e38 and -3e38 overflow to the infinities.
    const auto grid = gridOf({{0.3f, 3e38f, -0.2f}, {nan, 0.7f, -3e38f}});
    const heightRange range = findHeightRange(finishedGrid{*grid, 10.0f, 0.0f});
    EXPECT_TRUE(range.anyFinite);
    EXPECT_EQ(range.lowest, 10.0f * -0.2f);
    EXPECT_EQ(range.highest, 10.0f * 0.7f);
    // Of equal heights the first in the grid stands, on any number of
    // threads: -0 on row 1, +0 on row 3, nothing lower or higher.
    const auto zeros = gridOf({{nan}, {-0.0f}, {nan}, {0.0f}, {-0.0f}});
    for (const int threads : {1, 2, 3, 5}) {
        SCOPED_TRACE(threads);
        const heightRange both = findHeightRange(finishedGrid{*zeros, 1.0f, 0.0f}, threads);
        EXPECT_TRUE(std::signbit(both.lowest));
        EXPECT_TRUE(std::signbit(both.highest));
        EXPECT_EQ(findHeightRange(finishedGrid{*grid, 10.0f, 0.0f}, threads).highest, 7.0f);
    }
    // A hole is left out of the range, whatever the empty value.
    const auto holes = gridOf({{nan, 250}, {1000, nan}});
    const heightRange terrain = findHeightRange(finishedGrid{*holes, 1.0f, 0.0f});
    EXPECT_EQ(terrain.lowest, 250.0f);
    EXPECT_EQ(terrain.highest, 1000.0f);
    EXPECT_FALSE(findHeightRange(finishedGrid{*gridOf({{3e38f}}), 10.0f, 0.0f}).anyFinite);
    EXPECT_FALSE(findHeightRange(finishedGrid{*gridOf({}), 1.0f, 0.0f}).anyFinite);
}

TEST(HeightLevel, LinearFromLowestToHighest) {
    const heightRange range{-10, 10, true};
    struct Case { float height; int level; };
    // 32767.5 rounds up, 49151.25 down.
    const Case cases[] = {{-10, 0},  {10, 65535}, {0, 32768}, {-5, 16384}, {inf, 65535},
                          {-inf, 0}, {nan, 0},    {5, 49151}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        EXPECT_EQ(heightLevel(c.height, range), c.level);
    }
    // A flat grid maps to 0; the span of far-apart floats does not overflow.
    EXPECT_EQ(heightLevel(4, heightRange{4, 4, true}), 0);
    const heightRange wide{-3e38f, 3e38f, true};
    EXPECT_EQ(heightLevel(3e38f, wide), 65535);
    EXPECT_EQ(heightLevel(0, wide), 32768);
}

// The images level whole rows at once with the CPU's kernels: every set
// gives what heightLevel gives, at the halves between levels, at the ends
// and past them.
TEST(HeightLevel, EveryInstructionSetLevelsARowAsHeightLevelDoes) {
    const heightRange range{-12.5f, 830.25f, true};
    const double span = double{range.highest} - range.lowest;
    std::vector<float> heights = {nan, inf, -inf, -12.5f, 830.25f, -13.0f, 831.0f, -0.0f, 0.0f,
                                  3e38f, -3e38f};
    for (int level = 0; level < 65535; level += 97) {
        const auto half = static_cast<float>(range.lowest + (level + 0.5) / 65535.0 * span);
        heights.insert(heights.end(),
                       {half, std::nextafter(half, -inf), std::nextafter(half, inf)});
    }
    std::vector<std::uint16_t> expected;
    for (const float h : heights) expected.push_back(heightLevel(h, range));
    forEachInstructionSet([&] {
        // Every length up to a few vectors, and from every place, so that
        // the ends of the vector loops are taken too.
        for (std::size_t from = 0; from < 9; ++from) {
            std::vector<std::uint16_t> levels(heights.size() - from, 7);
            kernels().levelRow(heights.data() + from, levels.size(), range.lowest, span,
                               levels.data());
            ASSERT_TRUE(std::equal(levels.begin(), levels.end(), expected.begin() +
                                   static_cast<std::ptrdiff_t>(from)));
        }
    });
}

class HeightImage : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/hmapconv-image-XXXXXX";
        const int fd = ::mkstemp(name);
        ASSERT_GE(fd, 0);
        ::close(fd);
        path = name;
    }
    void TearDown() override { ::unlink(path.c_str()); }
    std::string path;
};

TEST_F(HeightImage, PngHasOnePixelPerCellRowZeroOnTop) {
    const auto grid = gridOf({{0, 1, 2}, {3, 4, 0}});
    const finishedGrid cells{*grid, 1.0f, 0.0f};
    outputFile file;
    ASSERT_TRUE(file.open(path));
    EXPECT_EQ(writePng(file, cells, findHeightRange(cells)), "");
    ASSERT_TRUE(file.close());
    const decodedPng image = readPng(path.c_str());
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(image.bitDepth, 16);
    EXPECT_EQ(image.colorType, PNG_COLOR_TYPE_GRAY);
    const std::vector<std::uint16_t> expected = {0, 16384, 32768, 49151, 65535, 0};
    EXPECT_EQ(image.samples, expected);
}

TEST_F(HeightImage, PngOfAnEmptyGridIsRefused) {
    outputFile file;
    ASSERT_TRUE(file.open(path));
    const auto none = gridOf({});
    EXPECT_EQ(writePng(file, finishedGrid{*none, 1.0f, 0.0f}, heightRange{}),
              "a PNG needs at least one pixel");
    const auto columnless = gridOf({{}, {}});
    const double x = 1, z = -2;
    const float y = 0;
    columnless->add(&x, &y, &z, 1);
    EXPECT_EQ(columnless->rows(), 2);
    EXPECT_EQ(writePng(file, finishedGrid{*columnless, 1.0f, 0.0f}, heightRange{}),
              "a PNG needs at least one pixel");
}

TEST_F(HeightImage, RawIsLittleEndianRowAfterRowHolesAtLevelZero) {
    // The hole at (1, 1) would stretch the range down to 0 if it counted.
    const auto grid = gridOf({{4, 8}, {6, nan}});
    const finishedGrid cells{*grid, 1.0f, 0.0f};
    outputFile file;
    ASSERT_TRUE(file.open(path));
    writeRaw16(file, cells, findHeightRange(cells));
    ASSERT_TRUE(file.close());
    std::FILE* in = std::fopen(path.c_str(), "rb");
    unsigned char bytes[16] = {};
    const std::size_t size = std::fread(bytes, 1, sizeof bytes, in);
    std::fclose(in);
    ASSERT_EQ(size, 8u);
    const unsigned char expected[8] = {0, 0, 0xff, 0xff, 0x00, 0x80, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
}


// The bytes of the file at path.
std::vector<unsigned char> bytesOf(const std::string& path) {
    std::vector<unsigned char> bytes;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return bytes;
    int c = 0;
    while ((c = std::fgetc(in)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(in);
    return bytes;
}

std::vector<float> floatsOf(const std::string& path) {
    const std::vector<unsigned char> bytes = bytesOf(path);
    std::vector<float> values;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        const std::uint32_t bits = bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                                   static_cast<std::uint32_t>(bytes[i + 3]) << 24;
        values.push_back(std::bit_cast<float>(bits));
    }
    return values;
}

std::vector<std::uint16_t> wordsOf(const std::string& path) {
    const std::vector<unsigned char> bytes = bytesOf(path);
    std::vector<std::uint16_t> words;
    for (std::size_t i = 0; i + 2 <= bytes.size(); i += 2) {
        words.push_back(static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8));
    }
    return words;
}

TEST_F(HeightImage, Raw32HoldsTheFloatsOfTheTextGridHolesAsTheEmptyValue) {
    // 0.1 times 3 rounds once to float, as the text grid's cell does.
    const auto grid = gridOf({{0.1f, nan, -0.0f}, {3e38f, 2, 7}});
    const finishedGrid cells{*grid, 3.0f, -32.5f};
    outputFile file;
    ASSERT_TRUE(file.open(path));
    writeRaw32(file, cells);
    ASSERT_TRUE(file.close());
    const std::vector<float> values = floatsOf(path);
    ASSERT_EQ(values.size(), 6u);
    EXPECT_EQ(values[0], 3.0f * 0.1f);
    EXPECT_EQ(values[1], -32.5f);
    EXPECT_TRUE(std::signbit(values[2]));
    EXPECT_EQ(values[3], inf);
    EXPECT_EQ(values[4], 6.0f);
    EXPECT_EQ(values[5], 21.0f);
}

// Turned images read the grid in bands of columns: a grid wider than a band
// and with holes gives, pixel for pixel, the cells the orientation names.
TEST_F(HeightImage, TurnedImagesAreTheGridReadByColumns) {
    const std::size_t rows = 5, cols = 150;
    std::vector<std::vector<float>> values(rows, std::vector<float>(cols));
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
            values[r][c] = (r * 7 + c) % 11 == 0 ? nan : static_cast<float>(r * 1000 + c);
        }
    }
    const auto grid = gridOf(values);
    const finishedGrid cells{*grid, 1.0f, -5.0f};
    for (const imageOrientation orientation : {imageOrientation::northUp, imageOrientation::southUp}) {
        SCOPED_TRACE(orientationName(orientation));
        outputFile file;
        ASSERT_TRUE(file.open(path));
        writeRaw32(file, cells, 0, orientation);
        ASSERT_TRUE(file.close());
        const std::vector<float> image = floatsOf(path);
        ASSERT_EQ(image.size(), rows * cols);
        for (std::size_t line = 0; line < cols; ++line) {
            const std::size_t c = orientation == imageOrientation::northUp ? cols - 1 - line : line;
            for (std::size_t r = 0; r < rows; ++r) {
                const float cell = std::isnan(values[r][c]) ? -5.0f : values[r][c];
                ASSERT_EQ(image[line * rows + r], cell) << line << " " << r;
            }
        }
    }
}

// A 3 x 5 grid padded to 5 x 5 repeats its last row and column; padded to
// pow2+1 it is 33 x 33.
TEST_F(HeightImage, PaddingRepeatsTheLastRowAndColumn) {
    const auto grid = gridOf({{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}, {10, 11, 12, 13, nan}});
    const finishedGrid cells{*grid, 1.0f, -1.0f};
    std::string error;
    const std::int64_t five = paddedSide(3, 5, padRequest{5, false}, error);
    ASSERT_EQ(five, 5);
    outputFile file;
    ASSERT_TRUE(file.open(path));
    writeRaw32(file, cells, five);
    ASSERT_TRUE(file.close());
    const std::vector<float> expected = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                         13, -1, 10, 11, 12, 13, -1, 10, 11, 12, 13, -1};
    EXPECT_EQ(floatsOf(path), expected);

    const std::int64_t side = paddedSide(3, 5, padRequest{0, true}, error);
    ASSERT_EQ(side, 33);
    const heightRange range{0, 13, true};
    outputFile raw;
    ASSERT_TRUE(raw.open(path));

    writeRaw16(raw, cells, range, side);
    ASSERT_TRUE(raw.close());
    const std::vector<std::uint16_t> words = wordsOf(path);
    ASSERT_EQ(words.size(), 33u * 33u);
    for (std::size_t r = 0; r < 33; ++r) {
        for (std::size_t c = 0; c < 33; ++c) {
            const std::size_t gridR = std::min<std::size_t>(r, 2);
            const std::size_t gridC = std::min<std::size_t>(c, 4);
            const std::uint16_t level =
                gridR == 2 && gridC == 4
                    ? 0
                    : heightLevel(static_cast<float>(gridR * 5 + gridC), range);
            ASSERT_EQ(words[r * 33 + c], level) << r << ", " << c;
        }
    }

    outputFile png;
    ASSERT_TRUE(png.open(path));

    ASSERT_EQ(writePng(png, cells, range, five), "");
    ASSERT_TRUE(png.close());
    const decodedPng image = readPng(path.c_str());
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, 5u);
    EXPECT_EQ(image.height, 5u);
    EXPECT_EQ(image.samples[24], 0);
    EXPECT_EQ(image.samples[23], 65535);
}

// The PNG's rows are filtered and deflated in blocks on several threads into
// one stream: libpng reads back the raw image's levels in every orientation,
// across blocks, past the grid's own lines into the padding, and the file
// does not depend on the thread count.
TEST_F(HeightImage, PngBlocksMadeOnAnyNumberOfThreadsHoldTheRawImage) {
    std::vector<std::vector<float>> rows(700, std::vector<float>(1100));
    std::uint32_t state = 5;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            state = state * 1103515245u + 12345u;
            // Smooth with noise, and a few holes, as terrain is.
            rows[r][c] = state % 50 == 0 ? nan
                                         : static_cast<float>(r + 2 * c) +
                                               static_cast<float>(state >> 28);
        }
    }
    const auto grid = gridOf(rows);
    const finishedGrid cells{*grid, 1.0f, 0.0f};
    const heightRange range = findHeightRange(cells);
    struct Case { std::int64_t padSide; imageOrientation orientation; };
    const Case cases[] = {{0, imageOrientation::grid},
                          {0, imageOrientation::northUp},
                          {1500, imageOrientation::southUp}};
    for (const Case& c : cases) {
        SCOPED_TRACE(orientationName(c.orientation));
        outputFile raw;
        ASSERT_TRUE(raw.open(path));
        writeRaw16(raw, cells, range, c.padSide, c.orientation);
        ASSERT_TRUE(raw.close());
        const std::vector<std::uint16_t> levels = wordsOf(path);
        std::vector<unsigned char> first;
        for (const int threads : {1, 2, 7}) {
            SCOPED_TRACE(threads);
            outputFile png;
            ASSERT_TRUE(png.open(path));
            ASSERT_EQ(writePng(png, cells, range, c.padSide, c.orientation, threads), "");
            ASSERT_TRUE(png.close());
            const decodedPng image = readPng(path.c_str());
            ASSERT_TRUE(image.ok);
            EXPECT_EQ(std::size_t{image.width} * image.height, levels.size());
            EXPECT_TRUE(image.samples == levels);
            if (first.empty()) first = bytesOf(path);
            EXPECT_TRUE(bytesOf(path) == first);
        }
    }
}

TEST(PaddedSide, SmallestPowerOfTwoPlusOneOrTheGivenSide) {
    struct Case { std::int64_t rows, cols; padRequest request; std::int64_t side; };
    const Case cases[] = {
        {3, 5, {0, true}, 33},         {33, 1, {0, true}, 33},
        {34, 2, {0, true}, 65},        {1, 513, {0, true}, 513},
        {0, 0, {0, true}, 33},         {1000, 4097, {0, true}, 4097},
        {4098, 9, {0, true}, 8193},    {3, 5, {5, false}, 5},
        {3, 5, {100, false}, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        std::string error;
        EXPECT_EQ(paddedSide(c.rows, c.cols, c.request, error), c.side);
        EXPECT_EQ(error, "");
    }
    std::string error;
    EXPECT_EQ(paddedSide(3, 5, padRequest{4, false}, error), -1);
    EXPECT_EQ(error, "--pad-to 4 is smaller than the grid of 3 rows and 5 cols");
    error.clear();
    EXPECT_EQ(paddedSide(40000, 2, padRequest{0, true}, error), -1);
    EXPECT_EQ(error, "--pad-to makes images of 65537 x 65537, more than the limit of 1048576 "
                     "rows, 1048576 cols and 1073741824 cells");
}

TEST(HeightLevel, AGivenRangeClampsAndCountsTheHeightsOutside) {
    const heightRange range{0, 100, true};
    struct Case { float height; int level; };
    const Case cases[] = {{-0.001f, 0}, {0, 0}, {100, 65535}, {100.001f, 65535}, {-3e38f, 0},
                          {3e38f, 65535}, {50, 32768}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        EXPECT_EQ(heightLevel(c.height, range), c.level);
    }
    // Strictly outside counts; the ends, holes and NaN do not.
    const auto grid = gridOf({{-1, 0, 100, 101}, {nan, 50, inf, -inf}});
    for (const int threads : {1, 2, 3}) {
        EXPECT_EQ(countClamped(finishedGrid{*grid, 1.0f, -5.0f}, range, threads), 4u);
    }
}

}  // namespace
