#pragma once

// The cells of points in a fixed extent, one point at a time: the portable
// kernel, and the tail of the wider ones. Internal linkage, as under scan/.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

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
template <bool exact, bool nodes>
void locateEach(const extentCells& extent, const double* first, const float* height,
                const double* second, std::size_t from, std::size_t count,
                std::uint32_t* cells) {
    const double xMin = extent.xMin, xMax = extent.xMax, zMin = extent.zMin, zMax = extent.zMax;
    const double lastRow = extent.lastRow, lastCol = extent.lastCol;
    const double rows = lastRow + 1.0, cols = lastCol + 1.0;
    const bool skips = extent.hasSkipHeight;
    const float skipped = extent.skipHeight;
    const std::uint32_t tileColumns = extent.tileColumns;
    constexpr int tileShift = cellTileShift;
    constexpr std::uint32_t side = std::uint32_t{1} << tileShift;
    for (std::size_t i = from; i < count; ++i) {
        const double x = first[i], z = second[i];
        const float h = height[i];
        bool inside = false;
        double kx = 0.0, kz = 0.0;
        if constexpr (nodes) {
            // Node k takes k - 1/2 <= (x - xMin) / cellX < k + 1/2.
            kx = cellsIn<exact>(x - xMin, extent.cellX, extent.inverseX) + 0.5;
            kz = cellsIn<exact>(z - zMin, extent.cellZ, extent.inverseZ) + 0.5;
            inside = (kx >= 0.0) & (kx < rows) & (kz >= 0.0) & (kz < cols);
        } else {
            inside = (x >= xMin) & (x < xMax) & (z >= zMin) & (z < zMax);
            // Rounding can put a point just inside the far edge one cell past it.
            kx = std::min(cellsIn<exact>(x - xMin, extent.cellX, extent.inverseX), lastRow);
            kz = std::min(cellsIn<exact>(z - zMin, extent.cellZ, extent.inverseZ), lastCol);
        }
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

// Calls locate(exact, nodes) with the two as std::bool_constant, as the
// extent asks.
template <class body>
void byLocating(const extentCells& extent, body&& locate) {
    const bool exact = extent.inverseX != 0.0 && extent.inverseZ != 0.0;
    if (extent.nodes) {
        if (exact) return locate(std::true_type{}, std::true_type{});
        return locate(std::false_type{}, std::true_type{});
    }
    if (exact) return locate(std::true_type{}, std::false_type{});
    locate(std::false_type{}, std::false_type{});
}

}  // namespace
