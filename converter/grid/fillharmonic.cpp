#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "converter/grid/fillmethods.h"
#include "converter/grid/fillmultigrid.h"

// The cells to fill solve the discrete Laplace equation with the reached
// cells fixed. Reached cells part the cells to fill into regions that do
// not see each other (4-connected components), and each is solved on its
// own while its cells are in the cache: a single cell directly, a long,
// thin region (as scattered holes make) by a Cholesky factoring, a round
// one by multigrid on a box just large enough for it (fillmultigrid.h).
// One thread finds the regions and hands them on in batches; the regions
// are solved on every thread at once, and each region's result depends on
// that region alone.
//
// A region of cells to fill with no path to a reached cell cannot arise: a
// cell within the fill distance of a reached cell is joined to it by a path
// of cells no farther from it (step along one axis, then the other), and
// without a distance every cell is joined to every other. A region that
// touches no reached cell is left empty all the same.

namespace {

// The whole grid as the regions see it: each cell's kind and height.
// Cells to fill become takenCell once their region is found, and hold NaN
// until it is solved.
constexpr std::uint8_t takenCell = 3;

// The map has a border of outside cells all round, so that every cell of
// the grid has four neighbours in it; a cell's index counts from the
// border's first.
struct cellMap {
    std::int64_t rows = 0, cols = 0, width = 0;
    double wx = 1.0, wz = 1.0;
    double tolerance = 1e-9;
    std::size_t cells = 0;  // with the border
    std::unique_ptr<std::uint8_t[]> kind;
    std::unique_ptr<float[]> value;
    // A taken cell's place in its region's breadth-first order.
    std::unique_ptr<std::uint32_t[]> place;

    std::size_t at(std::int64_t r, std::int64_t c) const {
        return static_cast<std::size_t>((r + 1) * width + c + 1);
    }
};

// Marks the cells farther than `distance` from every reached cell.
class distanceMarker final : public nearestVisitor {
public:
    distanceMarker(cellMap& map, double distance) : map(map), limit(distance * distance) {}
    // Each row writes its own cells of the map.
    bool rowsAtOnce() const override { return true; }
    void row(std::int64_t r, const nearestRow& nearest) override {
        std::uint8_t* kinds = map.kind.get() + map.at(r, 0);
        for (std::int64_t c = 0; c < map.cols; ++c) {
            if (!nearest.reached[c] && !(nearest.distance2[c] <= limit)) kinds[c] = outsideCell;
        }
    }

private:
    cellMap& map;
    double limit;
};

// Calls visit(neighbour, weight) for each of cell i's four neighbours,
// those in the border included.
template <class visitor>
void eachNeighbour(const cellMap& map, std::uint64_t i, const visitor& visit) {
    const auto width = static_cast<std::uint64_t>(map.width);
    visit(i - width, map.wx);
    visit(i + width, map.wx);
    visit(i - 1, map.wz);
    visit(i + 1, map.wz);
}

// The factoring is tried on regions up to this many cells, and taken when
// it costs at most this many multiplications a cell: in long, thin regions
// (scattered holes) it does, in round ones multigrid is cheaper.
constexpr std::size_t factorMost = 1 << 16;
constexpr double factorWork = 400.0;

// A region A x = b over its cells: A holds the weight of the neighbours
// taking part on its diagonal and less the couplings between the region's
// cells off it, b the weighted reached neighbours. The cells come in
// breadth-first order from the region's first cell and are factored in
// reverse, which keeps the rows of the Cholesky factor short (its
// envelope); the factor is worked out row by row within that envelope, and
// the solution refined while the residual is above the tolerance (rounding
// alone keeps it far below). The storage is kept from one region to the
// next.
class envelopeFactoring {
public:
    // Solves the region, or returns false, having changed nothing, when the
    // envelope would cost more than multigrid.
    bool solve(cellMap& map, const std::uint64_t* cells, std::size_t n) {
        if (n > factorMost || sampledWork(map, cells, n) > 2.0 * factorWork * static_cast<double>(n)) {
            return false;
        }
        bool touches = false;
        if (link(map, cells, n, touches) > factorWork * static_cast<double>(n)) return false;
        if (!touches) return true;
        factor(map, n);
        x = b;
        x.push_back(0.0);  // row n, where the links that are none lead
        solveWith(x, n);
        refine(map, n);
        for (std::size_t i = 0; i < n; ++i) map.value[cells[n - 1 - i]] = static_cast<float>(x[i]);
        return true;
    }

private:
    // What the factoring would cost, from every 16th row: enough to turn
    // round regions away without linking them.
    static double sampledWork(const cellMap& map, const std::uint64_t* cells, std::size_t n) {
        constexpr std::size_t every = 16;
        if (n < 8 * every) return 0.0;
        double work = 0.0;
        for (std::size_t i = 0; i < n; i += every) {
            std::size_t low = i;
            eachNeighbour(map, cells[n - 1 - i], [&](std::uint64_t j, double) {
                if (map.kind[j] == takenCell) low = std::min(low, n - 1 - map.place[j]);
            });
            const double width = static_cast<double>(i - low);
            work += 0.5 * width * width;
        }
        return work * static_cast<double>(every);
    }

