#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "converter/writing/asciigrid.h"
#include "converter/grid/heightgrid.h"

class outputFile;

// A world position on the two horizontal axes.
struct worldPoint {
    double x = 0.0;
    double z = 0.0;
};

// One file a run wrote, as the sidecar lists it.
struct sidecarOutput {
    std::string key;  // heightMap, png, raw16, raw32, asc, prj or tif
    std::string file;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string orientation = "grid";  // "grid", "north-up" or "south-up"
    std::optional<bool> padded;        // for the images only
    std::optional<float> noData;       // where the format has one
    std::optional<worldPoint> firstSample;  // of the images: their first pixel's centre
    bool nameOnly = false;  // a file that goes with another: its name alone
};

// The 16-bit images, as engines import them: their size, the world distance
// from one pixel to the next along a line and from one line to the next,
// and whether line 0 is the north edge.
struct sidecarImage {
    std::int64_t width = 0;
    std::int64_t height = 0;
    double pixelStep = 1.0;
    double lineStep = 1.0;
    bool northUp = false;
};

// The heights that the 16-bit images map onto 0..65535.
struct sidecarLevels {
    float low = 0.0f;
    float high = 0.0f;
    std::uint64_t clamped = 0;
    std::optional<std::int64_t> paddedSize;
    sidecarImage image;
};

// How holes were filled: the method and the distance in world units, none
// when unlimited.
struct sidecarFill {
    std::string method;
    std::optional<double> distance;
};

// Everything the sidecar records of a run.
struct sidecarContent {
    std::string inputFile;
    std::string inputFormat = "points";
    bool zUp = false;
    std::uint64_t pointsUsed = 0;
    std::uint64_t pointsSkipped = 0;
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    bool worldMode = false;
    std::string registration = "cell";
    georeference where;
    worldPoint firstSample{0.5, 0.5};  // the centre of the height map's first cell
    combineMode combine = combineMode::last;
    float scale = 1.0f;
    float empty = 0.0f;
    std::uint64_t cellsReached = 0;
    std::uint64_t cellsFilled = 0;
    std::optional<sidecarFill> fill;
    std::optional<std::string> crs;
    std::vector<sidecarOutput> outputs;
    std::optional<sidecarLevels> levels;  // only with a 16-bit image
};

// The side Unity takes for a heightmap of width x height: a square of
// 2^k + 1 from 33 to 4097; nothing for any other.
std::optional<std::int64_t> unityResolution(std::int64_t width, std::int64_t height);

// The sidecar's JSON text, ending in a line end. Floats are written in their
// shortest form; a value JSON cannot hold (NaN, an infinity) is null, with its
// text beside it. A file name that is not UTF-8 has each byte that is not
// as U+FFFD, and its bytes in hex beside it as fileBytes.
std::string sidecarText(const sidecarContent& content);

// Appends sidecarText(content).
void writeSidecar(outputFile& output, const sidecarContent& content);
