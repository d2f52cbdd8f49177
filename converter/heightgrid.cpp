/*
 * Builds a dense grid of heights from a list of points: a point's x picks the row, its z picks the
 * column, and scale times its y is stored in that cell. truncatedMax and maxCoordinate give the
 * largest whole coordinate on an axis. gridFits checks a size in double, where rows * cols cannot
 * overflow. buildHeightGrid is emptyHeightGrid followed by placeHeights, and placeHeights takes
 * its extent from the grid it is given.
 */
#include "converter/heightgrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

double truncatedMax(int axis, const std::vector<pvector>& points) {
    double m = -1.0;
    for (const pvector& p : points) {
        const float component = p[axis];
        // m is compared with the untruncated value: for 3.7, then 5.2, then -2, m goes from -1 to
        // 3 to 5 and stays at 5; a NaN fails the comparison and is passed over.
        if (m < component) m = std::trunc(component);
    }
    return m;
}

std::int32_t maxCoordinate(int axis, const std::vector<pvector>& points) {
    const double m = truncatedMax(axis, points);
    constexpr double largest = std::numeric_limits<std::int32_t>::max();
    // m is never below -1, so only the upper end needs saturating; a value such as 3e9 gives
    // INT32_MAX rather than an out-of-range conversion.
    return m >= largest ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(m);
}

bool gridFits(double rows, double cols) {
    return rows <= static_cast<double>(maxGridSide) && cols <= static_cast<double>(maxGridSide) &&
           rows * cols <= static_cast<double>(maxGridCells);
}

namespace {

// Index of the cell that coordinate selects along an extent of `size`, or -1
// when it selects none. Compares before converting, so no value overflows.
std::int32_t cellIndex(float coordinate, std::int32_t size) {
    // Anything in (-1, 0) truncates to 0, so -0.5 selects cell 0 while -1 selects none; NaN fails
    // both comparisons.
    if (!(coordinate > -1.0f) || !(coordinate < 2147483648.0f)) return -1;
    const auto index = static_cast<std::int32_t>(coordinate);
    return index < size ? index : -1;
}

}  // namespace

std::vector<std::vector<float>> emptyHeightGrid(std::int32_t rows, std::int32_t cols) {
    std::vector<std::vector<float>> heightGrid(static_cast<std::size_t>(std::max(rows, 0)));
    for (std::vector<float>& row : heightGrid) {
        row.assign(static_cast<std::size_t>(std::max(cols, 0)), 0.0f);
    }
    return heightGrid;
}

std::vector<std::vector<float>> buildHeightGrid(std::int32_t rows, std::int32_t cols,
                                                const std::vector<pvector>& points,
                                                float scale, std::size_t& skipped) {
    std::vector<std::vector<float>> heightGrid = emptyHeightGrid(rows, cols);
    placeHeights(heightGrid, points, scale, skipped);
    return heightGrid;
}

void placeHeights(std::vector<std::vector<float>>& heightGrid, const std::vector<pvector>& points,
                  float scale, std::size_t& skipped) {
    const auto rows = static_cast<std::int32_t>(heightGrid.size());
    // Every row is taken to be as wide as row 0, which is how emptyHeightGrid builds them.
    const auto cols = static_cast<std::int32_t>(heightGrid.empty() ? 0 : heightGrid[0].size());
    skipped = 0;
    for (const pvector& p : points) {
        const std::int32_t r = cellIndex(p[0], rows);
        const std::int32_t c = cellIndex(p[2], cols);
        if (r < 0 || c < 0) {
            ++skipped;
            continue;
        }
        heightGrid[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = scale * p[1];
    }
}
