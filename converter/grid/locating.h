#pragma once

// Which cell a point selects, as heightGrid::add finds it point by point;
// for the grid's own sources.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "converter/grid/heightgrid.h"

namespace {

// 1 / v when v is a power of two whose inverse is a normal double, so that
// multiplying by it is dividing by v, exactly as rounded; else 0.
inline double exactInverse(double v) {
    int exponent = 0;
    if (!(v > 0.0) || std::frexp(v, &exponent) != 0.5) return 0.0;
    const double inverse = 1.0 / v;
    return std::isnormal(inverse) ? inverse : 0.0;
}

// v / cell, by the exact inverse when there is one.
inline double inCells(double v, double cell, double inverse) {
    return inverse != 0.0 ? v * inverse : v / cell;
}

// std::floor without the library call that x86-64's base instruction set
// needs for it.
inline double floorOf(double v) {
    if (!(std::fabs(v) < 4.0e18)) return std::floor(v);
    const auto t = static_cast<double>(static_cast<std::int64_t>(v));
    return t > v ? t - 1.0 : t;
}

// The index of the cell a coordinate q cells from the origin is in; with
// nodes, of the nearest node, halves going up.
template <bool nodes>
inline double onLattice(double q) {
    if constexpr (nodes) {
        return floorOf(q + 0.5);
    } else {
        return floorOf(q);
    }
}

}  // namespace

[[gnu::always_inline]] inline bool heightGrid::locateTruncated(double x, double z, std::int64_t& r,
                                                              std::int64_t& c) {
    // The extents count every coordinate above -1, even of a point whose
    // other coordinate selects no cell, as the grid's size is found.
    const bool inX = x > -1.0, inZ = z > -1.0;
    if (inX && (highX < 0.0 || x >= highX + 1.0)) {
        highX = std::trunc(x);
        checkLimits();
    }
    if (inZ && (highZ < 0.0 || z >= highZ + 1.0)) {
        highZ = std::trunc(z);
        checkLimits();
    }
    if (!inX || !inZ) return false;
    // Past the limits the cells are gone and these are never used.
    r = static_cast<std::int64_t>(std::min(x, 4.0e18));
    c = static_cast<std::int64_t>(std::min(z, 4.0e18));
    return true;
}

template <bool nodes>
[[gnu::always_inline]] inline bool heightGrid::locateInExtent(double x, double z, std::int64_t& r,
                                                             std::int64_t& c) const {
    if constexpr (nodes) {
        // Node k takes k - 1/2 <= (x - xMin) / cellX < k + 1/2, so the
        // nodes of the extent take half a cell past its edges too.
        const double qx = inCells(x - setup.xMin, setup.cellX, inverseCellX) + 0.5;
        const double qz = inCells(z - setup.zMin, setup.cellZ, inverseCellZ) + 0.5;
        if (!(qx >= 0.0 && qx < setup.extentRows && qz >= 0.0 && qz < setup.extentCols)) {
            return false;
        }
        r = static_cast<std::int64_t>(qx);
        c = static_cast<std::int64_t>(qz);
        return true;
    } else {
        if (!(x >= setup.xMin && x < setup.xMax && z >= setup.zMin && z < setup.zMax)) return false;
        // Rounding can put a point just inside the far edge one cell past it.
        r = static_cast<std::int64_t>(
            std::min(inCells(x - setup.xMin, setup.cellX, inverseCellX), setup.extentRows - 1));
        c = static_cast<std::int64_t>(
            std::min(inCells(z - setup.zMin, setup.cellZ, inverseCellZ), setup.extentCols - 1));
        return true;
    }
}

template <bool nodes>
[[gnu::always_inline]] inline bool heightGrid::locateOnLattice(double x, double z, std::int64_t& r,
                                                              std::int64_t& c) {
    const double kx = onLattice<nodes>(inCells(x, setup.cellX, inverseCellX));
    const double kz = onLattice<nodes>(inCells(z, setup.cellZ, inverseCellZ));
    if (std::isnan(kx) || std::isnan(kz)) return false;
    if (std::isinf(kx) || std::isinf(kz)) {
        // A cell index past every range: no grid holds it.
        anyCell = true;
        lowX = lowZ = 0.0;
        highX = highZ = std::numeric_limits<double>::infinity();
        checkLimits();
        return false;
    }
    if (!anyCell) {
        anyCell = true;
        originX = kx;
        originZ = kz;
        lowX = highX = lowZ = highZ = 0.0;
    }
    // Exact while the grid is within the limits; past them only the extents
    // matter.
    const double rx = kx - originX, rz = kz - originZ;
    if (rx < lowX || rx > highX || rz < lowZ || rz > highZ) {
        lowX = std::min(lowX, rx);
        highX = std::max(highX, rx);
        lowZ = std::min(lowZ, rz);
        highZ = std::max(highZ, rz);
        checkLimits();
    }
    if (overLimit) return false;
    r = static_cast<std::int64_t>(rx);
    c = static_cast<std::int64_t>(rz);
    return true;
}

template <heightGrid::mapping how>
[[gnu::always_inline]] inline bool heightGrid::peek(double x, double z, std::int64_t& r,
                                                   std::int64_t& c) const {
    if constexpr (how == mapping::truncated) {
        if (!(x >= 0.0 && z >= 0.0 && x < 4.0e18 && z < 4.0e18)) return false;
        r = static_cast<std::int64_t>(x);
        c = static_cast<std::int64_t>(z);
        return true;
    } else if constexpr (inExtent(how)) {
        return locateInExtent<how == mapping::nodeExtent>(x, z, r, c);
    } else {
        if (!anyCell) return false;
        constexpr bool nodes = how == mapping::nodeLattice;
        const double rx = onLattice<nodes>(inCells(x, setup.cellX, inverseCellX)) - originX;
        const double rz = onLattice<nodes>(inCells(z, setup.cellZ, inverseCellZ)) - originZ;
        if (!(std::fabs(rx) < 4.0e18 && std::fabs(rz) < 4.0e18)) return false;
        r = static_cast<std::int64_t>(rx);
        c = static_cast<std::int64_t>(rz);
        return true;
    }
}
