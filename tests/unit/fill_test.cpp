/*
 * Checks how `fillGrid` fills the cells of a `heightGrid` that no point reached, by comparing it
 * with brute-force oracles that work on a plain `model`. `gridOf` turns a model into a grid with
 * one point at the centre of each reached cell, and `cellsOf` reads the grid back, with NaN for
 * unreached cells. Each oracle is given the distance that `fillDistance` resolves for the same
 * settings, so both sides bound the fill alike. `checkAgainstOracle` compares the cells and also
 * the reached, filled and empty counts kept by the fill result and by the grid.
 */
#include "converter/grid/fill.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/instructionsets.h"

namespace {

// Serves as the oracles' starting best distance and, in `oracleCase`, as the mark for "no distance
// given".
constexpr double infinity = std::numeric_limits<double>::infinity();

// A grid of rows x cols cells of sideX x sideZ from 0, 0; `height` gives each
// cell's height, NaN for a cell no point reaches.
struct model {
    std::int64_t rows, cols;
    double sideX, sideZ;
    std::vector<double> height;  // row-major

    // Row-major index `r * cols + c` with no bounds check, so callers keep `r` and `c` inside the
    // grid.
    double at(std::int64_t r, std::int64_t c) const {
        return height[static_cast<std::size_t>(r * cols + c)];
    }
};

// The extent is exactly rows by cols cells, so the point at `(r + 0.5) * sideX, (c + 0.5) * sideZ`
// lands in cell r, c. NaN cells add no point and stay unreached.
std::unique_ptr<heightGrid> gridOf(const model& m, combineMode combine = combineMode::last) {
    gridSettings settings;
    settings.worldMode = settings.hasExtent = true;
    settings.cellX = m.sideX;
    settings.cellZ = m.sideZ;
    // x runs along rows and z along columns.
    settings.xMax = static_cast<double>(m.rows) * m.sideX;
    settings.zMax = static_cast<double>(m.cols) * m.sideZ;
    settings.extentRows = static_cast<double>(m.rows);
    settings.extentCols = static_cast<double>(m.cols);
    settings.combine = combine;
    auto grid = std::make_unique<heightGrid>(settings);
    std::vector<double> xs, zs;
    std::vector<float> ys;
    for (std::int64_t r = 0; r < m.rows; ++r) {
        for (std::int64_t c = 0; c < m.cols; ++c) {
            if (std::isnan(m.at(r, c))) continue;
            xs.push_back((static_cast<double>(r) + 0.5) * m.sideX);
            zs.push_back((static_cast<double>(c) + 0.5) * m.sideZ);
            // Heights are narrowed to float, since `add` takes float heights.
            ys.push_back(static_cast<float>(m.at(r, c)));
        }
    }
    grid->add(xs.data(), ys.data(), zs.data(), xs.size());
    return grid;
}

// The grid's cells, unscaled, NaN where unreached.
std::vector<double> cellsOf(const heightGrid& grid) {
    std::vector<double> cells;
    std::vector<double> values(static_cast<std::size_t>(grid.cols()));
    // One flag per column, reused for every row. A `bool[]` is used because `std::vector<bool>`
    // has no `bool*` to hand to `readRow`.
    std::unique_ptr<bool[]> reached(new bool[values.size()]);
    for (std::int64_t r = 0; r < grid.rows(); ++r) {
        grid.readRow(r, 1.0f, 0.0f, values.data(), reached.get());
        for (std::size_t c = 0; c < values.size(); ++c) {
            cells.push_back(reached[c] ? values[c] : std::nan(""));
        }
    }
    return cells;
}

// A smooth terrain with a rectangular valley cut out, a round pit, a
// cut-off corner and scattered missing cells; when sparse, only one cell in
// about 23 is left; when scattered, only the scattered cells are missing.
model terrain(std::int64_t rows, std::int64_t cols, double sideX, double sideZ,
              bool sparse = false, bool scatteredOnly = false) {
    model m{rows, cols, sideX, sideZ, {}};
    std::uint32_t seed = 12345;
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t c = 0; c < cols; ++c) {
            const double x = static_cast<double>(r) * sideX, z = static_cast<double>(c) * sideZ;
            // The height is rounded through float here, so the model holds exactly what the grid
            // stores and reached cells compare exactly.
            double h = static_cast<float>(480.0 + 12.0 * std::sin(0.4 * x) * std::cos(0.25 * z) +
                                          0.8 * x - 0.3 * z);
            // A fixed linear congruential sequence, so every call with the same sizes gives the
            // same terrain. The seed advances for every cell, so the scattered pattern does not
            // depend on `sparse` or `scatteredOnly`.
            seed = seed * 1103515245u + 12345u;
            // When sparse, about 22 cells in 23 are dropped; otherwise about 1 in 5 is dropped.
            const bool scattered = sparse ? (seed >> 16) % 23 != 0 : (seed >> 16) % 5 == 0;
            const bool valley = r >= 4 && r < 11 && c >= 6 && c < 19;
            const double pr = static_cast<double>(r - 17), pc = static_cast<double>(c - 9);
            // The pit holds the cells whose squared offset from row 17, column 9 is below 10. For
            // example, offset (3, 0) gives 9 and is in the pit, while (3, 1) gives 10 and is not.
            const bool pit = pr * pr + pc * pc < 10.0;
            // In the default 26 x 31 grid, this empties the cells with r + c from 49 to 55.
            const bool corner = r + c > rows + cols - 9;
            if (scattered || (!scatteredOnly && (valley || pit || corner))) h = std::nan("");
            m.height.push_back(h);
        }
    }
    return m;
}

