#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "converter/grid/fillmethods.h"

namespace {

// One reach of the window: the cells dcFrom..dcTo of the row dr away, with
// their weights.
struct windowRow {
    std::int64_t dr;
    std::int64_t dcFrom;
    std::vector<double> weight;
};

// The window of every cell within `distance` but the cell itself, in
// row-major order, which is the order of the sum.
std::vector<windowRow> windowOf(double sideX, double sideZ, double distance,
                                std::int64_t& reachRows, std::int64_t& reachCols) {
    const double limit = distance * distance;
    reachRows = static_cast<std::int64_t>(distance / sideX) + 1;
    reachCols = static_cast<std::int64_t>(distance / sideZ) + 1;
    std::vector<windowRow> window;
    for (std::int64_t dr = -reachRows; dr <= reachRows; ++dr) {
        windowRow piece{dr, 0, {}};
        const auto close = [&] {
            if (!piece.weight.empty()) window.push_back(piece);
            piece.weight.clear();
        };
        for (std::int64_t dc = -reachCols; dc <= reachCols; ++dc) {
            const double a = static_cast<double>(dr) * sideX;
            const double b = static_cast<double>(dc) * sideZ;
            const double d2 = a * a + b * b;
            if (d2 > limit || (dr == 0 && dc == 0)) {
                close();
                continue;
            }
            if (piece.weight.empty()) piece.dcFrom = dc;
            piece.weight.push_back(1.0 / d2);
        }
        close();
    }
    return window;
}

// The rows the window spans, as heights and 0/1 reached marks in double,
// padded on each side so that the window never leaves them. An unreached
// cell holds -0, which added to a sum leaves it as it was.
class rowRing {
public:
    rowRing(const heightGrid& grid, std::int64_t reachRows, std::int64_t reachCols)
        : grid(grid), pad(reachCols), width(static_cast<std::size_t>(grid.cols() + 2 * reachCols)),
          slots(2 * reachRows + 1), heights(slots * width, -0.0), marks(slots * width, 0.0),
          values(static_cast<std::size_t>(grid.cols())), reached(new bool[values.size()]) {}

    // Reads rows up to `last` that are not read yet.
    void readTo(std::int64_t last) {
        for (; nextRow <= std::min(last, grid.rows() - 1); ++nextRow) {
            grid.readRow(nextRow, 1.0f, 0.0f, values.data(), reached.get());
            double* h = height(nextRow);
            double* m = mark(nextRow);
            for (std::size_t c = 0; c < values.size(); ++c) {
                h[c] = reached[c] ? values[c] : -0.0;
                m[c] = reached[c] ? 1.0 : 0.0;
            }
        }
    }

    // Row r's first cell, with `pad` cells before it.
    double* height(std::int64_t r) { return &heights[place(r)]; }
    double* mark(std::int64_t r) { return &marks[place(r)]; }

private:
    std::size_t place(std::int64_t r) const {
        return static_cast<std::size_t>(r) % slots * width + static_cast<std::size_t>(pad);
    }

    const heightGrid& grid;
    std::int64_t pad;
    std::size_t width, slots;
    std::vector<double> heights, marks;
    std::vector<double> values;
    std::unique_ptr<bool[]> reached;
    std::int64_t nextRow = 0;
};

// Adds one reach of the window to the sums of cells from..to - 1.
void addReach(const windowRow& reach, const double* __restrict heights,
              const double* __restrict marks, std::int64_t from, std::int64_t to,
              double* __restrict sum, double* __restrict weights) {
    for (std::size_t i = 0; i < reach.weight.size(); ++i) {
        const double w = reach.weight[i];
        const std::int64_t dc = reach.dcFrom + static_cast<std::int64_t>(i);
        const double* __restrict h = heights + dc;
        const double* __restrict m = marks + dc;
        for (std::int64_t c = from; c < to; ++c) {
            sum[c] += w * h[c];
            weights[c] += w * m[c];
        }
    }
}

}  // namespace

std::uint64_t fillIdw(heightGrid& grid, double sideX, double sideZ, double distance) {
    std::int64_t reachRows = 0, reachCols = 0;
    const std::vector<windowRow> window = windowOf(sideX, sideZ, distance, reachRows, reachCols);
    rowRing ring(grid, reachRows, reachCols);
    const std::int64_t cols = grid.cols();
    const auto width = static_cast<std::size_t>(cols);
    std::vector<double> sum(width), weights(width);
    std::vector<float> value(width);
    const std::unique_ptr<bool[]> put(new bool[width]);
    std::uint64_t filled = 0;
    for (std::int64_t r = 0; r < grid.rows(); ++r) {
        ring.readTo(r + reachRows);
        const double* own = ring.mark(r);
        // Only the span of the row's unreached cells is summed.
        std::int64_t from = 0, to = cols;
        while (from < to && own[from] != 0.0) ++from;
        while (to > from && own[to - 1] != 0.0) --to;
        if (from == to) continue;
        std::fill(sum.begin() + from, sum.begin() + to, -0.0);
        std::fill(weights.begin() + from, weights.begin() + to, 0.0);
        for (const windowRow& reach : window) {
            const std::int64_t s = r + reach.dr;
            if (s < 0 || s >= grid.rows()) continue;
            addReach(reach, ring.height(s), ring.mark(s), from, to, sum.data(), weights.data());
        }
        for (std::int64_t c = 0; c < cols; ++c) {
            put[c] = c >= from && c < to && own[c] == 0.0 && weights[c] > 0.0;
            if (!put[c]) continue;
            value[c] = static_cast<float>(sum[c] / weights[c]);
            ++filled;
        }
        grid.fillRow(r, value.data(), put.get());
    }
    return filled;
}
