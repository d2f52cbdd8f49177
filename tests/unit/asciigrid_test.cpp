#include "converter/writing/asciigrid.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter/output/outputfile.h"
#include "tests/support/rastergrid.h"

namespace {

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

using AsciiGrid = TemporaryFile;

std::string written(const std::string& path, const finishedGrid& cells) {
    outputFile file;
    EXPECT_TRUE(file.open(path));
    EXPECT_EQ(writeAsciiGrid(file, cells, georeferenceOf(cells.grid)), "");
    EXPECT_TRUE(file.close());
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Two rows along x and three columns along z, all cells different: a
// transposed or flipped raster does not match.
TEST_F(AsciiGrid, NorthUpWithColumnsAlongXAndTheLargestZFirst) {
    const auto grid = worldGridOf({{1, 2, nan}, {4, 5.5f, 0.1f}}, 12.5, -21, 2.5, 0.75);
    EXPECT_EQ(written(path, finishedGrid{*grid, 1.0f, -9999.0f}),
              "ncols 2\n"
              "nrows 3\n"
              "xllcorner 12.5\n"
              "yllcorner -21\n"
              "dx 2.5\n"
              "dy 0.75\n"
              "NODATA_value -9999\n"
              "-9999 0.1\n"
              "2 5.5\n"
              "1 4\n");
}

TEST_F(AsciiGrid, SquareCellsHaveOneCellSizeAndTheGivenNoData) {
    const auto grid = worldGridOf({{-0.5f}, {nan}}, 512000, 5401000, 0.25, 0.25);
    EXPECT_EQ(written(path, finishedGrid{*grid, 2.0f, nan}),
              "ncols 2\nnrows 1\nxllcorner 512000\nyllcorner 5401000\ncellsize 0.25\n"
              "NODATA_value nan\n-1 nan\n");
}

// Each value reads back as the same float: not six digits as %g, and no
// exponent that a reader might round differently.
TEST_F(AsciiGrid, ValuesReadBackAsTheSameFloat) {
    const std::vector<float> values = {0.1f,        1e-5f,          9.99999e-6f,   123456.79f,
                                       16777217.0f, 9.999999e15f,   1e16f,         3.4028235e38f,
                                       1.4e-45f,    1.17549435e-38f, -0.0f,        -inf,
                                       inf,         0.3f * 3.0f,    -2.71828182f};
    std::vector<std::vector<float>> row(1);
    row[0] = values;
    const auto grid = worldGridOf(row, 0, 0, 1, 1);
    std::istringstream text(written(path, finishedGrid{*grid, 1.0f, -9999.0f}));
    std::string line;
    for (int header = 0; header < 6; ++header) std::getline(text, line);
    // Line i holds column cols - 1 - i.
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_TRUE(std::getline(text, line));
        const float expected = values[values.size() - 1 - i];
        SCOPED_TRACE(line);
        char* end = nullptr;
        const float read = std::strtof(line.c_str(), &end);
        EXPECT_EQ(*end, '\0');
        EXPECT_EQ(std::bit_cast<std::uint32_t>(read), std::bit_cast<std::uint32_t>(expected));
    }
}

TEST_F(AsciiGrid, OutsideWorldModeTheCornerIsZeroAndCellsAreUnit) {
    auto grid = std::make_unique<heightGrid>(gridSettings{});
    const double x[] = {-0.5, 1.5}, z[] = {0.25, 0.5};
    const float y[] = {7, 8};
    grid->add(x, y, z, 2);
    EXPECT_EQ(written(path, finishedGrid{*grid, 1.0f, -9999.0f}),
              "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n"
              "7 8\n");
}

TEST_F(AsciiGrid, AGridWithoutCellsIsRefused) {
    outputFile file;
    ASSERT_TRUE(file.open(path));
    const auto none = worldGridOf({}, 0, 0, 1, 1);
    EXPECT_EQ(writeAsciiGrid(file, finishedGrid{*none, 1.0f, 0.0f}, georeference{}),
              "an ASCII grid needs at least one cell");
}

}  // namespace