// The squared world distance for an offset of dr rows (each sideX apart) and dc columns (each
// sideZ apart). With sides 0.5 x 1.5, the offsets (3, 0) and (0, 1) both give 2.25, which is an
// exact tie.
double distance2(const model& m, std::int64_t dr, std::int64_t dc) {
    const double a = static_cast<double>(dr) * m.sideX, b = static_cast<double>(dc) * m.sideZ;
    return a * a + b * b;
}

// Brute force: every reached cell looked at for every unreached one.
std::vector<double> nearestOracle(const model& m, double distance) {
    std::vector<double> out = m.height;
    for (std::int64_t r = 0; r < m.rows; ++r) {
        for (std::int64_t c = 0; c < m.cols; ++c) {
            if (!std::isnan(m.at(r, c))) continue;
            double best = infinity, value = std::nan("");
            for (std::int64_t sr = 0; sr < m.rows; ++sr) {
                for (std::int64_t sc = 0; sc < m.cols; ++sc) {
                    if (std::isnan(m.at(sr, sc))) continue;
                    const double d2 = distance2(m, sr - r, sc - c);
                    if (d2 < best) {
                        best = d2;
                        value = m.at(sr, sc);
                    }
                }
            }
            if (best <= distance * distance) out[static_cast<std::size_t>(r * m.cols + c)] = value;
        }
    }
    return out;
}

// Inverse-square-distance weights over the reached cells within `distance`, with the bound
// inclusive. A cell with no such cell stays NaN, and the mean is rounded to float as the grid
// stores it.
std::vector<double> idwOracle(const model& m, double distance) {
    std::vector<double> out = m.height;
    for (std::int64_t r = 0; r < m.rows; ++r) {
        for (std::int64_t c = 0; c < m.cols; ++c) {
            if (!std::isnan(m.at(r, c))) continue;
            double sum = 0.0, weights = 0.0;
            for (std::int64_t sr = 0; sr < m.rows; ++sr) {
                for (std::int64_t sc = 0; sc < m.cols; ++sc) {
                    if (std::isnan(m.at(sr, sc))) continue;
                    const double d2 = distance2(m, sr - r, sc - c);
                    if (d2 > distance * distance) continue;
                    sum += 1.0 / d2 * m.at(sr, sc);
                    weights += 1.0 / d2;
                }
            }
            if (weights > 0.0) {
                out[static_cast<std::size_t>(r * m.cols + c)] = static_cast<float>(sum / weights);
            }
        }
    }
    return out;
}

