#include "converter/heightimage.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "converter/outputfile.h"
#include "tests/pngfile.h"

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

}  // namespace