    // Reads each cell's neighbours from the map once: the region's by their
    // rows (row i is cell n - 1 - i), the reached ones into b; notes whether
    // any is reached. Returns what the factoring would cost. Kinds are
    // chosen between without branches, which scattered gaps would
    // mispredict; a term that does not apply adds +0, which leaves a sum
    // that starts at +0 as it was. A neighbour that is not in the region
    // links to row n, whose x is 0.
    double link(const cellMap& map, const std::uint64_t* cells, std::size_t n, bool& touches) {
        const auto none = static_cast<std::uint32_t>(n);
        links.assign(4 * n, none);
        b.assign(n, 0.0);
        weights.assign(n, 0.0);
        first.assign(n, 0);
        double work = 0.0;
        bool fixedSeen = false;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t cell = cells[n - 1 - i];
            std::uint32_t* link = links.data() + 4 * i;
            auto low = static_cast<std::uint32_t>(i);
            double weight = 0.0, sum = 0.0;
            eachNeighbour(map, cell, [&](std::uint64_t j, double w) {
                const std::uint8_t kind = map.kind[j];
                const bool fixed = kind == fixedCell, taken = kind == takenCell;
                weight += kind != outsideCell ? w : 0.0;
                const double term = w * map.value[j];
                sum += fixed ? term : 0.0;
                fixedSeen = fixedSeen || fixed;
                // Only a taken cell's place is known: the cell's own is
                // read for the others.
                const std::uint32_t k =
                    static_cast<std::uint32_t>(n - 1) - map.place[taken ? j : cell];
                *link++ = taken ? k : none;
                low = std::min(low, taken ? k : low);
            });
            weights[i] = weight;
            b[i] = sum;
            first[i] = low;
            const double width = static_cast<double>(i - low);
            work += 0.5 * width * width;
        }
        touches = touches || fixedSeen;
        return work;
    }

    // L L^T = A, row by row: L[i][j] = (A[i][j] - L[i][..j) . L[j][..j)) / L[j][j],
    // dividing by multiplying with the diagonal's inverses. Each of row i's
    // sums takes its terms in the order of k, but as soon as L[i][k] is
    // known its term goes into every later sum of the row at once: the sums
    // then do not wait for each other.
    void factor(const cellMap& map, std::size_t n) {
        const double linkWeight[4] = {map.wx, map.wx, map.wz, map.wz};
        start.assign(n + 1, 0);
        for (std::size_t i = 0; i < n; ++i) start[i + 1] = start[i] + (i - first[i] + 1);
        l.assign(start[n], 0.0);
        inverse.assign(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            double* li = rowOf(i);
            for (int d = 0; d < 4; ++d) {
                const std::uint32_t k = links[4 * i + static_cast<std::size_t>(d)];
                if (k < i) li[k] -= linkWeight[d];
            }
            li[i] = weights[i];
            for (std::size_t k = first[i]; k < i; ++k) {
                li[k] *= inverse[k];
                const double lik = li[k];
                for (std::size_t j = k + 1; j < i; ++j) {
                    if (first[j] <= k) li[j] -= lik * rowOf(j)[k];
                }
                li[i] -= lik * lik;
            }
            li[i] = std::sqrt(li[i]);
            inverse[i] = 1.0 / li[i];
        }
    }

