#include "converter/grid/heightgrid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/instructionsets.h"
#include "tests/support/truncatedmax.h"

namespace {

const float nan = std::numeric_limits<float>::quiet_NaN();

TEST(MaxCoordinate, TruncatesTowardZero) {
    struct Case { float x; int expected; };
    const Case cases[] = {{2.9f, 2},  {0.999f, 0}, {-0.5f, 0},         {-1.5f, -1},
                          {-1.0f, -1}, {nan, -1},   {3.0f, 3},          {1e9f, 1000000000},
                          {3e9f, 2147483647}, {1e30f, 2147483647}, {-3e9f, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(maxCoordinate(0, {pvector(c.x, 0, 0)}), c.expected);
    }
    EXPECT_EQ(maxCoordinate(0, {}), -1);
}

TEST(MaxCoordinate, LargestOverAllPointsOfTheAxis) {
    const std::vector<pvector> points = {pvector(1.2f, 50, 3), pvector(3.7f, 0, nan),
                                         pvector(-7, 0, 0.5f), pvector(2, 0, 1)};
    EXPECT_EQ(maxCoordinate(0, points), 3);
    EXPECT_EQ(maxCoordinate(1, points), 50);
    EXPECT_EQ(maxCoordinate(2, points), 3);
    EXPECT_EQ(truncatedMax(2, {pvector(0, 0, 3e9f)}), 3e9);
}

TEST(GridFits, Limits) {
    EXPECT_TRUE(gridFits(0, 0));
    EXPECT_TRUE(gridFits(32768, 32768));
    EXPECT_TRUE(gridFits(1048576, 1024));
    EXPECT_FALSE(gridFits(32768, 32769));
    EXPECT_FALSE(gridFits(1048577, 1));
    EXPECT_FALSE(gridFits(1, 3000000001.0));
}

struct point {
    double x;
    float y;
    double z;
};

// The grid of points, added in two batches so that a batch boundary falls
// inside the list.
std::unique_ptr<heightGrid> gridOf(const std::vector<point>& points,
                                   const gridSettings& settings = {}) {
    auto grid = std::make_unique<heightGrid>(settings);
    std::vector<double> xs, zs;
    std::vector<float> ys;
    for (const point& p : points) {
        xs.push_back(p.x);
        ys.push_back(p.y);
        zs.push_back(p.z);
    }
    const std::size_t half = points.size() / 2;
    grid->add(xs.data(), ys.data(), zs.data(), half);
    grid->add(xs.data() + half, ys.data() + half, zs.data() + half, points.size() - half);
    return grid;
}

// The cells as the height map shows them.
std::vector<std::vector<double>> cellsOf(const heightGrid& grid, float scale = 1.0f,
                                         float empty = 0.0f) {
    std::vector<std::vector<double>> cells;
    for (std::int64_t r = 0; r < grid.rows(); ++r) {
        std::vector<double> row(static_cast<std::size_t>(grid.cols()));
        std::unique_ptr<bool[]> reached(new bool[row.size() + 1]);
        grid.readRow(r, scale, empty, row.data(), reached.get());
        cells.push_back(row);
    }
    return cells;
}

TEST(HeightGrid, LaterPointWinsAndUnreachedCellsAreZero) {
    const auto grid = gridOf({{1.2, 4, 2}, {0.5, 7, 0.2}, {1.9, 5, 2.5}, {-0.5, 3, 1}});
    EXPECT_EQ(grid->rows(), 2);
    EXPECT_EQ(grid->cols(), 3);
    const std::vector<std::vector<double>> expected = {{14, 6, 0}, {0, 0, 10}};
    EXPECT_EQ(cellsOf(*grid, 2.0f), expected);
    EXPECT_EQ(grid->skipped(), 0u);
}

TEST(HeightGrid, ScaleTimesHeightRoundedOnceToFloat) {
    const auto zero = cellsOf(*gridOf({{0, -3, 0}}), 0.0f);
    EXPECT_TRUE(std::signbit(zero[0][0]));
    const float y = 0.1f, scale = 3.0f;
    EXPECT_EQ(cellsOf(*gridOf({{0, y, 0}}), scale)[0][0], double{scale * y});
    EXPECT_TRUE(std::isinf(cellsOf(*gridOf({{0, 3e38f, 0}}), 10.0f)[0][0]));
}

TEST(HeightGrid, PointsThatSelectNoCellAreSkippedButCountInTheExtents) {
    // (5, 1, -1.5) selects no cell, yet makes the grid 6 rows tall, as the
    // largest truncated x does.
    const auto grid = gridOf({{-1, 1, 0}, {0, 1, -1.5}, {nan, 1, 0}, {5, 1, -1.5}, {0, nan, 0}});
    EXPECT_EQ(grid->skipped(), 5u);
    EXPECT_EQ(grid->rows(), 6);
    EXPECT_EQ(grid->cols(), 1);
}

TEST(HeightGrid, EmptyAndColumnlessGrids) {
    const auto none = gridOf({});
    EXPECT_EQ(none->rows(), 0);
    EXPECT_EQ(none->cols(), 0);
    const auto columnless = gridOf({{1, 1, -2}});
    EXPECT_EQ(columnless->rows(), 2);
    EXPECT_EQ(columnless->cols(), 0);
    EXPECT_EQ(columnless->skipped(), 1u);
}

// Far-apart points cost a tile each, and the directory grows toward every
// side without losing what the tiles hold.
TEST(HeightGrid, GrowsTowardEverySideAndKeepsTheCells) {
    gridSettings world;
    world.worldMode = true;
    std::vector<point> points;
    for (int i = 0; i < 40; ++i) {
        const double x = (i % 2 == 0 ? 1 : -1) * 97.0 * i, z = (i % 3 == 0 ? -1 : 1) * 131.0 * i;
        points.push_back({x, static_cast<float>(i), z});
    }
    const auto grid = gridOf(points, world);
    EXPECT_EQ(grid->rows(), 97 * 39 + 97 * 38 + 1);
    EXPECT_EQ(grid->cornerX(), -97.0 * 39);
    std::vector<double> row(static_cast<std::size_t>(grid->cols()));
    std::unique_ptr<bool[]> reached(new bool[row.size()]);
    for (int i = 0; i < 40; ++i) {
        const point& p = points[static_cast<std::size_t>(i)];
        grid->readRow(static_cast<std::int64_t>(p.x - grid->cornerX()), 1.0f, -1.0f, row.data(),
                      reached.get());
        const auto c = static_cast<std::size_t>(p.z - grid->cornerZ());
        EXPECT_TRUE(reached[c]) << i;
        EXPECT_EQ(row[c], i) << i;
    }
}

// Each new point lies below every earlier one on both axes, across tile
// borders of quarter cells, so the directory keeps growing toward negative
// indices; every cell must stay where it was put, and no other be reached.
TEST(HeightGrid, LatticeGrowsTowardNegativeIndicesAndKeepsTheCells) {
    gridSettings world;
    world.worldMode = true;
    world.cellX = world.cellZ = 0.25;
    std::vector<point> points;
    for (int i = 0; i < 12; ++i) {
        const int k = 70 - 23 * i;  // 70, 47, ..., -183
        points.push_back({0.25 * k, static_cast<float>(i + 1), 0.25 * k + 0.125});
    }
    const auto grid = gridOf(points, world);
    ASSERT_EQ(grid->rows(), 70 + 183 + 1);
    ASSERT_EQ(grid->cols(), 70 + 183 + 1);
    EXPECT_EQ(grid->cornerX(), -183 * 0.25);
    EXPECT_EQ(grid->cornerZ(), -183 * 0.25);
    std::vector<double> row(static_cast<std::size_t>(grid->cols()));
    std::unique_ptr<bool[]> reached(new bool[row.size()]);
    for (std::int64_t r = 0; r < grid->rows(); ++r) {
        grid->readRow(r, 1.0f, -1.0f, row.data(), reached.get());
        const std::int64_t k = r - 183;
        const bool onPoint = (70 - k) % 23 == 0;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const bool expected = onPoint && static_cast<std::int64_t>(c) == r;
            ASSERT_EQ(reached[c], expected) << r << ", " << c;
            ASSERT_EQ(row[c], expected ? (70 - k) / 23 + 1 : -1) << r << ", " << c;
        }
    }
}

// A float sum would lose the ones next to 2^24 and overflow at 1e38; the
// double sum does neither, and is rounded to float once.
TEST(HeightGrid, MeanSumsInDouble) {
    gridSettings mean;
    mean.combine = combineMode::mean;
    struct Case { std::vector<float> heights; float expected; };
    const Case cases[] = {
        {{16777216.0f, 1.0f, 1.0f}, 5592406.0f},
        {{1e38f, 1e38f, -1e38f}, static_cast<float>(double{1e38f} / 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        std::vector<point> points;
        for (const float h : c.heights) points.push_back({0, h, 0});
        EXPECT_EQ(cellsOf(*gridOf(points, mean))[0][0], double{c.expected});
    }
    // The scale multiplies the rounded mean, in float.
    EXPECT_EQ(cellsOf(*gridOf({{0, 0.1f, 0}, {0, 0.2f, 0}}, mean), 3.0f)[0][0],
              double{3.0f * static_cast<float>((double{0.1f} + double{0.2f}) / 2)});
}

// A node extent of one column: the row each x lands in, -1 outside.
TEST(HeightGrid, NodesTakeTheNearestPointHalvesGoingUp) {
    struct Case { double cell, xMin; int nodes; double x; int row; };
    const Case cases[] = {
        // A power of two: multiplied by its inverse. Nodes -1 to 1.
        {0.5, -1, 5, -1, 0},
        {0.5, -1, 5, -0.75, 1},  // a half goes to the upper node
        {0.5, -1, 5, 0.25, 3},
        {0.5, -1, 5, -1.25, 0},  // half a cell outside is kept
        {0.5, -1, 5, std::nextafter(-1.25, -2.0), -1},
        {0.5, -1, 5, 1.2499, 4},
        {0.5, -1, 5, 1.25, -1},
        {0.5, -1, 5, std::nan(""), -1},
        // Divided by: nodes 0.3 to 1. (x - xMin) / cell + 0.5, not
        // (x - (xMin - cell / 2)) / cell, which gives 5 for 0.85.
        {0.1, 0.3, 8, 0.85, 6},
        {0.1, 0.3, 8, 0.35, 0},  // 0.35 - 0.3 is below 0.05
        {0.1, 0.3, 8, 0.25, 0},
        {0.1, 0.3, 8, 0.2499999999, -1},
        {0.1, 0.3, 8, 1.0499999999, 7},
        {0.1, 0.3, 8, 1.05, -1},
        // Nor (x - xMin + cell / 2) / cell, which gives 10 and 15.
        {0.1, -0.7, 20, 0.25, 9},
        {0.1, -0.7, 20, 0.75, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cell << " " << c.x);
        gridSettings settings;
        settings.nodes = settings.hasExtent = true;
        settings.cellX = settings.cellZ = c.cell;
        settings.xMin = c.xMin;
        settings.xMax = c.xMin + (c.nodes - 1) * c.cell;
        settings.extentRows = c.nodes;
        settings.extentCols = 1;
        const auto grid = gridOf({{c.x, 5, 0}}, settings);
        EXPECT_EQ(grid->rows(), c.nodes);
        EXPECT_EQ(grid->firstSampleX(), c.xMin);
        EXPECT_EQ(grid->cornerX(), c.xMin - c.cell / 2);
        std::vector<double> column;
        for (const auto& row : cellsOf(*grid, 1.0f, -1.0f)) column.push_back(row[0]);
        std::vector<double> expected(static_cast<std::size_t>(c.nodes), -1.0);
        if (c.row >= 0) expected[static_cast<std::size_t>(c.row)] = 5;
        EXPECT_EQ(column, expected);
        EXPECT_EQ(grid->skipped(), c.row < 0 ? 1u : 0u);
    }
}

// Without an extent the nodes are k * cell, and the grid runs from the
// lowest to the highest node reached.
TEST(HeightGrid, NodesOnTheLattice) {
    gridSettings settings;
    settings.nodes = true;
    settings.cellX = settings.cellZ = 0.5;
    const auto grid = gridOf({{-0.25, 1, 0.1}, {0.25, 2, 0}, {0.74, 3, 0}, {0.75, 4, -0.2}}, settings);
    ASSERT_EQ(grid->rows(), 3);
    ASSERT_EQ(grid->cols(), 1);
    EXPECT_EQ(grid->firstSampleX(), 0.0);
    EXPECT_EQ(grid->cornerX(), -0.25);
    EXPECT_EQ(grid->firstSampleZ(), 0.0);
    const std::vector<std::vector<double>> expected = {{1}, {3}, {4}};
    EXPECT_EQ(cellsOf(*grid), expected);
    // Cells are centred on their middles.
    gridSettings cells = settings;
    cells.nodes = false;
    cells.worldMode = true;
    EXPECT_EQ(gridOf({{-0.25, 1, 0}}, cells)->firstSampleX(), -0.25);
}

// N cells span the extent, or N nodes its edges included.
TEST(SpanExtent, CellSizeFollowsFromTheCount) {
    struct Case { bool nodes; std::int32_t x, z; double cellX, cellZ; };
    const Case cases[] = {{false, 4, 3, 0.25, 1}, {true, 5, 4, 0.25, 1}, {true, 2, 2, 1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " x " << c.z << (c.nodes ? " nodes" : ""));
        gridSettings settings;
        settings.nodes = c.nodes;
        settings.xMin = -0.5;
        settings.xMax = 0.5;
        settings.zMin = 2;
        settings.zMax = 5;
        spanExtent(settings, c.x, c.z);
        EXPECT_EQ(settings.cellX, c.cellX);
        EXPECT_EQ(settings.cellZ, c.cellZ);
        EXPECT_EQ(settings.extentRows, c.x);
        EXPECT_EQ(settings.extentCols, c.z);
    }
}

// With an extent the reader's threads find the cells ahead, and only the
// heights join them in order: the same cells and counts as adding the
// points, for every combine mode, cell size and place of the extent.
TEST(HeightGrid, CellsLocatedAheadGiveTheSameGrid) {
    struct Case { double cell, xMin, zMin, rows, cols; bool nodes; };
    const Case cases[] = {
        {1.0, 0, 0, 70, 130, false},      // sides that end inside a tile
        {0.5, -20, -3.25, 64, 1, false},  // a power of two: multiplied by its inverse
        {0.3, 1e5, -1e5, 3, 200, false},  // other cells are divided by
        {1.0, 0, 0, 70, 130, true},
        {0.5, -20, -3.25, 65, 2, true},
        {0.3, 1e5, -1e5, 4, 201, true},
        {0.1, 0.3, -0.7, 8, 70, true},
        {0.1, -0.7, 0.3, 70, 8, true},
    };
    const combineMode modes[] = {combineMode::last, combineMode::first, combineMode::min,
                                 combineMode::max,  combineMode::mean,  combineMode::count,
                                 combineMode::range};
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : cases) {
        gridSettings settings;
        settings.hasExtent = true;
        settings.nodes = c.nodes;
        settings.cellX = settings.cellZ = c.cell;
        settings.xMin = c.xMin;
        settings.zMin = c.zMin;
        const double spanned = c.nodes ? 1.0 : 0.0;
        settings.xMax = c.xMin + (c.rows - spanned) * c.cell;
        settings.zMax = c.zMin + (c.cols - spanned) * c.cell;
        settings.extentRows = c.rows;
        settings.extentCols = c.cols;
        settings.hasSkipHeight = true;
        settings.skipHeight = -9999.0f;
        // Points spread over the extent and a cell past each side, with the
        // edges and half a cell past them, NaN and infinite coordinates,
        // holes and repeated cells.
        std::vector<double> xs, zs;
        std::vector<float> heights;
        std::uint32_t seed = 7;
        const auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
        for (int i = 0; i < 3000; ++i) {
            const double u = static_cast<double>(next() % 10000) / 9999.0;
            const double v = static_cast<double>(next() % 10000) / 9999.0;
            xs.push_back(settings.xMin - c.cell + u * (c.rows + 2) * c.cell);
            zs.push_back(settings.zMin - c.cell + v * (c.cols + 2) * c.cell);
            heights.push_back(static_cast<float>(next() % 2001) / 8.0f - 100.0f);
        }
        const double edges[][2] = {{settings.xMin, settings.zMin},
                                   {std::nextafter(settings.xMax, 0.0), settings.zMin},
                                   {settings.xMax, settings.zMin},
                                   {settings.xMin, std::nextafter(settings.zMax, -inf)},
                                   {std::nan(""), settings.zMin},
                                   {settings.xMin, inf},
                                   {-inf, settings.zMin},
                                   {settings.xMin - c.cell / 2, settings.zMax + c.cell / 2},
                                   {settings.xMax + c.cell / 2, settings.zMin - c.cell / 2},
                                   {std::nextafter(settings.xMin - c.cell / 2, -inf),
                                    std::nextafter(settings.zMax + c.cell / 2, -inf)},
                                   {std::nextafter(settings.xMax + c.cell / 2, -inf),
                                    std::nextafter(settings.zMin - c.cell / 2, -inf)},
                                   {settings.xMin + c.cell / 2, settings.zMin + c.cell * 1.5},
                                   {settings.xMin + c.cell, settings.zMin - c.cell / 2}};
        // Each edge eight times running, so that the wide kernels see it
        // in every batching.
        for (const auto& e : edges) {
            for (int copy = 0; copy < 8; ++copy) {
                xs.push_back(e[0]);
                zs.push_back(e[1]);
                heights.push_back(5.0f + static_cast<float>(copy));
            }
        }
        // Halves between cells as an export rounds them, to six decimals.
        const auto exported = [](double v) { return std::round(v * 1e6) / 1e6; };
        for (int k = 0; k <= static_cast<int>(std::max(c.rows, c.cols)); ++k) {
            xs.insert(xs.end(), {exported(settings.xMin + (k + 0.5) * c.cell), settings.xMin});
            zs.insert(zs.end(), {settings.zMin, exported(settings.zMin + (k + 0.5) * c.cell)});
            heights.insert(heights.end(), 2, static_cast<float>(k));
        }
        heights[10] = nan;
        heights[11] = -9999.0f;
        xs[12] = xs[13];
        zs[12] = zs[13];
        // Every set locates the cells the one-by-one adding finds.
        forEachInstructionSet([&] {
            for (const combineMode mode : modes) {
                SCOPED_TRACE(testing::Message() << "cell " << c.cell << (c.nodes ? " nodes" : "")
                                                << " mode " << static_cast<int>(mode));
                settings.combine = mode;
                heightGrid added(settings), located(settings);
                ASSERT_TRUE(located.locatesAhead());
                const std::size_t n = xs.size(), half = n / 2;
                added.add(xs.data(), heights.data(), zs.data(), n);
                // Batches of every size up to 9: each point is located on its
                // own as well as with others.
                std::vector<std::uint32_t> cells(n);
                for (std::size_t at = 0, size = 1; at < n; at += size, size = size % 9 + 1) {
                    const std::size_t k = std::min(size, n - at);
                    located.locate(xs.data() + at, heights.data() + at, zs.data() + at, k,
                                   cells.data() + at);
                }
                located.addLocated(cells.data(), heights.data(), half);
                located.addLocated(cells.data() + half, heights.data() + half, n - half);
                EXPECT_EQ(cellsOf(located, 1.5f, -7.0f), cellsOf(added, 1.5f, -7.0f));
                EXPECT_EQ(located.skipped(), added.skipped());
                EXPECT_EQ(located.holes(), added.holes());
                EXPECT_EQ(located.used(), added.used());
                EXPECT_GT(added.used(), 500u);
                EXPECT_GT(added.skipped() - added.holes(), 100u);
            }
        });
    }
    EXPECT_FALSE(heightGrid(gridSettings{}).locatesAhead());
}

TEST(HeightGrid, PastTheLimitsOnlyTheExtentsAreKept) {
    const auto grid = gridOf({{0, 1, 0}, {3e9, 1, 0}, {2, 1, 7}});
    EXPECT_FALSE(grid->fits());
    EXPECT_EQ(grid->rowsNeeded(), 3e9 + 1);
    EXPECT_EQ(grid->colsNeeded(), 8);
}

}  // namespace
