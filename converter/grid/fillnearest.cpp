#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "converter/grid/fillmethods.h"

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// The squared distance as every method compares it.
double distance2(std::int64_t rows, std::int64_t cols, double sideX, double sideZ) {
    const double a = static_cast<double>(rows) * sideX;
    const double b = static_cast<double>(cols) * sideZ;
    return a * a + b * b;
}

// The first pass: for each cell, the nearest reached cell in its own column
// (the upper one of two as near) and that cell's height; -1 for none.
struct columnSites {
    std::vector<std::int32_t> row;
    std::vector<float> value;
};

// Columns c0 to c0 + count - 1 of the first pass.
void nearestInColumnBand(const heightGrid& grid, std::int64_t c0, std::int64_t count,
                         columnSites& sites) {
    const std::int64_t rows = grid.rows();
    const auto stride = static_cast<std::size_t>(grid.cols());
    const auto width = static_cast<std::size_t>(count);
    std::vector<double> values(width);
    const std::unique_ptr<bool[]> reached(new bool[width]);
    std::vector<std::int32_t> last(width, -1);
    std::vector<float> lastValue(width, 0.0f);
    for (std::int64_t r = 0; r < rows; ++r) {
        grid.readRowPart(r, c0, count, 1.0f, 0.0f, values.data(), reached.get());
        const std::size_t at = static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c0);
        for (std::size_t c = 0; c < width; ++c) {
            if (reached[c]) {
                last[c] = static_cast<std::int32_t>(r);
                lastValue[c] = static_cast<float>(values[c]);
            }
            sites.row[at + c] = last[c];
            sites.value[at + c] = lastValue[c];
        }
    }
    // Going back up, a cell was reached where the way down noted it as its
    // own site: the grid needs no second read.
    last.assign(width, -1);
    for (std::int64_t r = rows - 1; r >= 0; --r) {
        const std::size_t at = static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c0);
        for (std::size_t c = 0; c < width; ++c) {
            if (sites.row[at + c] == r) {
                last[c] = static_cast<std::int32_t>(r);
                lastValue[c] = sites.value[at + c];
            }
            std::int32_t& above = sites.row[at + c];
            if (last[c] >= 0 && (above < 0 || last[c] - r < r - above)) {
                above = last[c];
                sites.value[at + c] = lastValue[c];
            }
        }
    }
}

// Bands of columns, one to a thread: each cell's site depends on its
// column alone.
columnSites nearestInColumns(const heightGrid& grid, std::int64_t parts) {
    const std::int64_t cols = grid.cols();
    columnSites sites;
    sites.row.resize(static_cast<std::size_t>(grid.rows()) * static_cast<std::size_t>(cols));
    sites.value.resize(sites.row.size());
    inParallel(parts, [&](std::int64_t p) {
        const std::int64_t c0 = cols * p / parts, c1 = cols * (p + 1) / parts;
        if (c1 > c0) nearestInColumnBand(grid, c0, c1 - c0, sites);
    });
    return sites;
}

// The second pass along one row: the lower envelope of the parabolas of the
// columns' sites (Felzenszwalb and Huttenlocher). The envelope's bounds are
// worked out in double and may be off by a rounding, so a parabola is
// dropped only when it is clearly beaten, and each cell's site is settled by
// comparing exactly every parabola whose bound is that near it: ties then
// follow the rule of the lowest row, then column.
class rowEnvelope {
public:
    explicit rowEnvelope(std::size_t cols) : column(cols), height(cols), bound(cols + 1) {}

    void solve(std::int64_t r, const std::int32_t* siteRow, const float* siteValue,
               double sideX, double sideZ, float* value, double* d2, bool* reached) {
        const auto cols = static_cast<std::int64_t>(column.size());
        // Indexed by signed positions, as the envelope's count starts at -1.
        std::int64_t* const columnAt = column.data();
        double* const heightAt = height.data();
        double* const boundAt = bound.data();
        const double zz = sideZ * sideZ;
        double highest = 0.0;
        for (std::int64_t q = 0; q < cols; ++q) {
            reached[q] = siteRow[q] == r;
            if (siteRow[q] < 0) continue;
            const double rise = static_cast<double>(r - siteRow[q]) * sideX;
            highest = std::max(highest, rise * rise / zz);
        }
        const double qq = static_cast<double>(cols) * static_cast<double>(cols);
        const double slack = 1e-12 * (highest + qq + 1.0);
        std::int64_t k = -1;
        for (std::int64_t q = 0; q < cols; ++q) {
            if (siteRow[q] < 0) continue;
            const double rise = static_cast<double>(r - siteRow[q]) * sideX;
            const double h = rise * rise / zz + static_cast<double>(q) * static_cast<double>(q);
            double s = -infinity;
            while (k >= 0) {
                s = (h - heightAt[k]) / (2.0 * static_cast<double>(q - columnAt[k]));
                if (s >= boundAt[k] - slack) break;
                --k;
                s = -infinity;
            }
            ++k;
            columnAt[k] = q;
            heightAt[k] = h;
            boundAt[k] = s;
        }
        const std::int64_t last = k;
        if (last < 0) {
            for (std::int64_t c = 0; c < cols; ++c) {
                value[c] = 0.0f;
                d2[c] = infinity;
            }
            return;
        }
        k = 0;
        for (std::int64_t c = 0; c < cols; ++c) {
            const auto at = static_cast<double>(c);
            while (k < last && boundAt[k + 1] < at - slack) ++k;
            std::int64_t best = -1;
            double bestD2 = infinity;
            // Parabola k is the lowest here unless a bound lies within the
            // slack: the one before when its own bound does, those after
            // while theirs do.
            const std::int64_t from = k > 0 && boundAt[k] >= at - slack ? k - 1 : k;
            for (std::int64_t j = from; j <= last && (j <= k || boundAt[j] <= at + slack); ++j) {
                const std::int64_t q = columnAt[j];
                const double d = cost(r, c, q, siteRow, sideX, sideZ);
                if (best < 0 || d < bestD2 ||
                    (d == bestD2 && (siteRow[q] < siteRow[best] ||
                                     (siteRow[q] == siteRow[best] && q < best)))) {
                    best = q;
                    bestD2 = d;
                }
            }
            value[c] = siteValue[best];
            d2[c] = bestD2;
        }
    }

private:
    static double cost(std::int64_t r, std::int64_t c, std::int64_t q, const std::int32_t* siteRow,
                       double sideX, double sideZ) {
        return distance2(r - siteRow[q], c - q, sideX, sideZ);
    }

