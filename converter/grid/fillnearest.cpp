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

// Where every empty cell has a reached one close by (scattered gaps), the
// nearest is found by looking round each cell: the offsets within `reach`
// cells on both axes that are nearer than anything outside them, in the
// order of the rule (distance, then row, then column), the first reached
// one wins. Offset 0 is the cell itself.
class nearOffsets {
public:
    static constexpr std::int64_t reach = 4;

    nearOffsets(double sideX, double sideZ) {
        // Any cell past the reach on either axis is at least this far.
        const double beyond =
            std::min(distance2(reach + 1, 0, sideX, sideZ), distance2(0, reach + 1, sideX, sideZ));
        struct offset {
            double d2;
            std::int64_t dr, dc;
        };
        std::vector<offset> within{{0.0, 0, 0}};
        for (std::int64_t dr = -reach; dr <= reach; ++dr) {
            for (std::int64_t dc = -reach; dc <= reach; ++dc) {
                const double d2 = distance2(dr, dc, sideX, sideZ);
                if ((dr != 0 || dc != 0) && d2 < beyond) within.push_back({d2, dr, dc});
            }
        }
        std::sort(within.begin() + 1, within.end(), [](const offset& a, const offset& b) {
            return a.d2 != b.d2 ? a.d2 < b.d2 : a.dr != b.dr ? a.dr < b.dr : a.dc < b.dc;
        });
        for (const offset& o : within) {
            d2.push_back(o.d2);
            dr.push_back(o.dr);
            dc.push_back(o.dc);
        }
    }

    std::size_t count() const { return d2.size(); }

    std::vector<double> d2;
    std::vector<std::int64_t> dr, dc;
};

// The rows within the reach of the row being looked round, padded on both
// sides by the reach; rows and columns outside the grid are unreached.
class nearRing {
public:
    nearRing(const heightGrid& grid, std::int64_t firstRow)
        : grid(grid), nextRow(firstRow - nearOffsets::reach),
          width(static_cast<std::size_t>(grid.cols() + 2 * nearOffsets::reach)),
          values(slots * width, 0.0f), reached(slots * width, 0),
          row(static_cast<std::size_t>(grid.cols())), rowReached(new bool[row.size()]) {}

    // Reads rows up to r + reach that are not read yet.
    void readFor(std::int64_t r) {
        for (; nextRow <= r + nearOffsets::reach; ++nextRow) {
            float* v = valuesOf(nextRow);
            std::uint8_t* k = reachedOf(nextRow);
            if (nextRow < 0 || nextRow >= grid.rows()) {
                std::fill_n(k, row.size(), std::uint8_t{0});
                continue;
            }
            grid.readRow(nextRow, 1.0f, 0.0f, row.data(), rowReached.get());
            for (std::size_t c = 0; c < row.size(); ++c) {
                v[c] = static_cast<float>(row[c]);
                k[c] = rowReached[c] ? 1 : 0;
            }
        }
    }

    // Row r's first cell, with the reach's cells before it.
    float* valuesOf(std::int64_t r) { return values.data() + place(r); }
    std::uint8_t* reachedOf(std::int64_t r) { return reached.data() + place(r); }

private:
    static constexpr std::size_t slots = 2 * nearOffsets::reach + 1;

    std::size_t place(std::int64_t r) const {
        const auto slot = static_cast<std::size_t>(r + static_cast<std::int64_t>(slots)) % slots;
        return slot * width + static_cast<std::size_t>(nearOffsets::reach);
    }

    const heightGrid& grid;
    std::int64_t nextRow;
    std::size_t width;
    std::vector<float> values;
    std::vector<std::uint8_t> reached;
    std::vector<double> row;
    std::unique_ptr<bool[]> rowReached;
};

// What looking round found: each cell's offset and its nearest height.
struct nearCells {
    std::unique_ptr<std::uint8_t[]> offset;
    std::unique_ptr<float[]> value;
};

// Looks round every cell of rows first .. last - 1; false as soon as one
// has no reached cell among the offsets (or another band has found such).
bool lookRound(const heightGrid& grid, const nearOffsets& near, std::int64_t first,
               std::int64_t last, nearCells& out, std::atomic<bool>& missed) {
    static_assert(nearOffsets::reach < 8, "the offsets fit in a byte");
    nearRing ring(grid, first);
    const std::size_t count = near.count();
    const auto width = static_cast<std::size_t>(grid.cols());
    std::vector<const std::uint8_t*> reachedAt(count);
    std::vector<const float*> valueAt(count);
    for (std::int64_t r = first; r < last; ++r) {
        if (missed.load(std::memory_order_relaxed)) return false;
        ring.readFor(r);
        for (std::size_t k = 0; k < count; ++k) {
            reachedAt[k] = ring.reachedOf(r + near.dr[k]) + near.dc[k];
            valueAt[k] = ring.valuesOf(r + near.dr[k]) + near.dc[k];
        }
        std::uint8_t* offset = out.offset.get() + static_cast<std::size_t>(r) * width;
        float* value = out.value.get() + static_cast<std::size_t>(r) * width;
        for (std::size_t c = 0; c < width; ++c) {
            std::size_t k = 0;
            while (k < count && reachedAt[k][c] == 0) ++k;
            if (k == count) {
                missed.store(true, std::memory_order_relaxed);
                return false;
            }
            offset[c] = static_cast<std::uint8_t>(k);
            value[c] = valueAt[k][c];
        }
    }
    return true;
}

// The nearest sites by looking round, when every cell has one close by:
// then visits every row and returns true; else false, having visited none.
bool nearestCloseBy(const heightGrid& grid, double sideX, double sideZ, nearestVisitor& visit,
                    std::int64_t parts) {
    const nearOffsets near(sideX, sideZ);
    const std::int64_t rows = grid.rows();
    const std::size_t width = static_cast<std::size_t>(grid.cols());
    const std::size_t cells = static_cast<std::size_t>(rows) * width;
    // Left as they come: a grid with wide holes stops at its first one.
    nearCells found{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[cells]),
                    std::unique_ptr<float[]>(new float[cells])};
    std::atomic<bool> missed{false};
    inParallel(parts, [&](std::int64_t p) {
        lookRound(grid, near, rows * p / parts, rows * (p + 1) / parts, found, missed);
    });
    if (missed.load()) return false;
    const auto visitRows = [&](std::int64_t from, std::int64_t to) {
        std::vector<double> d2(width);
        const std::unique_ptr<bool[]> reached(new bool[width]);
        for (std::int64_t r = from; r < to; ++r) {
            const std::size_t at = static_cast<std::size_t>(r) * width;
            for (std::size_t c = 0; c < width; ++c) {
                const std::uint8_t k = found.offset[at + c];
                d2[c] = near.d2[k];
                reached[c] = k == 0;
            }
            visit.row(r, nearestRow{found.value.get() + at, d2.data(), reached.get()});
        }
    };
    if (visit.rowsAtOnce()) {
        inParallel(parts, [&](std::int64_t p) {
            visitRows(rows * p / parts, rows * (p + 1) / parts);
        });
    } else {
        visitRows(0, rows);
    }
    return true;
}

}  // namespace

void nearestSites(const heightGrid& grid, double sideX, double sideZ, nearestVisitor& visit,
                  int threads) {
    const std::int64_t rows = grid.rows();
    const std::int64_t parts = std::clamp<std::int64_t>(threads, 1, std::max<std::int64_t>(rows, 1));
    if (nearestCloseBy(grid, sideX, sideZ, visit, parts)) return;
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
