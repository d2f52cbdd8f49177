#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "converter/writing/asciigrid.h"
#include "converter/grid/heightgrid.h"

class outputFile;

// One file a run wrote, as the sidecar lists it.
struct sidecarOutput {
    std::string key;  // heightMap, png, raw16, raw32, asc or tif
    std::string file;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool northUp = false;         // else row 0 first, columns along the second axis
    std::optional<bool> padded;   // for the images only
    std::optional<float> noData;  // where the format has one
};

// The heights that the 16-bit images map onto 0..65535.
struct sidecarLevels {
    float low = 0.0f;
    float high = 0.0f;
    std::uint64_t clamped = 0;
    std::optional<std::int64_t> paddedSize;
};

// Everything the sidecar records of a run.
struct sidecarContent {
    std::string inputFile;
    bool zUp = false;
    std::uint64_t pointsUsed = 0;
    std::uint64_t pointsSkipped = 0;
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    bool worldMode = false;
    georeference where;
    combineMode combine = combineMode::last;
    float scale = 1.0f;
    float empty = 0.0f;
    std::optional<std::string> crs;
    std::vector<sidecarOutput> outputs;
    std::optional<sidecarLevels> levels;  // only with a 16-bit image
};

// The sidecar's JSON text, ending in a line end. Floats are written in their
// shortest form; a value JSON cannot hold (NaN, an infinity) is null, with its
// text beside it.
std::string sidecarText(const sidecarContent& content);

// Appends sidecarText(content).
void writeSidecar(outputFile& output, const sidecarContent& content);
