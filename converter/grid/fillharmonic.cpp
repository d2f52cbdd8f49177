#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "converter/grid/fillmethods.h"

// The cells to fill solve the discrete Laplace equation with the reached
// cells fixed, by multigrid: the finest level holds every cell in double
// (the reached ones fixed), and each coarser level joins 2 x 2 cells into
// one, with the Galerkin operator of that joining, in floats: a coarse level
// only corrects the finest, whose residual is always worked out in double.
//
// A region of cells to fill with no path to a reached cell cannot arise: a
// cell within the fill distance of a reached cell is joined to it by a path
// of cells no farther from it (step along one axis, then the other), and
// without a distance every cell is joined to every other.

namespace {

enum : std::uint8_t { fixedCell, unknownCell, outsideCell };

// A bound on the cycles, far beyond what the stopping rule needs, should
// rounding keep the residual from ever falling below it.
constexpr int maxCycles = 500;

// A coarse level: for each cell the weight of its own value and the
// couplings to the next cell along the row (east) and down the column
// (south); a cell with no weight is not an unknown.
struct coarseLevel {
    std::int64_t rows = 0, cols = 0;
    std::vector<float> diag, east, south, x, b;

    std::size_t at(std::int64_t r, std::int64_t c) const {
        return static_cast<std::size_t>(r * cols + c);
    }
};

// The finest level, with a border of outside cells all round. A cell's
// state holds its kind in the high bits and, in the low four, which of its
// neighbours (north, south, west, east) take part. Outside cells hold 0, so
// that a sum over all four neighbours is the sum over those taking part.
struct fineLevel {
    std::int64_t rows = 0, cols = 0, width = 0;
    double wx = 1.0, wz = 1.0;  // 1 / sideX^2 between rows, 1 / sideZ^2 between columns
    std::vector<double> x;
    std::vector<std::uint8_t> state;
    // By state: the weight of the neighbours taking part; for the cells to
    // fill, its inverse and 1 (else 0 and 0); and 1 - that, what a sweep
    // keeps of a cell. Sweeps use them rather than branch on the kind: in
    // scattered holes either kind is as likely.
    double weightsOf[256] = {}, inverseOf[256] = {}, unknownOf[256] = {}, keepOf[256] = {};