    std::vector<std::int64_t> column;  // the envelope's parabolas, by their column
    std::vector<double> height;        // their heights over column 0, in units of sideZ^2
    std::vector<double> bound;         // where each starts to be the lowest
};

// Fills each row as it comes; on every thread at once when every tile of
// the grid is made already (a tile may have to be made otherwise), which
// is so whenever points reached a cell of each.
class nearestFiller final : public nearestVisitor {
public:
    nearestFiller(heightGrid& grid, double distance)
        : grid(grid), limit(distance * distance), atOnce(grid.everyTileMade()) {}

    void row(std::int64_t r, const nearestRow& nearest) override {
        const auto width = static_cast<std::size_t>(grid.cols());
        const std::unique_ptr<bool[]> put(new bool[width]);
        std::uint64_t count = 0;
        for (std::size_t c = 0; c < width; ++c) {
            put[c] = !nearest.reached[c] && nearest.distance2[c] <= limit;
            count += put[c] ? 1 : 0;
        }
        filled.fetch_add(count, std::memory_order_relaxed);
        if (atOnce) {
            // Every tile is made: the row cannot be turned away.
            [[maybe_unused]] const bool done = grid.fillRowInMadeTiles(r, nearest.value, put.get());
            assert(done);
        } else {
            grid.fillRow(r, nearest.value, put.get());
        }
    }
    bool rowsAtOnce() const override { return atOnce; }

    // The cells filled; fillRowInMadeTiles leaves them to be counted.
    std::uint64_t finish() {
        const std::uint64_t count = filled.load();
        if (atOnce) grid.countFilled(count);
        return count;
    }

private:
    heightGrid& grid;
    double limit;
    bool atOnce;
    std::atomic<std::uint64_t> filled{0};
};

}  // namespace

void nearestSites(const heightGrid& grid, double sideX, double sideZ, nearestVisitor& visit,
                  int threads) {
    const std::int64_t rows = grid.rows();
    const std::int64_t parts = std::clamp<std::int64_t>(threads, 1, std::max<std::int64_t>(rows, 1));
    const columnSites sites = nearestInColumns(grid, parts);
    // Rows go to the threads a block at a time, each row's nearest sites
    // depending on that row's column sites alone; this thread then visits
    // the block's rows in order.
    constexpr std::int64_t blockRows = 16;
    const auto width = static_cast<std::size_t>(grid.cols());
    const auto blockCells = static_cast<std::size_t>(blockRows) * width;
    struct part {
        std::unique_ptr<rowEnvelope> envelope;
        std::vector<float> value;
        std::vector<double> d2;
        std::unique_ptr<bool[]> reached;
    };
    std::vector<part> work(static_cast<std::size_t>(parts));
    for (part& w : work) {
        w.envelope = std::make_unique<rowEnvelope>(width);
        w.value.resize(blockCells);
        w.d2.resize(blockCells);
        w.reached.reset(new bool[blockCells]);
    }
    for (std::int64_t first = 0; first < rows; first += blockRows * parts) {
        const auto rowsOf = [&](std::int64_t p) {
            const std::int64_t from = std::min(rows, first + p * blockRows);
            return std::pair<std::int64_t, std::int64_t>{from, std::min(rows, from + blockRows)};
        };
        const bool atOnce = visit.rowsAtOnce();
        inParallel(parts, [&](std::int64_t p) {
            part& w = work[static_cast<std::size_t>(p)];
            const auto [from, to] = rowsOf(p);
            for (std::int64_t r = from; r < to; ++r) {
                const std::size_t at = static_cast<std::size_t>(r) * width;
                const std::size_t in = static_cast<std::size_t>(r - from) * width;
                w.envelope->solve(r, sites.row.data() + at, sites.value.data() + at, sideX, sideZ,
                                  w.value.data() + in, w.d2.data() + in, w.reached.get() + in);
                if (atOnce) {
                    visit.row(r, nearestRow{w.value.data() + in, w.d2.data() + in,
                                            w.reached.get() + in});
                }
            }
        });
        for (std::int64_t p = 0; p < parts && !atOnce; ++p) {
            const part& w = work[static_cast<std::size_t>(p)];
            const auto [from, to] = rowsOf(p);
            for (std::int64_t r = from; r < to; ++r) {
                const std::size_t in = static_cast<std::size_t>(r - from) * width;
                visit.row(r, nearestRow{w.value.data() + in, w.d2.data() + in,
                                        w.reached.get() + in});
            }
        }
    }
}

std::uint64_t fillNearest(heightGrid& grid, double sideX, double sideZ, double distance,
                          int threads) {
    nearestFiller filler(grid, distance);
    nearestSites(grid, sideX, sideZ, filler, threads);
    return filler.finish();
}
