#pragma once

// The fill's methods, for the grid's own sources.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "converter/base/parallel.h"
#include "converter/grid/heightgrid.h"

// Puts rows 0 .. rows - 1 of filled cells into the grid, a band of rows on
// each of `parts` threads: rowOf(r, scratch) gives row r's heights and which
// cells they fill, in `scratch` (a row of bools of the thread's own) or
// elsewhere. Rows whose filled cells need a tile made go in afterwards, on
// this thread. Returns the cells filled.
template <class rowFn>
std::uint64_t putRows(heightGrid& grid, std::int64_t parts, const rowFn& rowOf) {
    const std::int64_t rows = grid.rows();
    const auto width = static_cast<std::size_t>(grid.cols());
    std::vector<std::uint64_t> filled(static_cast<std::size_t>(parts), 0);
    std::vector<std::vector<std::int64_t>> later(filled.size());
    inParallel(parts, [&](std::int64_t p) {
        const std::unique_ptr<bool[]> scratch(new bool[width]);
        for (std::int64_t r = rows * p / parts; r < rows * (p + 1) / parts; ++r) {
            const auto [values, put] = rowOf(r, scratch.get());
            if (grid.fillRowInMadeTiles(r, values, put)) {
                filled[static_cast<std::size_t>(p)] +=
                    static_cast<std::uint64_t>(std::count(put, put + width, true));
            } else {
                later[static_cast<std::size_t>(p)].push_back(r);
            }
        }
    });
    std::uint64_t total = 0;
    for (const std::uint64_t cells : filled) total += cells;
    grid.countFilled(total);
    const std::unique_ptr<bool[]> scratch(new bool[width]);
    for (const std::vector<std::int64_t>& rowsOfPart : later) {
        for (const std::int64_t r : rowsOfPart) {
            const auto [values, put] = rowOf(r, scratch.get());
            grid.fillRow(r, values, put);
            total += static_cast<std::uint64_t>(std::count(put, put + width, true));
        }
    }
    return total;
}

// The nearest reached cell of each cell of one row, as nearestSites gives it.
struct nearestRow {
    const float* value;        // the nearest reached cell's height
    const double* distance2;   // the squared distance to it; inf when there is none
    const bool* reached;       // whether a point reached the cell itself
};

class nearestVisitor {
public:
    virtual void row(std::int64_t r, const nearestRow& nearest) = 0;
    // Whether row may be called for different rows on several threads at
    // once, in no order; else the rows come in order on the calling thread.
    virtual bool rowsAtOnce() const { return false; }

protected:
    ~nearestVisitor() = default;
};

// Calls visit.row for every row of the grid, with the nearest reached cell
// of each cell: of those at the least squared distance (as (drow sideX)^2 +
// (dcol sideZ)^2 in double), the lowest row, then the lowest column. The
// grid is read before the first call, and not after: the visitor may fill
// it. Up to `threads` threads work at once; the visitor is called on this
// one, in row order, unless it takes rows at once (rowsAtOnce).
void nearestSites(const heightGrid& grid, double sideX, double sideZ, nearestVisitor& visit,
                  int threads);

// Each method fills the unreached cells within `distance` of a reached cell
// and returns how many it filled.
std::uint64_t fillNearest(heightGrid& grid, double sideX, double sideZ, double distance,
                          int threads);
std::uint64_t fillIdw(heightGrid& grid, double sideX, double sideZ, double distance,
                      int threads);
std::uint64_t fillHarmonic(heightGrid& grid, double sideX, double sideZ, double distance,
                           int threads);
