#pragma once

#include <cstdint>
#include <functional>

#include "converter/grid/heightgrid.h"

class outputFile;

// Appends the height map's grid lines: one line per row, row 0 first, each
// cell followed by one space. Heights are written as printf's "%g" writes
// them, counts as whole numbers. Rows are formatted by `threads` threads at
// once, in blocks, and appended in order; `progress` hears the rows done.
void writeHeightMapRows(outputFile& output, const finishedGrid& grid, int threads,
                        const std::function<void(std::int64_t)>& progress = {});
