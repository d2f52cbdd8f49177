#pragma once

#include <cstdint>
#include <string>

#include "converter/grid/heightgrid.h"

class outputFile;

// The finite heights' span, which the 16-bit forms map onto 0..65535.
struct heightRange {
    float lowest = 0.0f;
    float highest = 0.0f;
    bool anyFinite = false;
};

// The span of the finite values of the cells that a point reached; cells that
// no point reached never count. Read on up to `threads` threads, with the
// same result for any number.
heightRange findHeightRange(const finishedGrid& grid, int threads = 1);

// height mapped linearly from range.lowest..range.highest onto 0..65535 and
// rounded; 0 throughout a flat range. Heights outside the range, infinities
// among them, clamp to the ends; NaN is 0.
std::uint16_t heightLevel(float height, const heightRange& range);

// The reached cells whose height is strictly below range.lowest or strictly
// above range.highest, which heightLevel clamps.
std::uint64_t countClamped(const finishedGrid& grid, const heightRange& range, int threads = 1);

// How --pad-to squares the images: to `side`, or to the smallest 2^k + 1
// (k >= 5) that holds the grid.
struct padRequest {
    std::int64_t side = 0;
    bool powerOfTwoPlusOne = false;
};

// The side of the padded square for a grid of rows x cols, or -1 with
// `error` set when the request is smaller than the grid or the square passes
// the grid limits.
std::int64_t paddedSide(std::int64_t rows, std::int64_t cols, const padRequest& request,
                        std::string& error);

// How an image lies: `grid` as the height map (line 0 is row 0, its pixels
// run along the second horizontal axis); `northUp` as the GIS rasters (line
// 0 holds the largest second-axis cells, its pixels run along the first
// axis); `southUp` the same with its lines in the other order.
enum class imageOrientation { grid, northUp, southUp };

// "grid", "north-up" or "south-up".
const char* orientationName(imageOrientation orientation);

// The image writers take padSide 0 for an image of its own size, or the
// side of a square at least as large, filled by repeating the image's last
// line and column as written (of a grid without cells: level 0 and the
// empty value).

// Appends the grid as a 16-bit grayscale PNG, one pixel per cell, line 0 at
// the top; cells that no point reached are level 0. Blocks of rows are
// compressed on up to `threads` threads, and the file is the same for any
// number. Returns what went wrong (an image without pixels), or an empty
// string; failures to write are left in output's error(). Throws
// std::bad_alloc.
std::string writePng(outputFile& output, const finishedGrid& grid, const heightRange& range,
                     std::int64_t padSide = 0,
                     imageOrientation orientation = imageOrientation::grid, int threads = 1);

// Appends the same levels as little-endian 16-bit words, line after line.
void writeRaw16(outputFile& output, const finishedGrid& grid, const heightRange& range,
                std::int64_t padSide = 0,
                imageOrientation orientation = imageOrientation::grid);

// Appends the cells as little-endian 32-bit floats in the same layout,
// unreached cells holding grid.empty.
void writeRaw32(outputFile& output, const finishedGrid& grid, std::int64_t padSide = 0,
                imageOrientation orientation = imageOrientation::grid);
