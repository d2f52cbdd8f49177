#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "converter/grid/fillmethods.h"
#include "converter/kernels/kernels.h"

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

// The cells of a row summed together, whose sums stay in registers while
// the window passes over them.
constexpr auto block = static_cast<std::int64_t>(windowBlock);

// The rows the window spans, as heights in double (NaN where unreached),
// padded on each side so that the window never leaves them, and on the
// right for a whole block past the last cell; the sums pass over the NaN
// of an unreached cell.
class rowRing {
public:
    rowRing(const heightGrid& grid, std::int64_t reachRows, std::int64_t reachCols,
            std::int64_t firstRow)
        : grid(grid), nextRow(std::max<std::int64_t>(firstRow - reachRows, 0)), pad(reachCols),
          width(static_cast<std::size_t>(grid.cols() + 2 * reachCols + block)),
          slots(static_cast<std::size_t>(2 * reachRows + 1)), heights(slots * width, std::nan("")),
          reached(new bool[static_cast<std::size_t>(grid.cols())]) {}

    // Reads rows up to `last` that are not read yet.
    void readTo(std::int64_t last) {
        for (; nextRow <= std::min(last, grid.rows() - 1); ++nextRow) {
            grid.readRow(nextRow, 1.0f, std::numeric_limits<float>::quiet_NaN(), height(nextRow),
                         reached.get());
        }
    }

    // Row r's first cell, with `pad` cells before it.
    double* height(std::int64_t r) { return &heights[place(r)]; }

private:
    std::size_t place(std::int64_t r) const {
        return static_cast<std::size_t>(r) % slots * width + static_cast<std::size_t>(pad);
    }

    const heightGrid& grid;
    std::int64_t nextRow;
    std::int64_t pad;
    std::size_t width, slots;
    std::vector<double> heights;
    std::unique_ptr<bool[]> reached;
};

// The filled heights of rows first..last - 1, kept aside: the grid is
// still read by the other bands.
struct band {
    std::int64_t first, last;
    std::vector<float> value;
    std::unique_ptr<bool[]> put;
};

void fillBand(const heightGrid& grid, const std::vector<windowRow>& window, rowRing& ring,
              std::int64_t reachRows, band& out) {
    const std::int64_t cols = grid.cols();
    const auto width = static_cast<std::size_t>(cols);
    const auto sumWindow = kernels().sumWindow;
    std::vector<windowReach> reaches;
    for (std::int64_t r = out.first; r < out.last; ++r) {
        ring.readTo(r + reachRows);
        float* const value = out.value.data() + static_cast<std::size_t>(r - out.first) * width;
        bool* const put = out.put.get() + static_cast<std::size_t>(r - out.first) * width;
        std::fill_n(put, width, false);
        const double* own = ring.height(r);
        const auto unreached = [](double h) { return std::isnan(h); };
        // Only the span of the row's unreached cells is summed.
        std::int64_t from = 0, to = cols;
        while (from < to && !unreached(own[from])) ++from;
        while (to > from && !unreached(own[to - 1])) --to;
        if (from == to) continue;
        for (std::int64_t c0 = from; c0 < to; c0 += block) {
            const std::int64_t end = std::min(c0 + block, to);
            if (std::find_if(own + c0, own + end, unreached) == own + end) continue;
            reaches.clear();
            for (const windowRow& reach : window) {
                const std::int64_t source = r + reach.dr;
                if (source < 0 || source >= grid.rows()) continue;
                reaches.push_back({ring.height(source) + reach.dcFrom + c0, reach.weight.data(),
                                   reach.weight.size()});
            }
            double sums[block], weights[block];
            sumWindow(reaches.data(), reaches.size(), sums, weights);
            // Without branches, which scattered gaps would mispredict: a
            // cell not put may hold anything.
            for (std::int64_t k = 0; k < end - c0; ++k) {
                const std::int64_t c = c0 + k;
                put[c] = unreached(own[c]) & (weights[k] > 0.0);
                value[c] = static_cast<float>(sums[k] / weights[k]);
            }
        }
    }
}

}  // namespace

std::uint64_t fillIdw(heightGrid& grid, double sideX, double sideZ, double distance,
                      int threads) {
    std::int64_t reachRows = 0, reachCols = 0;
    const std::vector<windowRow> window = windowOf(sideX, sideZ, distance, reachRows, reachCols);
    // Each band of rows is summed by a thread of its own; a cell's sum is
    // the same whichever thread adds it.
    const std::int64_t rows = grid.rows();
    const std::int64_t parts =
        std::clamp<std::int64_t>(threads, 1, std::max<std::int64_t>(rows, 1));
    const auto width = static_cast<std::size_t>(grid.cols());
    std::vector<band> bands;
    std::vector<std::unique_ptr<rowRing>> rings;
    for (std::int64_t p = 0; p < parts; ++p) {
        band b{rows * p / parts, rows * (p + 1) / parts, {}, {}};
        const auto cells = static_cast<std::size_t>(b.last - b.first) * width;
        b.value.resize(cells);
        b.put.reset(new bool[cells]);
        rings.push_back(std::make_unique<rowRing>(grid, reachRows, reachCols, b.first));
        bands.push_back(std::move(b));
    }
    inParallel(parts, [&](std::int64_t p) {
        const auto at = static_cast<std::size_t>(p);
        fillBand(grid, window, *rings[at], reachRows, bands[at]);
    });
    rings.clear();
    return putRows(grid, parts, [&](std::int64_t r, bool*) {
        const band& b = *std::find_if(bands.begin(), bands.end(),
                                      [r](const band& in) { return r < in.last; });
        const std::size_t at = static_cast<std::size_t>(r - b.first) * width;
        return std::pair<const float*, const bool*>{b.value.data() + at, b.put.get() + at};
    });
}