    // Row i of L, indexed by column from first[i].
    double* rowOf(std::size_t i) { return l.data() + start[i] - first[i]; }

    // v = A^-1 v, forward through L, back through L^T.
    void solveWith(std::vector<double>& v, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const double* li = rowOf(i);
            double sum = v[i];
            for (std::size_t k = first[i]; k < i; ++k) sum -= li[k] * v[k];
            v[i] = sum * inverse[i];
        }
        for (std::size_t i = n; i-- > 0;) {
            const double* li = rowOf(i);
            v[i] *= inverse[i];
            for (std::size_t k = first[i]; k < i; ++k) v[k] -= li[k] * v[i];
        }
    }

    // Refines x while the largest residual as the stopping rule measures
    // it (|r| / the weights) is not below the tolerance.
    void refine(const cellMap& map, std::size_t n) {
        const double linkWeight[4] = {map.wx, map.wx, map.wz, map.wz};
        r.assign(n, 0.0);
        for (int pass = 0; pass < 4; ++pass) {
            bool below = true;
            for (std::size_t i = 0; i < n; ++i) {
                double sum = b[i];
                for (int d = 0; d < 4; ++d) {
                    sum += linkWeight[d] * x[links[4 * i + static_cast<std::size_t>(d)]];
                }
                r[i] = sum - weights[i] * x[i];
                below = below && std::fabs(r[i]) < map.tolerance * weights[i];
            }
            if (below) return;
            solveWith(r, n);
            for (std::size_t i = 0; i < n; ++i) x[i] += r[i];
        }
    }

    std::vector<std::uint32_t> links;  // by row: its four neighbours' rows, or n
    std::vector<std::uint32_t> first;  // by row of L: its first column
    std::vector<std::size_t> start;    // by row of L: where it starts in `l`
    std::vector<double> l, inverse, b, x, r, weights;
};

// A larger region, by multigrid on the box round it and its reached
// neighbours.
// i / d without a division: the quotient in double, put right by one
// where its rounding took it past the true one.
struct divider {
    explicit divider(std::uint64_t d) : d(d), inverse(1.0 / static_cast<double>(d)) {}
    std::uint64_t quotient(std::uint64_t i) const {
        auto q = static_cast<std::uint64_t>(static_cast<double>(i) * inverse);
        if (q * d > i) --q;
        if ((q + 1) * d <= i) ++q;
        return q;
    }
    std::uint64_t d;
    double inverse;
};

void solveBox(cellMap& map, const std::uint64_t* cells, std::size_t n, fineLevel& fine,
              boxMultigrid& solver) {
    // Places in the map, border included, as row and column.
    const divider byRow(static_cast<std::uint64_t>(map.width));
    std::uint64_t top = ~std::uint64_t{0}, bottom = 0, left = ~std::uint64_t{0}, right = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t r = byRow.quotient(cells[k]), c = cells[k] - r * byRow.d;
        top = std::min(top, r);
        bottom = std::max(bottom, r);
        left = std::min(left, c);
        right = std::max(right, c);
    }
    // The box starts two cells before the region, so that the coarse
    // levels' blocks start with the region's first row and column: a block
    // then holds reached cells or cells to fill, not both, where the region
    // is straight. Rows and columns past the grid's edges stay outside.
    const auto origin = [](std::uint64_t first) { return static_cast<std::int64_t>(first) - 2; };
    const std::int64_t boxTop = origin(top), boxLeft = origin(left);
    fine.reset(static_cast<std::int64_t>(bottom) + 2 - boxTop,
               static_cast<std::int64_t>(right) + 2 - boxLeft);
    // Cell k of the region is fine cell local(k); a neighbour in the map
    // lies as far from it in the box as in the map.
    const auto local = [&](std::size_t k) {
        const std::uint64_t r = byRow.quotient(cells[k]), c = cells[k] - r * byRow.d;
        return fine.at(static_cast<std::int64_t>(r) - boxTop, static_cast<std::int64_t>(c) - boxLeft);
    };
    const auto boxWidth = static_cast<std::int64_t>(fine.width), mapWidth = map.width;
    double total = 0.0;
    std::uint64_t count = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t at = local(k);
        fine.setKind(at, unknownCell);
        for (const auto& [inMap, inBox] : {std::pair{-mapWidth, -boxWidth}, std::pair{mapWidth, boxWidth},
                                          std::pair{std::int64_t{-1}, std::int64_t{-1}},
                                          std::pair{std::int64_t{1}, std::int64_t{1}}}) {
            const auto j = static_cast<std::uint64_t>(static_cast<std::int64_t>(cells[k]) + inMap);
            if (map.kind[j] != fixedCell) continue;
            const auto there = static_cast<std::size_t>(static_cast<std::int64_t>(at) + inBox);
            fine.setKind(there, fixedCell);
            fine.x[there] = map.value[j];
            total += map.value[j];
            ++count;
        }
    }
    if (count == 0) return;
    fine.startBetweenReached(total / static_cast<double>(count));
    fine.noteNeighbours();
    solver.solve(fine, map.tolerance);
    for (std::size_t k = 0; k < n; ++k) map.value[cells[k]] = static_cast<float>(fine.x[local(k)]);
}

