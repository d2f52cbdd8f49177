#include "converter/writing/asciigrid.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter/base/numbers.h"
#include "converter/output/outputfile.h"
#include "tests/support/rastergrid.h"

namespace {

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

using AsciiGrid = TemporaryFile;

std::string written(const std::string& path, const finishedGrid& cells, int threads = 1) {
    outputFile file;
    EXPECT_TRUE(file.open(path));
    EXPECT_EQ(writeAsciiGrid(file, cells, georeferenceOf(cells.grid), threads), "");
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

// Readers take only a finite number as NODATA_value.
TEST_F(AsciiGrid, SquareCellsHaveOneCellSizeAndAFiniteNoData) {
    const auto grid = worldGridOf({{-0.5f}, {nan}}, 512000, 5401000, 0.25, 0.25);
    struct Case { float empty; const char* noData; };
    const Case cases[] = {{-7.5f, "-7.5"}, {0.0f, "0"}, {nan, "-9999"}, {-nan, "-9999"},
                          {inf, "-9999"},  {-inf, "-9999"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.empty);
        ::unlink(path.c_str());
        EXPECT_EQ(written(path, finishedGrid{*grid, 2.0f, c.empty}),
                  std::string("ncols 2\nnrows 1\nxllcorner 512000\nyllcorner 5401000\n"
                              "cellsize 0.25\nNODATA_value ") +
                      c.noData + "\n-1 " + c.noData + "\n");
    }
}

// Only cells with a height count, and by the value written: scaled, as a float.
TEST(CountNoDataCells, CountsReachedCellsThatReadAsNoData) {
    const auto grid = worldGridOf({{-9999, 1, nan}, {-4999.5f, nan, 0}, {-0.0f, nan, 3}}, 0, 0, 1, 1);
    struct Case { float scale; float noData; std::uint64_t count; };
    const Case cases[] = {
        {1.0f, -9999.0f, 1},  // the unreached cells hold -9999 too, but have no height
        {2.0f, -9999.0f, 1},  // -4999.5 scaled
        {2.0f, 0.0f, 2},      // 0 and -0 read as the same number
        {1.0f, nan, 0},
        {1.0f, 1e30f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scale) + " " + std::to_string(c.noData));
        EXPECT_EQ(countNoDataCells(finishedGrid{*grid, c.scale, c.noData}, c.noData), c.count);
    }
    // A cell whose height became nan (inf - inf in a mean) reads as a nan no-data value.
    gridSettings settings = grid->settings();
    settings.combine = combineMode::mean;
    heightGrid mixed(settings);
    const double x[] = {0.5, 0.5}, z[] = {0.5, 0.5};
    const float heights[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    mixed.add(x, heights, z, 2);
    EXPECT_EQ(countNoDataCells(finishedGrid{mixed, 1.0f, nan}, nan), 1u);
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

// Any block of the north-up raster, at any offset, holds the cells the
// definition names, and nothing beyond its width is touched.
TEST(NorthUpReader, BlocksHoldTheCellsTheyName) {
    std::vector<std::vector<float>> cells(5, std::vector<float>(7));
    for (std::size_t r = 0; r < cells.size(); ++r) {
        for (std::size_t c = 0; c < cells[r].size(); ++c) {
            cells[r][c] = static_cast<float>(r * 10 + c);
        }
    }
    cells[3][6] = nan;
    const auto grid = worldGridOf(cells, 0, 0, 1, 1);
    const finishedGrid finished{*grid, 1.0f, -1.0f};
    struct Case { std::int64_t top, lines, left, across; };
    const Case cases[] = {{0, 7, 0, 5}, {0, 1, 0, 1}, {6, 1, 4, 1}, {2, 3, 1, 3}, {1, 6, 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.top << " " << c.lines << " " << c.left << " "
                                        << c.across);
        northUpReader reader(finished, 7);
        const std::size_t stride = 9;
        std::vector<float> block(static_cast<std::size_t>(c.lines) * stride, 99.0f);
        reader.read(c.top, c.lines, c.left, c.across, block.data(), stride);
        for (std::size_t i = 0; i < static_cast<std::size_t>(c.lines); ++i) {
            for (std::size_t j = 0; j < stride; ++j) {
                const float got = block[i * stride + j];
                if (j >= static_cast<std::size_t>(c.across)) {
                    EXPECT_EQ(got, 99.0f) << i << " " << j;
                    continue;
                }
                // Line top + i is column cols - 1 - (top + i).
                const float cell = cells[static_cast<std::size_t>(c.left) + j]
                                        [6 - static_cast<std::size_t>(c.top) - i];
                EXPECT_EQ(got, std::isnan(cell) ? -1.0f : cell) << i << " " << j;
            }
        }
    }
}

// A raster this wide is written a line a block: cells on either side of
// blocks' edges (columns 11 and 12, 25 and 26) land on their own lines.
TEST_F(AsciiGrid, LinesAcrossSeveralBandsStayInOrder) {
    // Cell (r, c) of those reached holds r * 100 + c + 50.5.
    std::vector<std::vector<float>> cells(70000, std::vector<float>(40, nan));
    const std::size_t reachedCells[][2] = {{0, 0}, {69999, 39}, {5, 11}, {6, 12}, {7, 25}, {8, 26}};
    for (const auto& at : reachedCells) {
        cells[at[0]][at[1]] = static_cast<float>(static_cast<double>(at[0] * 100 + at[1]) + 50.5);
    }
    const auto grid = worldGridOf(cells, 0, 0, 1, 1);
    std::istringstream text(written(path, finishedGrid{*grid, 1.0f, -9999.0f}));
    std::string line;
    for (int header = 0; header < 6; ++header) std::getline(text, line);
    std::vector<std::vector<std::string>> lines;
    while (std::getline(text, line)) {
        std::istringstream words(line);
        lines.emplace_back(std::istream_iterator<std::string>(words),
                           std::istream_iterator<std::string>());
        ASSERT_EQ(lines.back().size(), 70000u);
    }
    ASSERT_EQ(lines.size(), 40u);
    std::size_t reached = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (std::size_t j = 0; j < lines[i].size(); ++j) {
            if (lines[i][j] == "-9999") continue;
            ++reached;
            EXPECT_EQ(lines[i][j], shortestText(cells[j][39 - i]));
        }
    }
    EXPECT_EQ(reached, std::size(reachedCells));
}

// Blocks of lines are formatted on several threads: a block appended out of
// order, or cut where the thread count says, changes the text.
TEST_F(AsciiGrid, TheTextIsTheSameOnAnyNumberOfThreads) {
    std::vector<std::vector<float>> cells(600, std::vector<float>(700));
    std::uint32_t state = 7;
    for (std::size_t r = 0; r < cells.size(); ++r) {
        for (std::size_t c = 0; c < cells[r].size(); ++c) {
            state = state * 1103515245u + 12345u;
            cells[r][c] = state % 5 == 0 ? nan : static_cast<float>(state >> 8) / 4096.0f - 1000.0f;
        }
    }
    const auto grid = worldGridOf(cells, 0, 0, 1, 1);
    const std::string one = written(path, finishedGrid{*grid, 1.0f, -9999.0f}, 1);
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 6 + 700);
    for (const int threads : {2, 7}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(written(path, finishedGrid{*grid, 1.0f, -9999.0f}, threads), one);
    }
}

}  // namespace
