#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "converter/kernels/scandata.h"

// The loops that each instruction set speeds up, one table of them per set.
// The best set the CPU has is chosen at the first use; tests may force any
// other that it has.

enum class instructionSet { portable, sse2, avx2, avx512 };

// A fixed extent's cells as the grid names them: a code is the cell's tile
// (its place in a directory of tiles, tileColumns a row), then its row and
// column in the tile.
inline constexpr int cellTileShift = 6;
// The codes of points that land in no cell; a cell's code is below both.
inline constexpr std::uint32_t holeCode = 0xFFFFFFFF;     // no height
inline constexpr std::uint32_t outsideCode = 0xFFFFFFFE;  // outside the extent

struct extentCells {
    double xMin = 0.0, xMax = 0.0, zMin = 0.0, zMax = 0.0;
    double lastRow = 0.0, lastCol = 0.0;
    double cellX = 1.0, cellZ = 1.0;
    // Cells centred on nodes (gridSettings::nodes): the bounds are unused.
    bool nodes = false;
    // 1 / cellX and 1 / cellZ when both are exact, else 0.
    double inverseX = 0.0, inverseZ = 0.0;
    std::uint32_t tileColumns = 0;
    bool hasSkipHeight = false;
    float skipHeight = 0.0f;
};

// One reach of an inverse-distance window over a block of windowBlock
// cells: `length` weights, and from the first cell of the block the heights
// of the cells each weight applies to, NaN for a cell no point reached.
inline constexpr std::size_t windowBlock = 32;
struct windowReach {
    const double* heights;
    const double* weights;
    std::size_t length;
};

// One level of a box of the harmonic fill, as one run of `count` cells from
// the first cell of its first row: rows follow one another `width` cells
// apart (an odd number), with cells that take no part between them, so
// that a cell's colour in red-black order (its row and column added up) is
// the parity of its place in the run. Every cell in reach of a stencil,
// from x - width - 1 to x + count + width, is readable.
//
// The finest level holds each cell's value, 1 / the weight of its
// neighbours when it is solved for (else 0) and that weight; wx couples
// rows, wz columns.
struct fineCells {
    double* x;
    const double* inverse;
    const float* weight;
    std::size_t count, width;
    double wx, wz;
};

// A coarse level holds each cell's correction, right-hand side, weight and
// its inverse (0 for a cell that takes no part), and its coupling to the
// next cell east and south.
struct coarseCells {
    float* x;
    const float* b;
    const float* diag;
    const float* inverse;
    const float* east;
    const float* south;
    std::size_t count, width;
};

// Each entry does what the function of the same name in recordscan.h,
// generalformat.h or heightGrid::locate promises, the same byte for byte on
// every set; sumWindow as its comment says.
struct kernelTable {
    instructionSet set;
    const char* name;  // "portable", "sse2", "avx2", "avx512"
    // counting words
    wordCount (*countWords)(const char* data, std::size_t size);
    std::size_t (*endOfLastBlank)(const char* data, std::size_t size);
    // parsing records and lines
    void (*parseRecords)(const char* data, std::size_t size, std::uint64_t words,
                         std::uint64_t firstWord, std::uint64_t endWord,
                         const recordLayout& layout, parsedPart& out);
    void (*parseLines)(const char* data, std::size_t size, const lineLayout& layout,
                       parsedPart& out);
    // formatting a row of heights
    std::size_t (*formatRow)(const float* cells, std::size_t count, char* out);
    // locating cells
    void (*locateCells)(const extentCells& extent, const double* first, const float* height,
                        const double* second, std::size_t count, std::uint32_t* cells);
    // summing inverse-distance windows: for each cell k of a block, from -0
    // and 0, the sums of weights[i] * heights[i + k] and of weights[i] over
    // the reaches in order, each in the order of i, leaving out the NaN
    // heights
    void (*sumWindow)(const windowReach* reaches, std::size_t count, double* sums,
                      double* weights);
    // relaxing the levels of a box: each cell whose place's parity is
    // `first` (0 or 1) and that is solved for set to the weighted mean of
    // its neighbours (a coarse level into out, laid out as x, with every
    // cell of that parity, those that take no part to 0, the others as they
    // are); the fine residuals (weight x (mean - cell), 0 for
    // cells not solved for) as floats, returning the largest |mean - cell|;
    // adding step x the corrections to the cells solved for; the same on
    // coarse levels (residuals 0, and no correction, where cells take no
    // part)
    void (*relaxFine)(const fineCells& level, std::size_t first);
    double (*residualFine)(const fineCells& level, float* residuals);
    void (*correctFine)(const fineCells& level, const float* corrections, double step);
    void (*relaxCoarse)(const coarseCells& level, std::size_t first, float* out);
    void (*residualCoarse)(const coarseCells& level, float* residuals);
    void (*correctCoarse)(const coarseCells& level, const float* corrections);
    // interpolating a coarse level's corrections along a finer row that
    // lies between coarse rows `near` and `far` (3 : 1), from their count
    // cells (with the cells before and after them) to the 2 x count cells
    // of the row (3 : 1 between the two nearest coarse cells)
    void (*interpolateRow)(const float* near, const float* far, std::size_t count, float* out);
    // levelling a row: heightLevel of each height, for a range whose lowest
    // is `lowest` and whose span (highest - lowest in double) is above 0
    void (*levelRow)(const float* heights, std::size_t count, double lowest, double span,
                     std::uint16_t* levels);
};

// The kernels in use.
const kernelTable& kernels();

// Uses set's kernels from now on; false, changing nothing, when the CPU
// lacks it. Not to be called while kernels run on other threads.
bool useInstructionSet(instructionSet set);

// The sets this CPU has, from portable up; the last is the one chosen first.
std::vector<instructionSet> availableInstructionSets();