    std::size_t at(std::int64_t r, std::int64_t c) const {
        return static_cast<std::size_t>((r + 1) * width + c + 1);
    }
    int kind(std::size_t i) const { return state[i] >> 4; }
    void setKind(std::size_t i, int k) { state[i] = static_cast<std::uint8_t>(k << 4); }
    // Notes the neighbours of each cell, once every kind is known.
    void noteNeighbours() {
        const auto w = static_cast<std::size_t>(width);
        for (std::int64_t r = 0; r < rows; ++r) {
            for (std::int64_t c = 0; c < cols; ++c) {
                const std::size_t i = at(r, c);
                const int mask = (kind(i - w) != outsideCell ? 1 : 0) |
                                 (kind(i + w) != outsideCell ? 2 : 0) |
                                 (kind(i - 1) != outsideCell ? 4 : 0) |
                                 (kind(i + 1) != outsideCell ? 8 : 0);
                state[i] = static_cast<std::uint8_t>(state[i] | mask);
            }
        }
        for (int s = 0; s < 256; ++s) {
            weightsOf[s] = ((s & 1) != 0 ? wx : 0.0) + ((s & 2) != 0 ? wx : 0.0) +
                           ((s & 4) != 0 ? wz : 0.0) + ((s & 8) != 0 ? wz : 0.0);
            const bool unknown = s >> 4 == unknownCell && (s & 15) != 0;
            inverseOf[s] = unknown ? 1.0 / weightsOf[s] : 0.0;
            unknownOf[s] = unknown ? 1.0 : 0.0;
            keepOf[s] = unknown ? 0.0 : 1.0;
        }
    }
    // The weighted sum of cell i's neighbours.
    double neighbourSum(std::size_t i) const {
        const auto w = static_cast<std::size_t>(width);
        return wx * (x[i - w] + x[i + w]) + wz * (x[i - 1] + x[i + 1]);
    }
    double weights(std::size_t i) const { return weightsOf[state[i]]; }
    // The finest level's stencil, in the form of a coarse level's.
    double diagAt(std::int64_t r, std::int64_t c) const {
        const std::size_t i = at(r, c);
        return kind(i) == unknownCell ? weights(i) : 0.0;
    }
    double eastAt(std::int64_t r, std::int64_t c) const {
        const std::size_t i = at(r, c);
        return kind(i) == unknownCell && kind(i + 1) == unknownCell ? wz : 0.0;
    }
    double southAt(std::int64_t r, std::int64_t c) const {
        const std::size_t i = at(r, c);
        const auto w = static_cast<std::size_t>(width);
        return kind(i) == unknownCell && kind(i + w) == unknownCell ? wx : 0.0;
    }
};

struct coarseStencil {
    const coarseLevel& level;
    std::int64_t rows() const { return level.rows; }
    std::int64_t cols() const { return level.cols; }
    double diagAt(std::int64_t r, std::int64_t c) const { return level.diag[level.at(r, c)]; }
    double eastAt(std::int64_t r, std::int64_t c) const { return level.east[level.at(r, c)]; }
    double southAt(std::int64_t r, std::int64_t c) const { return level.south[level.at(r, c)]; }
};

struct fineStencil {
    const fineLevel& level;
    std::int64_t rows() const { return level.rows; }
    std::int64_t cols() const { return level.cols; }
    double diagAt(std::int64_t r, std::int64_t c) const { return level.diagAt(r, c); }
    double eastAt(std::int64_t r, std::int64_t c) const { return level.eastAt(r, c); }
    double southAt(std::int64_t r, std::int64_t c) const { return level.southAt(r, c); }
};

// The Galerkin operator of joining 2 x 2 cells of `from`: the couplings
// across the blocks add up, and a block's own weight is its cells' less the
// couplings inside it, twice.
template <class stencil>
coarseLevel coarsened(const stencil& from) {
    coarseLevel to;
    to.rows = (from.rows() + 1) / 2;
    to.cols = (from.cols() + 1) / 2;
    const auto size = static_cast<std::size_t>(to.rows * to.cols);
    to.diag.assign(size, 0.0f);
    to.east.assign(size, 0.0f);
    to.south.assign(size, 0.0f);
    to.x.assign(size, 0.0f);
    to.b.assign(size, 0.0f);
    for (std::int64_t R = 0; R < to.rows; ++R) {
        for (std::int64_t C = 0; C < to.cols; ++C) {
            double diag = 0.0, east = 0.0, south = 0.0;
            for (std::int64_t r = 2 * R; r < std::min(2 * R + 2, from.rows()); ++r) {
                for (std::int64_t c = 2 * C; c < std::min(2 * C + 2, from.cols()); ++c) {
                    diag += from.diagAt(r, c);
                    const double e = c + 1 < from.cols() ? from.eastAt(r, c) : 0.0;
                    const double s = r + 1 < from.rows() ? from.southAt(r, c) : 0.0;
                    if (c == 2 * C) diag -= 2.0 * e; else east += e;
                    if (r == 2 * R) diag -= 2.0 * s; else south += s;
                }
            }
            const std::size_t i = to.at(R, C);
            to.diag[i] = diag > 0.0 ? static_cast<float>(diag) : 0.0f;
            to.east[i] = static_cast<float>(east);
            to.south[i] = static_cast<float>(south);
        }
    }
    return to;
}

// The weighted sum of a coarse cell's neighbours.
double coarseNeighbours(const coarseLevel& level, std::int64_t r, std::int64_t c) {
    const std::size_t i = level.at(r, c);
    const auto cols = static_cast<std::size_t>(level.cols);
    double sum = 0.0;
    if (r > 0) sum += double{level.south[i - cols]} * level.x[i - cols];
    if (c > 0) sum += double{level.east[i - 1]} * level.x[i - 1];
    if (c + 1 < level.cols) sum += double{level.east[i]} * level.x[i + 1];
    if (r + 1 < level.rows) sum += double{level.south[i]} * level.x[i + cols];
    return sum;
}

// One red-black Gauss-Seidel sweep: the cells whose row and column add up
// to an even number, then the others; backward, the other way round, so
// that a cycle stays symmetric. The second colour follows a row behind the
// first, which is all it waits for, so that a sweep reads the level once.
template <class level, class rowSweep>
void redBlack(level& on, bool forward, const rowSweep& sweep) {
    const int first = forward ? 0 : 1;
    for (std::int64_t r = 0; r < on.rows; ++r) {
        sweep(on, r, (r + first) & 1);
        if (r > 0) sweep(on, r - 1, (r - 1 + first + 1) & 1);
    }
    if (on.rows > 0) sweep(on, on.rows - 1, (on.rows - 1 + first + 1) & 1);
}

void smoothCoarse(coarseLevel& level, bool forward) {
    redBlack(level, forward, [](coarseLevel& on, std::int64_t r, std::int64_t from) {
        for (std::int64_t c = from; c < on.cols; c += 2) {
            const std::size_t i = on.at(r, c);
            if (on.diag[i] == 0.0f) continue;
            on.x[i] = static_cast<float>((on.b[i] + coarseNeighbours(on, r, c)) / on.diag[i]);
        }
    });
}

void smoothFine(fineLevel& level, bool forward) {
    redBlack(level, forward, [](fineLevel& on, std::int64_t r, std::int64_t from) {
        for (std::int64_t c = from; c < on.cols; c += 2) {
            const std::size_t i = on.at(r, c);
            const std::uint8_t state = on.state[i];
            on.x[i] = on.keepOf[state] * on.x[i] + on.inverseOf[state] * on.neighbourSum(i);
        }
    });
}

// The sum of term(r, c) over the cells of rows x cols that block R, C joins.
template <class summand>
double sumOverBlock(std::int64_t R, std::int64_t C, std::int64_t rows, std::int64_t cols,
                    const summand& term) {
    double sum = 0.0;
    for (std::int64_t r = 2 * R; r < std::min(2 * R + 2, rows); ++r) {
        for (std::int64_t c = 2 * C; c < std::min(2 * C + 2, cols); ++c) sum += term(r, c);
    }
    return sum;
}

// The residual of the finest level, joined onto the first coarse level's
// right-hand side; returns the largest residual as the stopping rule
// measures it (the weighted mean of the neighbours less the cell).
double restrictFine(const fineLevel& fine, coarseLevel& coarse) {
    std::fill(coarse.b.begin(), coarse.b.end(), 0.0f);
    std::fill(coarse.x.begin(), coarse.x.end(), 0.0f);
    double largest = 0.0;
    for (std::int64_t R = 0; R < coarse.rows; ++R) {
        for (std::int64_t C = 0; C < coarse.cols; ++C) {
            const auto term = [&](std::int64_t r, std::int64_t c) {
                const std::size_t i = fine.at(r, c);
                const std::uint8_t state = fine.state[i];
                const double sum = fine.neighbourSum(i);
                const double off = fine.inverseOf[state] * sum - fine.unknownOf[state] * fine.x[i];
                largest = std::max(largest, std::fabs(off));
                return fine.unknownOf[state] * (sum - fine.weightsOf[state] * fine.x[i]);
            };
            const double b = sumOverBlock(R, C, fine.rows, fine.cols, term);
            coarse.b[coarse.at(R, C)] = static_cast<float>(b);
        }
    }
    return largest;
}

void restrictCoarse(const coarseLevel& from, coarseLevel& to) {
    for (std::int64_t R = 0; R < to.rows; ++R) {
        for (std::int64_t C = 0; C < to.cols; ++C) {
            const auto term = [&](std::int64_t r, std::int64_t c) {
                const std::size_t i = from.at(r, c);
                if (from.diag[i] == 0.0f) return 0.0;
                return from.b[i] + coarseNeighbours(from, r, c) - double{from.diag[i]} * from.x[i];
            };
            const double b = sumOverBlock(R, C, from.rows, from.cols, term);
            to.b[to.at(R, C)] = static_cast<float>(b);
            to.x[to.at(R, C)] = 0.0f;
        }
    }
}

// The step along the coarse correction that lowers the error's energy the
// most: (x . b) / (x . A x), all on the coarse level.
double stepLength(const coarseLevel& level) {
    double along = 0.0, energy = 0.0;
    for (std::int64_t r = 0; r < level.rows; ++r) {
        for (std::int64_t c = 0; c < level.cols; ++c) {
            const std::size_t i = level.at(r, c);
            if (level.diag[i] == 0.0f) continue;
            const double x = level.x[i];
            along += x * level.b[i];
            energy += x * (double{level.diag[i]} * x - coarseNeighbours(level, r, c));
        }
    }
    return energy > 0.0 ? along / energy : 0.0;
}

class multigrid {
public:
    explicit multigrid(fineLevel& fine) : fine(fine) {
        levels.push_back(coarsened(fineStencil{fine}));
        while (levels.back().rows > 2 || levels.back().cols > 2) {
            levels.push_back(coarsened(coarseStencil{levels.back()}));
        }
    }

