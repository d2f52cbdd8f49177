#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "converter/grid/heightgrid.h"
#include "converter/writing/asciigrid.h"
#include "converter/writing/geotiff.h"
#include "converter/writing/heightimage.h"
#include "converter/writing/preview.h"
#include "converter/writing/sidecar.h"

class outputFile;

// The outputs a run can write, in the order every stage handles them: the
// options, the usage text, the same-file checks, staging, the writers, the
// sidecar's list and the closing notes.
enum class outputKind { heightMap, png, raw16, raw32, asc, prj, tif, preview, meta };
inline constexpr std::size_t outputKindCount = 9;

// The file named for each output; the height map's always is.
using outputNames = std::array<std::optional<std::string>, outputKindCount>;

// How the sidecar describes an output's shape.
enum class outputShape {
    heightMap,   // the grid's own layout, cols wide
    levelImage,  // the grid's layout, padded with --pad-to, in 16-bit levels
    floatImage,  // the same in floats, unreached cells holding --empty
    raster,      // north up, with the rasters' no-data value
    shadedImage,  // the grid's layout in colour, never padded, scaled by --preview-scale
    companion,   // a file that goes with another: listed by its name alone
    sidecar,     // not listed
};

// Everything a writer may read of a finished run.
struct runResult {
    const heightGrid& grid;
    finishedGrid cells;        // scaled; unreached cells hold --empty
    finishedGrid rasterCells;  // the same with the rasters' no-data value
    georeference where;
    const outputNames& files;
    // The heights the 16-bit images map onto 0..65535, and the reached cells
    // outside them; set when an output needs levels.
    std::optional<heightRange> range;
    std::uint64_t clamped = 0;
    std::int64_t padSide = 0;  // the images' square side; 0 when not padded
    imageOrientation orientation = imageOrientation::grid;  // of the images
    int previewScale = 1;  // the preview's pixels a side for each cell
    std::optional<crsCode> crs;
    std::string crsWkt;     // ESRI's, when the ASCII grid has a .prj
    std::string inputFile;  // as the user named it
    std::string inputFormat;
    bool zUp = false;
    // The cells that points reached (counting them reads every tile), and
    // how --fill filled the others.
    std::uint64_t cellsReached = 0;
    std::optional<sidecarFill> fill;
    int threads = 1;
    // Hears the progress of a long write: units done of a total.
    std::function<void(std::uint64_t, std::uint64_t)> progress;
};

// One row of the output table.
struct outputRow {
    outputKind kind;
    // The long option, without its dashes; null for an output that comes
    // with another, and `help` then names it in messages.
    const char* option;
    char shortOption;    // 0 for none
    const char* help;    // the usage text's line for it, after the option
    const char* sidecarKey;
    outputShape shape;
    // What the output needs: the 16-bit levels; a file it may seek in (no
    // FIFO, device or socket); at least one cell, and how the message names
    // it ("a PNG needs at least one pixel"), unless the image is padded.
    bool needsLevels;
    bool needsSeekableFile;
    const char* needsCells;
    bool paddingGivesCells;
    // Appends the output to file; returns what went wrong beyond a failed
    // write (which the file keeps), or an empty string.
    std::string (*write)(const runResult& run, outputFile& file);
    // For a raster, the no-data value it writes, from the rasters' one
    // (rasterCells.empty); null for an output that has none.
    float (*noData)(float rastersNoData);
};

extern const std::array<outputRow, outputKindCount> outputTable;

// The images' size (padded or not) and where they lie: turned north or
// south up, a line runs along the first axis.
sidecarImage imageOf(const runResult& run);

// Whether the output of row is an image that --range and --pad-to apply to;
// with orientable, one that --orient turns, the preview among them.
bool isImage(const outputRow& row, bool orientable);

// Whether the output of row is binary data, which no terminal may be sent.
bool writesBinary(const outputRow& row);

// How messages name the output of row: "--png", or what goes with another.
std::string outputOptionName(const outputRow& row);

// The name of the .prj beside an ASCII grid, as GIS tools look for it: its
// last extension replaced by .prj, or .prj appended when it has none.
std::string prjNameFor(const std::string& ascName);
