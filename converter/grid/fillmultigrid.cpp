#include "converter/grid/fillmultigrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Cell-centred multigrid: each coarser level joins 2 x 2 cells into one.
// A coarse level's operator is half the Galerkin operator of that joining
// (the couplings across a block add up, and a block's own weight is its
// cells' less the couplings inside it, twice): joining gives twice the
// weight a coarse Laplacian has. Residuals go down as sums over the
// blocks, corrections come up interpolated bilinearly from the four
// nearest coarse cells. Coarse levels hold floats: they only correct the
// finest, whose residual is always worked out in double, and the finest
// takes each correction with the step that lowers the error's energy most,
// so that no cycle can make it worse. Sweeps, residuals and corrections run
// as the kernels of the CPU's instruction set (kernels/relax.h), over a
// level's rows as one run of cells.

namespace {

// A bound on the cycles, far beyond what the stopping rule needs, should
// rounding keep the residual from ever falling below it.
constexpr int maxCycles = 200;

// Sweeps of each coarse level before and after its correction (the finest
// level has one): coarse sweeps cost a quarter as much as fine ones, and
// two buy a third fewer cycles.
constexpr int coarseSweeps = 2;

// The step the finest level takes of each correction while cycles go well:
// the correction overshoots, most on the smoothest errors, whose coarse
// representation lies nearer the reached cells than they do. Within a few
// hundredths of the best step on straight-edged regions.
constexpr double usualStep = 0.8;

// A level's stencil as the joining reads it: its own weight, and its
// coupling to the next cell east and south (0 past its edges).
template <class kindFn, class weightFn, class fixedFn, class eastFn, class southFn>
void joinInto(std::int64_t rows, std::int64_t cols, const kindFn& kind, const weightFn& weight,
              const fixedFn& fixed, const eastFn& east, const southFn& south, double fixedScale,
              coarseLevel& to) {
    to.rows = (rows + 1) / 2;
    to.cols = (cols + 1) / 2;
    to.width = widthFor(to.cols);
    const auto size = static_cast<std::size_t>((to.rows + 2) * to.width);
    for (std::vector<float>* v :
         {&to.diag, &to.fixed, &to.inverse, &to.east, &to.south, &to.x, &to.other, &to.b}) {
        v->assign(size, 0.0f);
    }
    to.kind.assign(size, outsideCell);
    for (std::int64_t R = 0; R < to.rows; ++R) {
        for (std::int64_t C = 0; C < to.cols; ++C) {
            double diag = 0.0, e = 0.0, s = 0.0, toFixed = 0.0;
            bool hasUnknown = false, hasFixed = false;
            for (std::int64_t r = 2 * R; r < std::min(2 * R + 2, rows); ++r) {
                for (std::int64_t c = 2 * C; c < std::min(2 * C + 2, cols); ++c) {
                    hasUnknown = hasUnknown || kind(r, c) == unknownCell;
                    hasFixed = hasFixed || kind(r, c) == fixedCell;
                    diag += weight(r, c);
                    toFixed += fixed(r, c);
                    const double toEast = c + 1 < cols ? east(r, c) : 0.0;
                    const double toSouth = r + 1 < rows ? south(r, c) : 0.0;
                    if (c == 2 * C) diag -= 2.0 * toEast; else e += toEast;
                    if (r == 2 * R) diag -= 2.0 * toSouth; else s += toSouth;
                }
            }
            const std::size_t i = to.at(R, C);
            to.kind[i] = hasUnknown ? unknownCell : hasFixed ? fixedCell : outsideCell;
            diag = 0.5 * (diag - toFixed) + fixedScale * toFixed;
            if (diag > 0.0) {
                to.diag[i] = static_cast<float>(diag);
                to.inverse[i] = static_cast<float>(1.0 / diag);
                to.fixed[i] = static_cast<float>(fixedScale * toFixed);
            }
            to.east[i] = static_cast<float>(0.5 * e);
            to.south[i] = static_cast<float>(0.5 * s);
        }
    }
}

// Red-black Gauss-Seidel: the cells whose row and column add up to an even
// number, then the others; or the other way round.
void smoothCoarse(coarseLevel& level, bool forward) {
    const auto relax = kernels().relaxCoarse;
    for (int colour = 0; colour < 2; ++colour) {
        relax(level.cells(), static_cast<std::size_t>(forward ? colour : 1 - colour),
              level.other.data() + level.at(0, 0));
        level.x.swap(level.other);
    }
}

// From colour `from` (0 or 1) of the sweep's order on.
void smoothFine(fineLevel& level, bool forward, int from = 0) {
    const auto relax = kernels().relaxFine;
    for (int colour = from; colour < 2; ++colour) {
        relax(level.cells(0, level.rows), static_cast<std::size_t>(forward ? colour : 1 - colour));
    }
}

// The finest level's residuals and corrections pass through the scratch
// this many rows (an even number) at a time, so that it stays small
// beside the level.
constexpr std::int64_t chunkRows = 16;

// Adds each 2 x 2 block's residuals (of rows first .. first + rows - 1
// of a level `width` cells a row, from the first's first cell) to the cell
// of the coarser level `to` it joins into; past an odd level's last row or
// column they are 0.
void addBlocks(const std::vector<float>& residuals, std::int64_t first, std::int64_t rows,
               std::int64_t width, coarseLevel& to) {
    for (std::int64_t r = 0; r < rows; ++r) {
        const float* row = residuals.data() + r * width;
        float* b = to.b.data() + to.at((first + r) >> 1, 0);
        for (std::int64_t C = 0; C < to.cols; ++C) b[C] += row[2 * C] + row[2 * C + 1];
    }
}

// Notes the outside cells beside cells to solve, and the cells each takes
// its correction from (fillGhosts).
void findGhosts(coarseLevel& level) {
    level.ghosts.clear();
    const auto size = static_cast<std::ptrdiff_t>(level.x.size());
    const auto width = static_cast<std::ptrdiff_t>(level.width);
    for (std::ptrdiff_t i = 0; i < size; ++i) {
        if (level.kind[static_cast<std::size_t>(i)] != outsideCell) continue;
        coarseLevel::ghost g{static_cast<std::size_t>(i), {}, 0};
        const auto take = [&](std::ptrdiff_t offset) {
            const std::ptrdiff_t j = i + offset;
            if (j < 0 || j >= size || level.kind[static_cast<std::size_t>(j)] != unknownCell) return;
            g.from[g.count++] = static_cast<std::size_t>(j);
        };
        for (const std::ptrdiff_t offset : {-width, width, std::ptrdiff_t{-1}, std::ptrdiff_t{1}}) {
            take(offset);
        }
        if (g.count == 0) {
            for (const std::ptrdiff_t offset : {-width - 1, -width + 1, width - 1, width + 1}) {
                take(offset);
            }
        }
        if (g.count > 0) level.ghosts.push_back(g);
    }
}

// Gives each outside cell beside cells to solve the mean of their
// corrections (of those diagonal to it when none is beside it), so that
// interpolation carries a correction on to the edge of the grid or of the
// fill distance, where nothing holds the cells, rather than bending it to 0
// as it does towards reached cells, which do hold them. Other outside cells
// hold 0, as sweeps leave them.
void fillGhosts(coarseLevel& level) {
    for (const coarseLevel::ghost& g : level.ghosts) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < g.count; ++k) sum += level.x[g.from[k]];
        level.x[g.cell] = sum / static_cast<float>(g.count);
    }
}

