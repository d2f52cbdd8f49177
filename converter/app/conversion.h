#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "converter/grid/fill.h"
#include "converter/grid/heightgrid.h"
#include "converter/reading/pointreader.h"
#include "converter/writing/geotiff.h"
#include "converter/writing/heightimage.h"
#include "converter/writing/outputtable.h"

// The program's file names when none are given, in the working directory.
inline constexpr const char* inputFileName = "hmapASCII.txt";
inline constexpr const char* outputFileName = "hmap.txt";

struct runOptions {
    std::string input = inputFileName;  // "-" is standard input
    bool inputNamed = false;  // by -i, rather than the bare run's name
    // The file of each output asked for, by the output table's rows.
    outputNames outputs = {outputFileName};
    std::optional<float> scale;  // asked for on the console when absent
    bool scaleByDefault = false;  // 1, as -s was not given outside the original run
    bool quiet = false;  // no warnings and no notes
    int threads = 0;     // threads that read at once; 0 for one per core
    // Cell size, extent and combining; world mode reads x and z as doubles.
    gridSettings grid;
    // --size: the cells (nodes) along each axis, whose size follows from the
    // extent, or from the points' bounds without one; 0 when not given.
    std::int32_t sizeX = 0, sizeZ = 0;
    // The input is Z-up: its fourth field is the height and its third the
    // second horizontal axis.
    bool zUp = false;
    float empty = 0.0f;  // what cells that no point reached hold
    // The layout of the point list; for CSV, the columns asked for by name or
    // number (x, y, height), empty for the usual names.
    listFormat format = listFormat::points;
    bool formatFromName = false;  // the input's name chose it, not --format
    std::vector<std::string> columns;
    bool decimalComma = false;  // XYZ numbers with a decimal comma
    bool emptyGiven = false;
    std::optional<crsCode> crs;  // recorded in the GeoTIFF and the sidecar
    // The heights the 16-bit images map onto 0..65535, instead of the
    // lowest and highest; and the square they are padded to.
    std::optional<heightRange> range;
    std::optional<padRequest> padTo;
    // How the PNG, raw16, raw32 and preview lie; north up in world mode, else
    // as the height map, when not given.
    std::optional<imageOrientation> orient;
    int previewScale = 1;  // the preview's pixels a side for each cell
    // A progress line on diagnostics for each phase that has run
    // progressAfter seconds, and a closing summary; for a terminal only, as
    // the line is redrawn.
    bool showProgress = false;
    double progressAfter = 1.0;
    // How cells that no point reached are filled, if at all.
    fillSettings fill;

    std::optional<std::string>& output(outputKind kind) {
        return outputs[static_cast<std::size_t>(kind)];
    }
    const std::optional<std::string>& output(outputKind kind) const {
        return outputs[static_cast<std::size_t>(kind)];
    }
};

// One whole run: reads and checks the point list, writes the grid's size to
// the height map, takes the scaling constant from the options or asks for it
// on `console` (prompting on `prompt`), then writes the scale and the grid,
// and the images asked for. Every message goes to `diagnostics`. Returns the
// exit status: 0 done, 1 failed. Every output is replaced whole at the end:
// a run that fails or is interrupted leaves every file as it was.
int runConversion(const runOptions& options, std::istream& console, std::ostream& prompt,
                  std::ostream& diagnostics);