// What one thread keeps from region to region.
struct solverScratch {
    fineLevel fine;
    boxMultigrid multigrid;
    envelopeFactoring factor;
};

// A region of a few cells, solved whole on the stack: its matrix by
// Cholesky in double, refined while the residual is above the tolerance.
// Most regions of scattered holes are this small, and the envelope's
// bookkeeping would cost more than their arithmetic.
constexpr std::size_t smallMost = 8;

void solveSmall(cellMap& map, const std::uint64_t* cells, std::size_t n) {
    double a[smallMost][smallMost] = {}, b[smallMost] = {};
    bool touches = false;
    for (std::size_t i = 0; i < n; ++i) {
        eachNeighbour(map, cells[i], [&](std::uint64_t j, double w) {
            const std::uint8_t kind = map.kind[j];
            if (kind == outsideCell) return;
            a[i][i] += w;
            if (kind == fixedCell) {
                b[i] += w * map.value[j];
                touches = true;
            } else if (kind == takenCell) {
                a[i][map.place[j]] -= w;
            }
        });
    }
    if (!touches) return;
    const std::array<double, smallMost> diagonal = [&] {
        std::array<double, smallMost> d{};
        for (std::size_t i = 0; i < n; ++i) d[i] = a[i][i];
        return d;
    }();
    // The lower triangle becomes L, with L L^T = A; the upper keeps A.
    double l[smallMost][smallMost] = {}, inverse[smallMost] = {};
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            double sum = i == j ? diagonal[i] : a[i][j];
            for (std::size_t k = 0; k < j; ++k) sum -= l[i][k] * l[j][k];
            if (j < i) {
                l[i][j] = sum * inverse[j];
            } else {
                l[i][i] = std::sqrt(sum);
                inverse[i] = 1.0 / l[i][i];
            }
        }
    }
    const auto solveWith = [&](double* v) {
        for (std::size_t i = 0; i < n; ++i) {
            double sum = v[i];
            for (std::size_t k = 0; k < i; ++k) sum -= l[i][k] * v[k];
            v[i] = sum * inverse[i];
        }
        for (std::size_t i = n; i-- > 0;) {
            v[i] *= inverse[i];
            for (std::size_t k = 0; k < i; ++k) v[k] -= l[i][k] * v[i];
        }
    };
    double x[smallMost], r[smallMost];
    std::copy_n(b, n, x);
    solveWith(x);
    for (int pass = 0; pass < 4; ++pass) {
        bool below = true;
        for (std::size_t i = 0; i < n; ++i) {
            double sum = b[i];
            for (std::size_t k = 0; k < n; ++k) {
                if (k != i) sum -= a[i][k] * x[k];
            }
            r[i] = sum - diagonal[i] * x[i];
            below = below && std::fabs(r[i]) < map.tolerance * diagonal[i];
        }
        if (below) break;
        solveWith(r);
        for (std::size_t i = 0; i < n; ++i) x[i] += r[i];
    }
    for (std::size_t i = 0; i < n; ++i) map.value[cells[i]] = static_cast<float>(x[i]);
}