// The coarse corrections interpolated to rows first .. first + rows - 1
// of the finer level, width cells a row, into `into` laid out as they are:
// 9/16 of a cell's block's, 3/16 of each of the two blocks beside it on
// its side, 1/16 of the one across.
void interpolate(const coarseLevel& coarse, std::int64_t first, std::int64_t rows,
                 std::int64_t width, std::vector<float>& into) {
    const auto interpolateRow = kernels().interpolateRow;
    into.resize(static_cast<std::size_t>(rows * width));
    for (std::int64_t k = 0; k < rows; ++k) {
        const std::int64_t r = first + k;
        const std::int64_t R = r >> 1, R2 = (r & 1) != 0 ? R + 1 : R - 1;
        interpolateRow(coarse.x.data() + coarse.at(R, 0), coarse.x.data() + coarse.at(R2, 0),
                       static_cast<std::size_t>(coarse.cols), into.data() + k * width);
    }
}

// A block's coupling to the reached cells beside it, against its cells':
// half of theirs would hold for couplings between blocks, but a reached
// cell lies nearer a block's centre than the next block's centre does. On
// a straight edge, with the region's first cell starting a block, level l's
// cells lie (2^l + 1) / 2 cells from the reached ones, so the coupling is
// 2^(l+1) / (2^l + 1) times the fine one: each level multiplies the sum of
// its children's by (2^l + 1) / (2^(l+1) + 1).
double fixedScale(std::size_t l) {
    const double size = std::ldexp(1.0, static_cast<int>(std::min<std::size_t>(l, 60)));
    return (size + 1.0) / (2.0 * size + 1.0);
}

}  // namespace