    // One cycle: returns the largest residual before its correction; when
    // that is below `tolerance`, the finest level is left as it was.
    double cycle(double tolerance) {
        for (int i = 0; i < fineSweeps; ++i) smoothFine(fine, true);
        const double largest = restrictFine(fine, levels[0]);
        if (largest < tolerance) return largest;
        solveCoarse(0);
        const coarseLevel& coarse = levels[0];
        const double step = stepLength(coarse);
        for (std::int64_t r = 0; r < fine.rows; ++r) {
            for (std::int64_t c = 0; c < fine.cols; ++c) {
                const std::size_t i = fine.at(r, c);
                const double e = step * coarse.x[coarse.at(r / 2, c / 2)];
                fine.x[i] += fine.unknownOf[fine.state[i]] * e;
            }
        }
        for (int i = 0; i < fineSweeps; ++i) smoothFine(fine, false);
        return largest;
    }

private:
    void solveCoarse(std::size_t l) {
        coarseLevel& level = levels[l];
        if (l + 1 == levels.size()) {
            for (int i = 0; i < 8; ++i) {
                smoothCoarse(level, true);
                smoothCoarse(level, false);
            }
            return;
        }
        for (int i = 0; i < coarseSweeps; ++i) smoothCoarse(level, true);
        coarseLevel& next = levels[l + 1];
        restrictCoarse(level, next);
        solveCoarse(l + 1);
        const double step = stepLength(next);
        for (std::int64_t r = 0; r < level.rows; ++r) {
            for (std::int64_t c = 0; c < level.cols; ++c) {
                const std::size_t i = level.at(r, c);
                if (level.diag[i] != 0.0f) {
                    level.x[i] += static_cast<float>(step * next.x[next.at(r / 2, c / 2)]);
                }
            }
        }
        for (int i = 0; i < coarseSweeps; ++i) smoothCoarse(level, false);
    }