// Plain Gauss-Seidel over the cells within `distance` of a reached cell,
// until no cell moves by more than 1e-13 of the range.
std::vector<double> harmonicOracle(const model& m, double distance) {
    // `near` decides which cells are solved at all: those within the distance of a reached cell.
    // Its nearest values are also the starting guess; cells beyond the distance stay NaN.
    const std::vector<double> near = nearestOracle(m, distance);
    std::vector<double> x = near;
    double low = infinity, high = -infinity;
    for (const double v : m.height) {
        if (std::isnan(v)) continue;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    // Neighbours are weighted by 1 over the squared side. With sides 0.5 x 1.5 this gives 4
    // against about 0.44, or 9 : 1.
    const double wx = 1.0 / (m.sideX * m.sideX), wz = 1.0 / (m.sideZ * m.sideZ);
    const auto at = [&](std::int64_t r, std::int64_t c) {
        return static_cast<std::size_t>(r * m.cols + c);
    };
    for (double moved = infinity; moved > 1e-13 * (high - low);) {
        moved = 0.0;
        for (std::int64_t r = 0; r < m.rows; ++r) {
            for (std::int64_t c = 0; c < m.cols; ++c) {
                if (!std::isnan(m.at(r, c)) || std::isnan(near[at(r, c)])) continue;
                double sum = 0.0, weights = 0.0;
                // Neighbours off the grid or still NaN (beyond the distance) are left out. Reached
                // neighbours act as fixed values. Values updated earlier in the same sweep are
                // used at once, which makes this Gauss-Seidel rather than Jacobi.
                const auto take = [&](std::int64_t nr, std::int64_t nc, double w) {
                    if (nr < 0 || nr >= m.rows || nc < 0 || nc >= m.cols) return;
                    if (std::isnan(x[at(nr, nc)])) return;
                    sum += w * x[at(nr, nc)];
                    weights += w;
                };
                take(r - 1, c, wx);
                take(r + 1, c, wx);
                take(r, c - 1, wz);
                take(r, c + 1, wz);
                const double next = sum / weights;
                moved = std::max(moved, std::fabs(next - x[at(r, c)]));
                x[at(r, c)] = next;
            }
        }
    }
    // Solved cells are rounded to float as the grid stores them; reached cells are left untouched.
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::isnan(m.height[i]) && !std::isnan(x[i])) x[i] = static_cast<float>(x[i]);
    }
    return x;
}

std::uint64_t countReached(const std::vector<double>& cells) {
    std::uint64_t n = 0;
    for (const double v : cells) n += std::isnan(v) ? 0 : 1;
    return n;
}

// Compares cell for cell, exactly unless a tolerance is given: both sides
// decide the same roundings.
void expectCells(const std::vector<double>& got, const std::vector<double>& expected,
                 std::int64_t cols, double tolerance = 0.0) {
    // The sizes must match before the loop indexes both vectors.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Turns the flat index back into a row and column for the failure message.
        SCOPED_TRACE(testing::Message() << "row " << i / static_cast<std::size_t>(cols) << " col "
                                        << i % static_cast<std::size_t>(cols));
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << got[i];
        } else if (tolerance > 0.0) {
            EXPECT_NEAR(got[i], expected[i], tolerance);
        } else {
            EXPECT_EQ(got[i], expected[i]);
        }
    }
}

struct oracleCase {
    const char* name;
    fillMethod method;
    double sideX, sideZ;
    double distance;  // infinity for the default
    combineMode combine;
    bool sparse = false;
    std::int64_t rows = 26, cols = 31;
    // Rows 64 to 127 left empty, so that the grid's store has no tile there
    // until the fill makes one.
    bool emptyTileRow = false;
    // Only scattered cells missing, each with a reached cell a few cells away.
    bool scatteredOnly = false;
};

void checkAgainstOracle(const oracleCase& c) {
    SCOPED_TRACE(c.name);
    model m = terrain(c.rows, c.cols, c.sideX, c.sideZ, c.sparse, c.scatteredOnly);
    if (c.emptyTileRow) {
        // With 140 rows, this empties rows 64 to 127 completely.
        std::fill(m.height.begin() + 64 * c.cols, m.height.begin() + 128 * c.cols, std::nan(""));
    }
    const auto grid = gridOf(m, c.combine);
    // Three threads, so that idw's bands of rows meet inside the grid.
    fillSettings fill{c.method, {}, 3};
    // The distance is left unset unless the case gives one, so the fill's own default is tested.
    // `fillDistance` then yields the value the oracle must use.
    if (c.distance != infinity) fill.distance = c.distance;
    const double distance = fillDistance(fill, grid->settings());
    const std::vector<double> expected =
        c.method == fillMethod::nearest ? nearestOracle(m, distance)
        : c.method == fillMethod::idw   ? idwOracle(m, distance)
                                        : harmonicOracle(m, distance);
    const fillResult result = fillGrid(*grid, fill);
    double low = infinity, high = -infinity;
    for (const double v : m.height) {
        if (!std::isnan(v)) low = std::min(low, v), high = std::max(high, v);
    }
    expectCells(cellsOf(*grid), expected, m.cols,
                c.method == fillMethod::harmonic ? 1e-4 * (high - low) : 0.0);
    const std::uint64_t reached = countReached(m.height);
    EXPECT_EQ(result.reached, reached);
    // The filled cells are those the oracle gives a value, less those already reached. Every
    // remaining cell must be counted as empty.
    EXPECT_EQ(result.filled, countReached(expected) - reached);
    EXPECT_EQ(grid->cellsReached(), reached);
    EXPECT_EQ(grid->cellsFilled(), result.filled);
    EXPECT_EQ(grid->cellsEmpty(), m.height.size() - countReached(expected));
}