void fineLevel::reset(std::int64_t boxRows, std::int64_t boxCols) {
    rows = boxRows;
    cols = boxCols;
    width = widthFor(cols);
    const auto size = static_cast<std::size_t>((rows + 2) * width);
    state.assign(size, outsideCell << 4);
    x.assign(size, 0.0);
}

void fineLevel::noteNeighbours() {
    for (int s = 0; s < 256; ++s) {
        weightsOf[s] = ((s & 1) != 0 ? wx : 0.0) + ((s & 2) != 0 ? wx : 0.0) +
                       ((s & 4) != 0 ? wz : 0.0) + ((s & 8) != 0 ? wz : 0.0);
        const bool unknown = s >> 4 == unknownCell && (s & 15) != 0;
        inverseOf[s] = unknown ? 1.0 / weightsOf[s] : 0.0;
        unknownOf[s] = unknown ? 1.0 : 0.0;
    }
    inverse.assign(state.size(), 0.0);
    weight.assign(state.size(), 0.0f);
    const auto w = static_cast<std::size_t>(width);
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::size_t i = at(r, 0); i < at(r, cols); ++i) {
            const auto mask = static_cast<std::uint8_t>(
                (kind(i - w) != outsideCell ? 1 : 0) | (kind(i + w) != outsideCell ? 2 : 0) |
                (kind(i - 1) != outsideCell ? 4 : 0) | (kind(i + 1) != outsideCell ? 8 : 0));
            const std::uint8_t s = state[i] |= mask;
            inverse[i] = inverseOf[s];
            weight[i] = static_cast<float>(unknownOf[s] * weightsOf[s]);
        }
    }
}

void fineLevel::startBetweenReached(double fallback) {
    // Each line's estimate is linear between the reached cells at its two
    // ends (or the one there is), weighted by 1 / span^2: short spans say
    // more. Outside cells end a line without a value.
    // The weighted sums go into the unknown cells' x, which nothing reads
    // till they are done, and the sums of weights into `weight`, before it
    // holds the neighbours' weights.
    weight.assign(x.size(), 0.0f);
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (kind(i) == unknownCell) x[i] = 0.0;
    }
    const auto alongLine = [&](std::size_t first, std::size_t step, std::int64_t count,
                               double lineWeight) {
        std::int64_t from = -1;  // the last reached cell, by its place on the line
        for (std::int64_t k = 0; k <= count; ++k) {
            const std::size_t i = first + static_cast<std::size_t>(k) * step;
            const int kindHere = k < count ? kind(i) : outsideCell;
            if (kindHere == unknownCell) continue;
            // Cells from + 1 .. k - 1 lie between two ends.
            const std::size_t start = first + static_cast<std::size_t>(from) * step;
            const bool left = from >= 0 && kind(start) == fixedCell;
            const bool right = kindHere == fixedCell;
            if (left && right) {
                // One span, and one weight, for every cell between.
                const auto span = static_cast<double>(k - from);
                const double w = lineWeight / (span * span), byWeight = w / span;
                for (std::int64_t m = from + 1; m < k; ++m) {
                    const std::size_t at = first + static_cast<std::size_t>(m) * step;
                    x[at] += (x[start] * static_cast<double>(k - m) +
                              x[i] * static_cast<double>(m - from)) * byWeight;
                    weight[at] += static_cast<float>(w);
                }
            } else if (left || right) {
                const double value = left ? x[start] : x[i];
                for (std::int64_t m = from + 1; m < k; ++m) {
                    const std::size_t at = first + static_cast<std::size_t>(m) * step;
                    const auto span = 2.0 * static_cast<double>(left ? m - from : k - m);
                    const double w = lineWeight / (span * span);
                    x[at] += w * value;
                    weight[at] += static_cast<float>(w);
                }
            }
            from = k;
        }
    };
    const auto w = static_cast<std::size_t>(width);
    for (std::int64_t r = 0; r < rows; ++r) alongLine(at(r, 0), 1, cols, wz);
    for (std::int64_t c = 0; c < cols; ++c) alongLine(at(0, c), w, rows, wx);
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (kind(i) == unknownCell) x[i] = weight[i] > 0.0f ? x[i] / weight[i] : fallback;
    }
}