void solveRegion(cellMap& map, const std::uint64_t* cells, std::size_t n,
                 solverScratch& scratch) {
    if (n > 1 && n <= smallMost) {
        solveSmall(map, cells, n);
    } else if (n == 1) {
        double sum = 0.0, weights = 0.0;
        eachNeighbour(map, cells[0], [&](std::uint64_t j, double w) {
            if (map.kind[j] != fixedCell) return;
            sum += w * map.value[j];
            weights += w;
        });
        if (weights > 0.0) map.value[cells[0]] = static_cast<float>(sum / weights);
    } else if (!scratch.factor.solve(map, cells, n)) {
        scratch.fine.wx = map.wx;
        scratch.fine.wz = map.wz;
        solveBox(map, cells, n, scratch.fine, scratch.multigrid);
    }
}

// Regions as they are found: their cells one after the other, and how
// many each has.
struct regionBatch {
    std::vector<std::uint64_t> cells;
    std::vector<std::size_t> sizes;
};

void solveBatch(cellMap& map, const regionBatch& batch, solverScratch& scratch) {
    const std::uint64_t* cells = batch.cells.data();
    for (const std::size_t n : batch.sizes) {
        solveRegion(map, cells, n, scratch);
        cells += n;
    }
}

// Batches handed from the thread that finds regions to those that solve
// them. A thread that fails leaves its error for the caller.
class batchQueue {
public:
    explicit batchQueue(std::size_t most) : most(most) {}

    // False when the queue is full: the caller then solves the batch itself.
    bool offer(regionBatch& batch) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (waiting.size() >= most) return false;
        waiting.push_back(std::move(batch));
        ready.notify_one();
        return true;
    }
    void close() {
        const std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        ready.notify_all();
    }
    // The next batch; false once the queue is closed and empty.
    bool take(regionBatch& batch) {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return closed || !waiting.empty(); });
        if (waiting.empty()) return false;
        batch = std::move(waiting.front());
        waiting.pop_front();
        return true;
    }

private:
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<regionBatch> waiting;
    std::size_t most;
    bool closed = false;
};

// A batch is handed on once it holds this many cells.
constexpr std::size_t batchCells = 1 << 14;

// The first cell at or after `from` still to fill and in no region, or
// map.cells: eight kinds at a time, as most cells of scattered gaps are
// reached or taken.
std::uint64_t nextUnknown(const cellMap& map, std::uint64_t from) {
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    static_assert(unknownCell == 1, "a byte of kinds xor 1 is 0 where unknown");
    const std::uint8_t* const kind = map.kind.get();
    for (; from + 8 <= map.cells; from += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, kind + from, sizeof word);
        const std::uint64_t x = word ^ ones;
        // The lowest byte marked is the first zero byte of x.
        const std::uint64_t zero = (x - ones) & ~x & highs;
        if (zero != 0) return from + static_cast<std::uint64_t>(std::countr_zero(zero) >> 3);
    }
    for (; from < map.cells; ++from) {
        if (kind[from] == unknownCell) return from;
    }
    return map.cells;
}

// Finds each region (breadth first from its first cell in row-major order)
// and hands the regions on in batches, solving them on this thread when no
// other is free.
void findRegions(cellMap& map, batchQueue* queue, solverScratch& scratch) {
    regionBatch batch;
    const auto handOn = [&] {
        if (queue == nullptr || !queue->offer(batch)) solveBatch(map, batch, scratch);
        batch.cells.clear();
        batch.sizes.clear();
    };
    for (std::uint64_t first = nextUnknown(map, 0); first < map.cells;
         first = nextUnknown(map, first + 1)) {
        // The batch's cells are the queue of the search.
        const std::size_t begin = batch.cells.size();
        map.kind[first] = takenCell;
        batch.cells.push_back(first);
        for (std::size_t next = begin; next < batch.cells.size(); ++next) {
            const std::uint64_t i = batch.cells[next];
            map.place[i] = static_cast<std::uint32_t>(next - begin);
            eachNeighbour(map, i, [&](std::uint64_t j, double) {
                if (map.kind[j] != unknownCell) return;
                map.kind[j] = takenCell;
                batch.cells.push_back(j);
            });
        }
        batch.sizes.push_back(batch.cells.size() - begin);
        if (batch.cells.size() >= batchCells) handOn();
    }
    if (!batch.sizes.empty()) handOn();
}