TEST(Fill, NearestMatchesBruteForce) {
    // Cells of 0.5 x 1.5 make many exact ties; 0.3 x 0.7 round every distance.
    const oracleCase cases[] = {
        {"exact sides", fillMethod::nearest, 0.5, 1.5, infinity, combineMode::last},
        {"rounded sides", fillMethod::nearest, 0.3, 0.7, infinity, combineMode::last},
        {"square cells", fillMethod::nearest, 1.0, 1.0, infinity, combineMode::mean},
        {"tall cells", fillMethod::nearest, 4.0, 0.25, infinity, combineMode::last},
        {"within 2.2", fillMethod::nearest, 0.5, 1.5, 2.2, combineMode::last},
        {"within 0", fillMethod::nearest, 0.5, 1.5, 0.0, combineMode::last},
        {"sparse, exact sides", fillMethod::nearest, 0.5, 1.5, infinity, combineMode::last,
         true},
        {"sparse, square cells", fillMethod::nearest, 1.0, 1.0, infinity, combineMode::last,
         true},
        {"sparse, rounded sides", fillMethod::nearest, 0.3, 0.7, 5.0, combineMode::last, true},
        {"a row of tiles without points", fillMethod::nearest, 1.0, 1.0, infinity,
         combineMode::last, false, 140, 40, true},
        {"within 3 of a row of tiles without points", fillMethod::nearest, 1.0, 1.0, 3.0,
         combineMode::last, false, 140, 40, true},
        // Every empty cell has a reached one close by, found by looking round.
        {"scattered, exact sides", fillMethod::nearest, 0.5, 1.5, infinity, combineMode::last,
         false, 26, 31, false, true},
        {"scattered, square cells", fillMethod::nearest, 1.0, 1.0, infinity, combineMode::last,
         false, 26, 31, false, true},
        {"scattered, rounded sides", fillMethod::nearest, 0.3, 0.7, 0.5, combineMode::last,
         false, 26, 31, false, true},
        {"scattered, tall cells", fillMethod::nearest, 4.0, 0.25, infinity, combineMode::last,
         false, 26, 31, false, true},
    };
    // Each case builds its own model and grid, so the cases are independent.
    for (const oracleCase& c : cases) checkAgainstOracle(c);
}

TEST(Fill, IdwMatchesBruteForce) {
    const oracleCase cases[] = {
        {"default distance", fillMethod::idw, 0.5, 1.5, infinity, combineMode::last},
        {"rounded sides", fillMethod::idw, 0.3, 0.7, infinity, combineMode::mean},
        {"within 1.6", fillMethod::idw, 0.5, 1.5, 1.6, combineMode::last},
        {"whole grid", fillMethod::idw, 1.0, 1.0, 64.0, combineMode::last},
        {"sparse", fillMethod::idw, 0.5, 1.5, 6.0, combineMode::last, true},
        {"a row of tiles without points", fillMethod::idw, 1.0, 1.0, infinity,
         combineMode::last, false, 140, 40, true},
    };
    // Every case is rerun under each instruction set the machine supports, and each run is held to
    // the same oracle.
    forEachInstructionSet([&] {
        for (const oracleCase& c : cases) checkAgainstOracle(c);
    });
}

TEST(Fill, HarmonicMatchesGaussSeidel) {
    const oracleCase cases[] = {
        {"exact sides", fillMethod::harmonic, 0.5, 1.5, infinity, combineMode::last},
        {"rounded sides", fillMethod::harmonic, 0.3, 0.7, 2.2, combineMode::mean},
        {"sparse, square cells", fillMethod::harmonic, 1.0, 1.0, infinity, combineMode::last,
         true},
        {"sparse, within 3", fillMethod::harmonic, 0.5, 1.5, 3.0, combineMode::last, true},
        // Regions round enough to be solved by multigrid rather than factored.
        {"sparse, large", fillMethod::harmonic, 0.5, 1.5, infinity, combineMode::last, true, 70,
         61},
        {"large, within 4", fillMethod::harmonic, 1.0, 1.0, 4.0, combineMode::last, true, 64,
         64},
        {"a row of tiles without points", fillMethod::harmonic, 1.0, 1.0, infinity,
         combineMode::last, false, 140, 40, true},
    };
    for (const oracleCase& c : cases) checkAgainstOracle(c);
}

// Takes the cells row-major; the row count is the number of cells divided by `cols`.
model gridFromRows(std::int64_t cols, double sideX, double sideZ, std::vector<double> cells) {
    return model{static_cast<std::int64_t>(cells.size()) / cols, cols, sideX, sideZ,
                 std::move(cells)};
}

