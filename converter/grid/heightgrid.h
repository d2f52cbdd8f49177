#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "converter/grid/combine.h"
#include "pvector/pvector.h"

// The largest grid the converter builds: at most maxGridSide rows and as many
// columns, and at most maxGridCells cells in all (32768 x 32768, 4 GiB).
inline constexpr std::int64_t maxGridSide = std::int64_t{1} << 20;
inline constexpr std::int64_t maxGridCells = std::int64_t{1} << 30;

// The largest component `axis` of points truncated toward zero, among the
// components greater than -1, saturated at INT32_MAX; -1 when there is none.
// NaNs never count.
std::int32_t maxCoordinate(int axis, const std::vector<pvector>& points);

// Whether a grid of rows x cols is within the limits above.
bool gridFits(double rows, double cols);

// How points map to cells.
struct gridSettings {
    // Outside world mode a cell is 1 x 1 with its corner at 0, 0, and a
    // coordinate selects it by truncation: the grid runs from 0 to the largest
    // truncated coordinate, and coordinates at or below -1 select no cell.
    // In world mode cells are cellX x cellZ on a lattice through 0, 0 and the
    // grid runs from the lowest to the highest cell that a point selects, or
    // covers exactly the extent when there is one.
    bool worldMode = false;
    // In world mode, whether cells are centred on the lattice's nodes, so
    // that cell k is centred on xMin + k * cellX (on k * cellX without an
    // extent) and a point goes to the nearest node, halves to the upper one;
    // an extent then holds extentRows x extentCols nodes, its edges
    // included, and keeps points up to half a cell outside them.
    bool nodes = false;
    double cellX = 1.0;
    double cellZ = 1.0;
    bool hasExtent = false;
    double xMin = 0.0, zMin = 0.0, xMax = 0.0, zMax = 0.0;
    double extentRows = 0.0, extentCols = 0.0;  // whole numbers
    combineMode combine = combineMode::last;
    // Points whose height is this value are holes, skipped like NaN heights.
    bool hasSkipHeight = false;
    float skipHeight = 0.0f;
};

// Sets the cell sizes so that countX x countZ cells (nodes, their edges
// included, with nodes) span the extent, and the extent's rows and columns.
void spanExtent(gridSettings& settings, std::int32_t countX, std::int32_t countZ);

class cellStore;

// The height grid, filled point by point in input order as the points are
// read, and growing as they need. Rows run along the first horizontal axis,
// columns along the second. A cell holds the unscaled heights combined; the
// scale applies when the cells are read.
class heightGrid {
public:
    explicit heightGrid(const gridSettings& settings);
    ~heightGrid();
    heightGrid(const heightGrid&) = delete;
    heightGrid& operator=(const heightGrid&) = delete;

    // Adds points in input order. Points without a height (NaN, or the
    // skipped value) and points that select no cell are counted as skipped. Once the grid passes the size limits it keeps
    // only its extents. Throws std::bad_alloc when memory runs out.
    void add(const double* first, const float* height, const double* second, std::size_t count);

    // Whether a point's cell depends on the point alone (the grid covers a
    // fixed extent), so that locate() may find the cells of a batch on any
    // thread, ahead of adding it.
    bool locatesAhead() const { return setup.hasExtent && !overLimit; }
    // When locatesAhead(): the cell of each point as a code for addLocated(),
    // which also tells points without a height and points outside the
    // extent. Reads nothing that adding changes: safe on any thread while
    // another adds.
    void locate(const double* first, const float* height, const double* second,
                std::size_t count, std::uint32_t* cells) const;
    // add() for points whose cells locate() found: the same grid and counts.
    void addLocated(const std::uint32_t* cells, const float* height, std::size_t count);

    // The size the points need, exact however large.
    double rowsNeeded() const;
    double colsNeeded() const;
    // Whether that size is within the limits; the cells are there only then.
    bool fits() const { return !overLimit; }
    std::int64_t rows() const { return static_cast<std::int64_t>(rowsNeeded()); }
    std::int64_t cols() const { return static_cast<std::int64_t>(colsNeeded()); }
    // The lower corner of cell 0, 0, half a cell below its node with nodes.
    double cornerX() const;
    double cornerZ() const;
    // Where cell 0, 0 is centred: its node with nodes, else the middle of it.
    double firstSampleX() const;
    double firstSampleZ() const;
    const gridSettings& settings() const { return setup; }
    std::uint64_t skipped() const { return skippedPoints; }
    // Of those, the points without a height: NaN, or the skipped value.
    std::uint64_t holes() const { return holePoints; }
    std::uint64_t used() const { return usedPoints; }