// The grid's cells into the map, on `parts` threads, each a band of rows;
// returns the tolerance, from the reached cells' range.
double loadMap(const heightGrid& grid, cellMap& map, std::int64_t parts) {
    const auto width = static_cast<std::size_t>(map.cols);
    map.width = map.cols + 2;
    map.cells = static_cast<std::size_t>((map.rows + 2) * map.width);
    // Left as they come: each band of rows fills its own, and a place is
    // written before it is read.
    map.kind.reset(new std::uint8_t[map.cells]);
    map.value.reset(new float[map.cells]);
    map.place.reset(new std::uint32_t[map.cells]);
    const auto outside = [&](std::size_t from, std::size_t count) {
        std::fill_n(map.kind.get() + from, count, std::uint8_t{outsideCell});
        std::fill_n(map.value.get() + from, count, std::numeric_limits<float>::quiet_NaN());
    };
    outside(0, map.at(0, 0));
    outside(map.at(map.rows - 1, map.cols), map.cells - map.at(map.rows - 1, map.cols));
    std::vector<double> lows(static_cast<std::size_t>(parts)), highs(lows.size());
    inParallel(parts, [&](std::int64_t p) {
        // A reached cell's height is never NaN: the heights are read into
        // the map as they stand, NaN where unreached, and the kinds follow.
        // Without branches, which scattered cells would mispredict; the
        // range passes over the NaN.
        float low = std::numeric_limits<float>::infinity(), high = -low;
        for (std::int64_t r = map.rows * p / parts; r < map.rows * (p + 1) / parts; ++r) {
            const std::size_t at = map.at(r, 0);
            float* const value = map.value.get() + at;
            std::uint8_t* const kind = map.kind.get() + at;
            grid.readHeights(r, 1.0f, std::numeric_limits<float>::quiet_NaN(), value);
            outside(at - 1, 1);
            outside(at + width, 1);
            for (std::size_t c = 0; c < width; ++c) {
                const float v = value[c];
                kind[c] = v == v ? fixedCell : unknownCell;
                low = v < low ? v : low;
                high = v > high ? v : high;
            }
        }
        lows[static_cast<std::size_t>(p)] = low;
        highs[static_cast<std::size_t>(p)] = high;
    });
    const double low = *std::min_element(lows.begin(), lows.end());
    const double high = *std::max_element(highs.begin(), highs.end());
    return high > low ? 1e-9 * (high - low) : 1e-9;
}

// This thread finds the regions and the others solve them.
void solveRegions(cellMap& map, std::int64_t parts) {
    batchQueue queue(static_cast<std::size_t>(2 * (parts - 1)));
    inParallel(parts, [&](std::int64_t p) {
        solverScratch scratch;
        if (p > 0) {
            regionBatch batch;
            try {
                while (queue.take(batch)) solveBatch(map, batch, scratch);
            } catch (...) {
                while (queue.take(batch)) {
                }
                throw;
            }
            return;
        }
        try {
            findRegions(map, parts > 1 ? &queue : nullptr, scratch);
        } catch (...) {
            queue.close();
            throw;
        }
        queue.close();
    });
}

}  // namespace

std::uint64_t fillHarmonic(heightGrid& grid, double sideX, double sideZ, double distance,
                           int threads) {
    cellMap map;
    map.rows = grid.rows();
    map.cols = grid.cols();
    map.wx = 1.0 / (sideX * sideX);
    map.wz = 1.0 / (sideZ * sideZ);
    const std::int64_t parts =
        std::clamp<std::int64_t>(threads, 1, std::max<std::int64_t>(map.rows, 1));
    map.tolerance = loadMap(grid, map, parts);
    if (std::isfinite(distance)) {
        distanceMarker marker(map, distance);
        nearestSites(grid, sideX, sideZ, marker, threads);
    }
    solveRegions(map, parts);
    const auto width = static_cast<std::size_t>(map.cols);
    return putRows(grid, parts, [&](std::int64_t r, bool* put) {
        const std::size_t at = map.at(r, 0);
        for (std::size_t c = 0; c < width; ++c) {
            put[c] = map.kind[at + c] == takenCell && !std::isnan(map.value[at + c]);
        }
        return std::pair<const float*, const bool*>{map.value.get() + at, put};
    });
}