void boxMultigrid::build(const fineLevel& fine) {
    used = 0;
    const auto add = [&]() -> coarseLevel& {
        if (used == levels.size()) levels.emplace_back();
        return levels[used++];
    };
    {
        const auto unknown = [&](std::int64_t r, std::int64_t c) {
            return fine.kind(fine.at(r, c)) == unknownCell;
        };
        joinInto(
            fine.rows, fine.cols,
            [&](std::int64_t r, std::int64_t c) { return fine.kind(fine.at(r, c)); },
            [&](std::int64_t r, std::int64_t c) {
                const std::size_t i = fine.at(r, c);
                return unknown(r, c) ? fine.weightsOf[fine.state[i]] : 0.0;
            },
            [&](std::int64_t r, std::int64_t c) {
                const std::size_t i = fine.at(r, c);
                if (!unknown(r, c)) return 0.0;
                const auto w = static_cast<std::size_t>(fine.width);
                return (fine.kind(i - w) == fixedCell ? fine.wx : 0.0) +
                       (fine.kind(i + w) == fixedCell ? fine.wx : 0.0) +
                       (fine.kind(i - 1) == fixedCell ? fine.wz : 0.0) +
                       (fine.kind(i + 1) == fixedCell ? fine.wz : 0.0);
            },
            [&](std::int64_t r, std::int64_t c) {
                return unknown(r, c) && unknown(r, c + 1) ? fine.wz : 0.0;
            },
            [&](std::int64_t r, std::int64_t c) {
                return unknown(r, c) && unknown(r + 1, c) ? fine.wx : 0.0;
            },
            fixedScale(0), add());
    }
    while (levels[used - 1].rows > 2 || levels[used - 1].cols > 2) {
        coarseLevel& to = add();
        const coarseLevel& from = levels[used - 2];
        joinInto(
            from.rows, from.cols,
            [&](std::int64_t r, std::int64_t c) { return int{from.kind[from.at(r, c)]}; },
            [&](std::int64_t r, std::int64_t c) { return double{from.diag[from.at(r, c)]}; },
            [&](std::int64_t r, std::int64_t c) { return double{from.fixed[from.at(r, c)]}; },
            [&](std::int64_t r, std::int64_t c) { return double{from.east[from.at(r, c)]}; },
            [&](std::int64_t r, std::int64_t c) { return double{from.south[from.at(r, c)]}; },
            fixedScale(used - 2), to);
    }
    for (std::size_t l = 0; l < used; ++l) findGhosts(levels[l]);
}

double boxMultigrid::restrictFine(fineLevel& fine) {
    coarseLevel& coarse = levels[0];
    std::fill(coarse.b.begin(), coarse.b.end(), 0.0f);
    std::fill(coarse.x.begin(), coarse.x.end(), 0.0f);
    std::fill(coarse.other.begin(), coarse.other.end(), 0.0f);
    const auto residualOf = kernels().residualFine;
    double largest = 0.0;
    for (std::int64_t first = 0; first < fine.rows; first += chunkRows) {
        const std::int64_t rows = std::min(chunkRows, fine.rows - first);
        const std::size_t count = runLength(rows, fine.cols, fine.width);
        scratch.resize(count + 1);
        scratch[count] = 0.0f;  // the cell after an odd last row's end
        largest = std::max(largest, residualOf(fine.cells(first, rows), scratch.data()));
        addBlocks(scratch, first, rows, fine.width, coarse);
    }
    return largest;
}