    // Row r's cells: scale times the combined height, rounded once to float
    // (a count as it is, unscaled), or `empty` where no point landed, which
    // reached[c] tells apart.
    void readRow(std::int64_t r, float scale, float empty, double* values, bool* reached) const;
    // The same for columns c0 to c0 + count - 1 of row r only, into values[0, count).
    void readRowPart(std::int64_t r, std::int64_t c0, std::int64_t count, float scale, float empty,
                     double* values, bool* reached) const;
    // Row r's cells as floats, as readRow gives them, for grids of heights
    // (not counts).
    void readHeights(std::int64_t r, float scale, float empty, float* heights) const;
    // The same for columns c0 to c0 + count - 1 of row r only.
    void readHeightsPart(std::int64_t r, std::int64_t c0, std::int64_t count, float scale,
                         float empty, float* heights) const;

    // Gives the unreached cells c of row r where put[c] the unscaled height
    // values[c]: from then on they read as reached, and count as filled.
    void fillRow(std::int64_t r, const float* values, const bool* put);
    // The same for a row whose filled cells all lie in tiles that exist
    // (made by a point or by fillRow), and true; else false, changing
    // nothing. Threads may fill different rows so at once; the filled cells
    // are counted by countFilled, once they are done.
    bool fillRowInMadeTiles(std::int64_t r, const float* values, const bool* put);
    void countFilled(std::uint64_t cells) { filledCells += cells; }
    // Whether every tile of the grid exists, so that fillRowInMadeTiles
    // takes every row.
    bool everyTileMade() const;
    // The cells that points reached, the cells filled, and the rest.
    std::uint64_t cellsReached() const;
    std::uint64_t cellsFilled() const { return filledCells; }
    std::uint64_t cellsEmpty() const;

private:
    enum class mapping { truncated, extent, lattice, nodeExtent, nodeLattice };
    static constexpr bool inExtent(mapping how) {
        return how == mapping::extent || how == mapping::nodeExtent;
    }
    template <class policy, mapping how>
    void addWith(const double* first, const float* height, const double* second,
                 std::size_t count);
    template <class policy>
    void addLocatedWith(const std::uint32_t* cells, const float* height, std::size_t count);
    template <class policy>
    void addAll(const double* first, const float* height, const double* second,
                std::size_t count);
    // The cell a point will likely land in, without noting anything: for
    // asking for it ahead of time. False when there is no telling.
    template <mapping how>
    bool peek(double x, double z, std::int64_t& r, std::int64_t& c) const;
    // The cell of a point as row and column of the store, one function per
    // mapping; false when the point selects none.
    bool locateTruncated(double x, double z, std::int64_t& r, std::int64_t& c);
    template <bool nodes>
    bool locateInExtent(double x, double z, std::int64_t& r, std::int64_t& c) const;
    template <bool nodes>
    bool locateOnLattice(double x, double z, std::int64_t& r, std::int64_t& c);
    void checkLimits();
    // Where row r of the grid and its first column are in the store.
    std::pair<std::int64_t, std::int64_t> storePlace(std::int64_t r) const;

    gridSettings setup;
    std::unique_ptr<cellStore> store;
    bool overLimit = false;
    bool anyCell = false;
    // Outside world mode the highest truncated coordinate of each axis;
    // in world mode the lowest and highest cell index, relative to the
    // first point's cell (origin) so that they stay exact.
    double lowX = 0.0, highX = -1.0, lowZ = 0.0, highZ = -1.0;
    double originX = 0.0, originZ = 0.0;
    // 1 / cellX and 1 / cellZ when they are exact (the cells are powers of
    // two), for a multiplication that gives the quotient bit for bit; else 0.
    double inverseCellX = 0.0, inverseCellZ = 0.0;
    // With an extent, the tiles a row of the grid spans, for the codes of
    // located cells.
    std::uint32_t tileColumns = 0;
    std::uint64_t skippedPoints = 0;
    std::uint64_t holePoints = 0;
    std::uint64_t usedPoints = 0;
    std::uint64_t filledCells = 0;
};

// A filled grid as writers read it: the scale and the value of cells that no
// point reached are fixed.
struct finishedGrid {
    const heightGrid& grid;
    float scale = 1.0f;
    float empty = 0.0f;

    std::int64_t rows() const { return grid.rows(); }
    std::int64_t cols() const { return grid.cols(); }
    // Whether reached cells hold counts, which are written as whole numbers.
    bool counts() const { return grid.settings().combine == combineMode::count; }
    void readRow(std::int64_t r, double* values, bool* reached) const {
        grid.readRow(r, scale, empty, values, reached);
    }
    void readRowPart(std::int64_t r, std::int64_t c0, std::int64_t count, double* values,
                     bool* reached) const {
        grid.readRowPart(r, c0, count, scale, empty, values, reached);
    }
    // The same values as floats, when the cells are not counts.
    void readHeights(std::int64_t r, float* heights) const {
        grid.readHeights(r, scale, empty, heights);
    }
    // Part of a row as floats, counts too (as the float nearest each), with
    // `unreached` for the cells no point reached.
    void readHeightsPart(std::int64_t r, std::int64_t c0, std::int64_t count, float unreached,
                         float* heights) const {
        grid.readHeightsPart(r, c0, count, scale, unreached, heights);
    }
};
