#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "converter/grid/heightgrid.h"
#include "converter/writing/heightimage.h"

class outputFile;

// How a preview lies and how large it is: cell sizes in world units along
// the grid's first axis (east) and second axis (north); each cell is drawn
// as scale x scale pixels.
struct previewLayout {
    imageOrientation orientation = imageOrientation::grid;
    double cellX = 1.0;
    double cellZ = 1.0;
    int scale = 1;
};

inline constexpr int maxPreviewScale = 16;
inline constexpr std::int64_t maxPreviewSide = 16384;

// What is wrong with a preview of a grid of rows x cols at scale (more than
// maxPreviewSide pixels a side), or an empty string.
std::string previewSizeError(std::int64_t rows, std::int64_t cols, int scale);

// Shading

// A surface's rise per world unit eastward and northward.
struct surfaceGradient {
    double east = 0.0;
    double north = 0.0;
};

// The gradient of a pixel by Horn's weights from the heights around it,
// window[line][column] as the image lies (the pixel at [1][1]), with the
// cell sizes and orientation of layout.
surfaceGradient hornGradient(const double (&window)[3][3], const previewLayout& layout);

// The light a surface of that gradient takes from the north-west (azimuth
// 315 degrees), 45 degrees above the horizon: the cosine of the angle
// between its normal and the light, 0 when it faces away; 1/sqrt(2) when
// flat.
double reliefShade(surfaceGradient gradient);

// Colour

struct rgbColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const rgbColour&) const = default;
};

// The hypsometric ramp: the colours at 0, 1/4, 1/2, 3/4 and 1 of the
// heights' range, joined linearly.
extern const std::array<rgbColour, 5> reliefRamp;

// Cells that no point reached, or whose height is not finite.
inline constexpr rgbColour holeColour{128, 128, 128};

// The ramp's colour for height over range (the middle stop for a flat or
// empty range), times 0.25 + 0.75 x shade, each channel rounded.
rgbColour reliefColour(double height, const heightRange& range, double shade);

// Appends the grid's shaded relief as an 8-bit RGB PNG: the ramp over the
// range of its reached finite cells, shaded with edge cells repeated and a
// hole's place taken by the centre's height. Returns what went wrong inside
// the PNG library, or an empty string; failures to write are left in
// output's error().
std::string writePreview(outputFile& output, const finishedGrid& grid, const previewLayout& layout);
