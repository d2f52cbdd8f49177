#pragma once

#include <cstdint>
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

// The grid north up, as GIS rasters hold it: width grid.rows(), height
// grid.cols(), line 0 first; pixel (line i, column j) is cell (j, cols-1-i),
// so columns run along x and the first line holds the largest second-axis
// cells. Unreached cells hold grid.empty. Throws std::bad_alloc.
std::vector<float> northUpCells(const finishedGrid& grid);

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
// float.
// Returns what went wrong (a grid without cells), or an empty string;
// failures to write are left in output's error().
std::string writeAsciiGrid(outputFile& output, const finishedGrid& grid, const georeference& where);