    // More sweeps of the finest level buy fewer cycles, but not enough to
    // pay for themselves: what holds the cycles back is the coarse
    // correction, which copies a value onto each 2 x 2 block.
    static constexpr int fineSweeps = 1;
    static constexpr int coarseSweeps = 2;
    fineLevel& fine;
    std::vector<coarseLevel> levels;
};

// Marks the cells within `distance` of a reached cell as they are found.
class distanceMarker final : public nearestVisitor {
public:
    distanceMarker(fineLevel& level, double distance) : level(level), limit(distance * distance) {}
    void row(std::int64_t r, const nearestRow& nearest) override {
        for (std::int64_t c = 0; c < level.cols; ++c) {
            if (!nearest.reached[c] && !(nearest.distance2[c] <= limit)) {
                level.setKind(level.at(r, c), outsideCell);
            }
        }
    }

private:
    fineLevel& level;
    double limit;
};

}  // namespace

std::uint64_t fillHarmonic(heightGrid& grid, double sideX, double sideZ, double distance) {
    fineLevel fine;
    fine.rows = grid.rows();
    fine.cols = grid.cols();
    fine.width = fine.cols + 2;
    fine.wx = 1.0 / (sideX * sideX);
    fine.wz = 1.0 / (sideZ * sideZ);
    const auto cells = static_cast<std::size_t>((fine.rows + 2) * fine.width);
    fine.state.assign(cells, outsideCell << 4);
    for (std::int64_t r = 0; r < fine.rows; ++r) {
        std::fill_n(fine.state.begin() + static_cast<std::ptrdiff_t>(fine.at(r, 0)), fine.cols,
                    std::uint8_t{unknownCell << 4});
    }
    if (std::isfinite(distance)) {
        distanceMarker marker(fine, distance);
        nearestSites(grid, sideX, sideZ, marker);
    }
    fine.x.assign(cells, 0.0);
    const auto width = static_cast<std::size_t>(fine.cols);
    std::vector<double> values(width);
    const std::unique_ptr<bool[]> reached(new bool[width]);
    double low = std::numeric_limits<double>::infinity(), high = -low, total = 0.0;
    std::uint64_t count = 0;
    for (std::int64_t r = 0; r < fine.rows; ++r) {
        grid.readRow(r, 1.0f, 0.0f, values.data(), reached.get());
        for (std::size_t c = 0; c < width; ++c) {
            if (!reached[c]) continue;
            const std::size_t i = fine.at(r, static_cast<std::int64_t>(c));
            fine.setKind(i, fixedCell);
            fine.x[i] = values[c];
            low = std::min(low, values[c]);
            high = std::max(high, values[c]);
            total += values[c];
            ++count;
        }
    }
    // Every cell to fill starts at the mean of the reached cells.
    const double start = total / static_cast<double>(count);
    for (std::size_t i = 0; i < cells; ++i) {
        if (fine.kind(i) == unknownCell) fine.x[i] = start;
    }
    fine.noteNeighbours();
    const double tolerance = high > low ? 1e-9 * (high - low) : 1e-9;
    {
        multigrid solver(fine);
        for (int cycles = 0; cycles < maxCycles && solver.cycle(tolerance) >= tolerance; ++cycles) {
        }
    }
    std::vector<float> filled(width);
    const std::unique_ptr<bool[]> put(new bool[width]);
    std::uint64_t filledCount = 0;
    for (std::int64_t r = 0; r < fine.rows; ++r) {
        for (std::size_t c = 0; c < width; ++c) {
            const std::size_t i = fine.at(r, static_cast<std::int64_t>(c));
            put[c] = fine.kind(i) == unknownCell;
            filled[c] = static_cast<float>(fine.x[i]);
            filledCount += put[c] ? 1 : 0;
        }
        grid.fillRow(r, filled.data(), put.get());
    }
    return filledCount;
}
