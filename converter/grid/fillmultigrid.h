#pragma once

// The harmonic fill's multigrid, for one region of cells to fill at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "converter/kernels/kernels.h"

enum : std::uint8_t { fixedCell, unknownCell, outsideCell };

// Levels keep a border of cells that take no part all round, and one more
// column on the right when that makes the width odd: a cell's colour in
// red-black order is then the parity of its place (fineCells).
inline std::int64_t widthFor(std::int64_t cols) { return cols + 2 + (cols % 2 == 0 ? 1 : 0); }
// The cells from a level's first to its last.
inline std::size_t runLength(std::int64_t rows, std::int64_t cols, std::int64_t width) {
    return static_cast<std::size_t>((rows - 1) * width + cols);
}

// A box round one region, with a border of outside cells all round
// (widthFor): the region's cells are unknown, the reached cells next to them fixed, every
// other cell outside. A cell's state holds its kind in the high bits and,
// in the low four, which of its neighbours (north, south, west, east) take
// part. Outside cells hold 0, so that a sum over all four neighbours is the
// sum over those taking part.
struct fineLevel {
    std::int64_t rows = 0, cols = 0, width = 0;
    double wx = 1.0, wz = 1.0;  // 1 / sideX^2 between rows, 1 / sideZ^2 between columns
    std::vector<double> x;
    std::vector<std::uint8_t> state;
    // Once the neighbours are noted: for each cell to solve, the weight of
    // its neighbours and its inverse; 0 for every other cell. The kernels
    // read these rather than the kind.
    std::vector<double> inverse;
    std::vector<float> weight;
    // By state: the weight of the neighbours taking part; for the cells to
    // fill, its inverse and 1 (else 0 and 0).
    double weightsOf[256] = {}, inverseOf[256] = {}, unknownOf[256] = {};

    // Makes a box of rows x cols cells, all outside.
    void reset(std::int64_t boxRows, std::int64_t boxCols);
    std::size_t at(std::int64_t r, std::int64_t c) const {
        return static_cast<std::size_t>((r + 1) * width + c + 1);
    }
    int kind(std::size_t i) const { return state[i] >> 4; }
    void setKind(std::size_t i, int k) { state[i] = static_cast<std::uint8_t>(k << 4); }
    // Notes the neighbours of each cell, once every kind is known.
    void noteNeighbours();
    // Starts each unknown cell between the reached cells nearest it along
    // its row and its column (`fallback` where it sees none), which is
    // nearer the solution than any one value.
    void startBetweenReached(double fallback);
    // Rows first .. first + count - 1 as the kernels read them, once the
    // neighbours are noted.
    fineCells cells(std::int64_t first, std::int64_t count) {
        const std::size_t i = at(first, 0);
        return {x.data() + i, inverse.data() + i, weight.data() + i, runLength(count, cols, width),
                static_cast<std::size_t>(width), wx, wz};
    }
    // The weighted sum of cell i's neighbours.
    double neighbourSum(std::size_t i) const {
        const auto w = static_cast<std::size_t>(width);
        return wx * (x[i - w] + x[i + w]) + wz * (x[i - 1] + x[i + 1]);
    }
};

// A coarse level, with a border of cells that take no part: for each cell
// its own weight and its inverse (0 for a cell that takes no part), the part
// of its weight that couples it to reached cells, the
// couplings to the next cell along the row (east) and down the column
// (south), its correction and its right-hand side.
struct coarseLevel {
    std::int64_t rows = 0, cols = 0, width = 0;
    std::vector<float> diag, fixed, inverse, east, south, x, b;
    std::vector<float> other;  // what sweeps write, to take x's place
    // unknownCell where a cell takes part, fixedCell where one of the cells it
    // joins is reached, else outsideCell
    std::vector<std::uint8_t> kind;
    // The outside cells beside cells that take part, and those cells.
    struct ghost {
        std::size_t cell;
        std::size_t from[4];
        std::size_t count;
    };
    std::vector<ghost> ghosts;

    std::size_t at(std::int64_t r, std::int64_t c) const {
        return static_cast<std::size_t>((r + 1) * width + c + 1);
    }
    coarseCells cells() {
        const std::size_t i = at(0, 0);
        return {x.data() + i,    b.data() + i,     diag.data() + i, inverse.data() + i,
                east.data() + i, south.data() + i, runLength(rows, cols, width),
                static_cast<std::size_t>(width)};
    }
};

// Solves the unknown cells of a box, one region after another, keeping
// its coarse levels' storage from one to the next.
class boxMultigrid {
public:
    // Solves the unknown cells of `fine`, from the values they hold, until
    // the largest residual (the weighted mean of a cell's neighbours less
    // the cell) is below `tolerance`, or a bound on the cycles far beyond
    // what that needs is reached. Returns the cycles it took.
    int solve(fineLevel& fine, double tolerance);

private:
    void build(const fineLevel& fine);
    double restrictFine(fineLevel& fine);
    void correctFine(fineLevel& fine, bool search);
    void cycleCoarse(std::size_t l);

    std::vector<coarseLevel> levels;
    std::size_t used = 0;
    std::vector<float> correction;  // the finest level's, before its step is known
    // A coarse level's residuals or corrections, laid out as it is, or
    // those of a few rows of the finest.
    std::vector<float> scratch;
};
