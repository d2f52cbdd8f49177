#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "converter/grid/heightgrid.h"

class outputFile;

// Where a grid lies: the lower corner of cell 0, 0 and the cell sizes along
// the first (x) and second horizontal axis. Outside world mode 0, 0 and 1 x 1.
// With nodes each cell stands for the value at its centre, its node, and
// firstX, firstZ is cell 0, 0's.
struct georeference {
    double cornerX = 0.0;
    double cornerZ = 0.0;
    double cellX = 1.0;
    double cellZ = 1.0;
    bool nodes = false;
    double firstX = 0.5;
    double firstZ = 0.5;
};

georeference georeferenceOf(const heightGrid& grid);

// Reads the grid north up, as GIS rasters hold it, a block at a time: the
// raster is grid.rows() wide and grid.cols() high, line 0 first; pixel
// (line i, column j) is cell (j, cols-1-i), so columns run along x and the
// first line holds the largest second-axis cells. Unreached cells hold
// grid.empty.
class northUpReader {
public:
    // For blocks of at most maxLines lines. Throws std::bad_alloc.
    northUpReader(const finishedGrid& grid, std::int64_t maxLines);
    // Lines top..top+lines-1, columns left..left+across-1, line i of them
    // at block[i * stride].
    void read(std::int64_t top, std::int64_t lines, std::int64_t left, std::int64_t across,
              float* block, std::size_t stride);

private:
    // Grid rows turned at a time, so that each line of the block is
    // written in runs rather than a cell at a time.
    static constexpr std::int64_t turnRows = 16;

    const finishedGrid& grid;
    std::vector<float> parts;  // turnRows rows' parts, one after another
};

// What a GIS raster writes for cells that no point reached, unless --empty
// gives another value.
inline constexpr float rasterNoData = -9999.0f;

// The ASCII grid's no-data value for unreached cells that hold `empty`:
// readers take only a finite number as NODATA_value, so nan, inf and -inf
// give rasterNoData.
float asciiGridNoData(float empty);

// The cells that points reached or a fill filled whose value, as a float
// raster holds it, is noData, so that a reader takes them for no data; nan
// counts as nan.
std::uint64_t countNoDataCells(const finishedGrid& grid, float noData);

// Appends the grid north up as an ESRI ASCII grid, whose no-data value is
// asciiGridNoData(grid.empty), placed by its lower corner, or with nodes by
// its first node; values in the shortest form that reads back as the same
// float, formatted on up to `threads` threads (the text is the same for any
// number).
// Returns what went wrong (a grid without cells), or an empty string;
// failures to write are left in output's error().
std::string writeAsciiGrid(outputFile& output, const finishedGrid& grid, const georeference& where,
                           int threads = 1);