// Trace of "four around": cell 0, 0 is 1 away from both the 1 at 0, 1 and the 2 at 1, 0, and 0, 1
// comes first in the scan, so it gets 1. In "weighted", rows are 2 apart, so the centre is 1 from
// the 2 at 1, 0 but 2 from the 1 at 0, 1, and it takes 2.
TEST(Fill, NearestTakesTheLowestRowThenColumnOfEquals) {
    const double n = std::nan("");
    struct Case {
        const char* name;
        model m;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"four around",
         gridFromRows(3, 1, 1, {n, 1, n, 2, n, 3, n, 4, n}),
         {1, 1, 1, 2, 1, 3, 2, 4, 3}},
        {"two in a row", gridFromRows(3, 1, 1, {5, n, 7}), {5, 5, 7}},
        // Rows twice as far apart: the nearer column wins over the lower row.
        {"weighted", gridFromRows(3, 2, 1, {n, 1, n, 2, n, 3, n, 4, n}),
         {1, 1, 1, 2, 2, 3, 4, 4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto grid = gridOf(c.m);
        // No distance is given, so nearest reaches without bound.
        fillGrid(*grid, {fillMethod::nearest, {}});
        expectCells(cellsOf(*grid), c.expected, c.m.cols);
    }
}

// Cells beyond the distance are no neighbours: each reached end fills its
// own side, and the middle stays empty.
TEST(Fill, HarmonicStopsAtTheDistance) {
    const double n = std::nan("");
    // A single row of 7 cells with distance 2. Cells 1 and 2 lie within 2 of the 1, and cells 4
    // and 5 within 2 of the 9. Cell 3 is 3 from each, so it stays NaN. Each filled pair has only
    // its reached end as a fixed neighbour, so both cells solve to that end's value.
    const auto grid = gridOf(gridFromRows(7, 1, 1, {1, n, n, n, n, n, 9}));
    EXPECT_EQ(fillGrid(*grid, {fillMethod::harmonic, 2.0}).filled, 4u);
    expectCells(cellsOf(*grid), {1, 1, 1, n, 9, 9, 9}, 7, 1e-6);
}

TEST(Fill, NoReachedCellLeavesTheGridEmpty) {
    const double n = std::nan("");
    for (const fillMethod method : {fillMethod::nearest, fillMethod::idw, fillMethod::harmonic}) {
        SCOPED_TRACE(fillMethodName(method));
        // All four cells are NaN, so no method has anything to fill from.
        const auto grid = gridOf(gridFromRows(2, 1, 1, {n, n, n, n}));
        const fillResult result = fillGrid(*grid, {method, {}});
        EXPECT_EQ(result.reached, 0u);
        EXPECT_EQ(result.filled, 0u);
        EXPECT_EQ(grid->cellsEmpty(), 4u);
        expectCells(cellsOf(*grid), {n, n, n, n}, 2);
    }
}

TEST(Fill, NothingToFillLeavesTheGridAsItWas) {
    // -0.0 checks that the sign of a zero survives. 1e30f is exact in a float, so it survives the
    // narrowing in `gridOf` unchanged.
    const std::vector<double> cells = {-0.0, 2.5, double{1e30f}, -7};
    for (const fillMethod method : {fillMethod::nearest, fillMethod::idw, fillMethod::harmonic}) {
        SCOPED_TRACE(fillMethodName(method));
        const auto grid = gridOf(gridFromRows(2, 1, 1, cells));
        EXPECT_EQ(fillGrid(*grid, {method, {}}).filled, 0u);
        const std::vector<double> got = cellsOf(*grid);
        expectCells(got, cells, 2);
        EXPECT_TRUE(std::signbit(got[0]));
    }
}

// With sides 0.5 and 2, the larger side is 2, and ten of them give 20. Nearest has no default
// bound, and a given distance is kept as is. Without world mode the default is 10.
TEST(Fill, IdwDefaultReachIsTenCellsOfTheLargerSide) {
    gridSettings settings;
    settings.worldMode = true;
    settings.cellX = 0.5;
    settings.cellZ = 2;
    EXPECT_EQ(fillDistance({fillMethod::idw, {}}, settings), 20.0);
    EXPECT_EQ(fillDistance({fillMethod::nearest, {}}, settings), infinity);
    EXPECT_EQ(fillDistance({fillMethod::idw, 3.0}, settings), 3.0);
    settings.worldMode = false;
    EXPECT_EQ(fillDistance({fillMethod::idw, {}}, settings), 10.0);
}

}  // namespace