void boxMultigrid::cycleCoarse(std::size_t l) {
    coarseLevel& level = levels[l];
    if (l + 1 == used) {
        for (int i = 0; i < 10; ++i) {
            smoothCoarse(level, true);
            smoothCoarse(level, false);
        }
        return;
    }
    for (int k = 0; k < coarseSweeps; ++k) smoothCoarse(level, true);
    coarseLevel& next = levels[l + 1];
    std::fill(next.b.begin(), next.b.end(), 0.0f);
    std::fill(next.x.begin(), next.x.end(), 0.0f);
    std::fill(next.other.begin(), next.other.end(), 0.0f);
    const std::size_t count = runLength(level.rows, level.cols, level.width);
    scratch.resize(count + 1);
    scratch[count] = 0.0f;
    kernels().residualCoarse(level.cells(), scratch.data());
    addBlocks(scratch, 0, level.rows, level.width, next);
    cycleCoarse(l + 1);
    fillGhosts(next);
    interpolate(next, 0, level.rows, level.width, scratch);
    kernels().correctCoarse(level.cells(), scratch.data());
    for (int k = 0; k < coarseSweeps; ++k) smoothCoarse(level, false);
}

void boxMultigrid::correctFine(fineLevel& fine, bool search) {
    if (search) correction.assign(fine.x.size(), 0.0f);
    const auto correct = kernels().correctFine;
    for (std::int64_t first = 0; first < fine.rows; first += chunkRows) {
        const std::int64_t rows = std::min(chunkRows, fine.rows - first);
        interpolate(levels[0], first, rows, fine.width, scratch);
        if (!search) {
            correct(fine.cells(first, rows), scratch.data(), usualStep);
            continue;
        }
        const std::size_t from = fine.at(first, 0);
        for (std::size_t k = 0; k < runLength(rows, fine.cols, fine.width); ++k) {
            correction[from + k] = fine.inverse[from + k] != 0.0 ? scratch[k] : 0.0f;
        }
    }
    if (!search) return;
    const auto w = static_cast<std::size_t>(fine.width);
    double downhill = 0.0, energy = 0.0;
    for (std::int64_t r = 0; r < fine.rows; ++r) {
        for (std::int64_t c = 0; c < fine.cols; ++c) {
            const std::size_t i = fine.at(r, c);
            const std::uint8_t state = fine.state[i];
            const double e = correction[i];
            const double residual =
                fine.unknownOf[state] * (fine.neighbourSum(i) - fine.weightsOf[state] * fine.x[i]);
            const double applied =
                fine.unknownOf[state] *
                (fine.weightsOf[state] * e - fine.wx * (double{correction[i - w]} + correction[i + w]) -
                 fine.wz * (double{correction[i - 1]} + correction[i + 1]));
            downhill += e * residual;
            energy += e * applied;
        }
    }
    const double step = energy > 0.0 ? downhill / energy : 0.0;
    for (std::size_t i = 0; i < correction.size(); ++i) fine.x[i] += step * correction[i];
}

int boxMultigrid::solve(fineLevel& fine, double tolerance) {
    build(fine);
    // The usual step until a cycle fails to cut the residual by a tenth;
    // from then on the step that lowers the error's energy most, which no
    // cycle can make worse.
    bool search = false;
    double last = std::numeric_limits<double>::infinity();
    int cycles = 0;
    for (; cycles < maxCycles; ++cycles) {
        // After a cycle's last sweep (the other colour, then this one) the
        // first colour's cells are what another sweep of them would give.
        smoothFine(fine, true, cycles > 0 ? 1 : 0);
        const double largest = restrictFine(fine);
        if (largest < tolerance) break;
        search = search || largest > 0.9 * last;
        last = largest;
        cycleCoarse(0);
        fillGhosts(levels[0]);
        correctFine(fine, search);
        smoothFine(fine, false);
    }
    return cycles;
}
