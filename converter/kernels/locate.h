#pragma once

// The cells of points in a fixed extent, one point at a time: the portable
// kernel, and the tail of the wider ones. Internal linkage, as under scan/.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "converter/kernels/kernels.h"

namespace {

template <bool exact>
[[gnu::always_inline]] inline double cellsIn(double v, double cell, double inverse) {
    if constexpr (exact) {
        return v * inverse;
    } else {
        return v / cell;
    }
}

// The same cells as the grid's own locating, without a branch: the points
// of a batch are converted in a stream.
template <bool exact>
void locateEach(const extentCells& extent, const double* first, const float* height,
                const double* second, std::size_t from, std::size_t count,
                std::uint32_t* cells) {
    const double xMin = extent.xMin, xMax = extent.xMax, zMin = extent.zMin, zMax = extent.zMax;
    const double lastRow = extent.lastRow, lastCol = extent.lastCol;
    const bool skips = extent.hasSkipHeight;
    const float skipped = extent.skipHeight;
    const std::uint32_t tileColumns = extent.tileColumns;
    constexpr int tileShift = cellTileShift;
    constexpr std::uint32_t side = std::uint32_t{1} << tileShift;
    for (std::size_t i = from; i < count; ++i) {
        const double x = first[i], z = second[i];
        const float h = height[i];
        const bool inside = (x >= xMin) & (x < xMax) & (z >= zMin) & (z < zMax);
        // Rounding can put a point just inside the far edge one cell past it.
        const double kx = std::min(cellsIn<exact>(x - xMin, extent.cellX, extent.inverseX), lastRow);
        const double kz = std::min(cellsIn<exact>(z - zMin, extent.cellZ, extent.inverseZ), lastCol);
        // Outside the extent the quotients may be anything, NaN too.
        const auto r = static_cast<std::uint32_t>(inside ? kx : 0.0);
        const auto c = static_cast<std::uint32_t>(inside ? kz : 0.0);
        const std::uint32_t code =
            ((r >> tileShift) * tileColumns + (c >> tileShift)) << (2 * tileShift) |
            (r & (side - 1)) << tileShift | (c & (side - 1));
        const bool hole = std::isnan(h) | (skips & (h == skipped));
        cells[i] = hole ? holeCode : inside ? code : outsideCode;
    }
}

}  // namespace
