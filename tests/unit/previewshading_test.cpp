#include "converter/writing/preview.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter/output/outputfile.h"
#include "tests/support/pngfile.h"
#include "tests/support/rastergrid.h"

namespace {

const float nan = std::numeric_limits<float>::quiet_NaN();

// The shade of a plane rising 1 per unit toward the light's side (west or
// north) or away from it (east or south): cos(45 deg -+ 45 deg) of a
// slope of 45 degrees, halved by the light's azimuth across the axes.
const double towardLight = 0.5 - 0.5 * std::sqrt(0.5);
const double awayFromLight = 0.5 + 0.5 * std::sqrt(0.5);

TEST(ReliefShade, FlatFacingAndAway) {
    EXPECT_EQ(reliefShade({0.0, 0.0}), std::sqrt(0.5));
    struct Case { double east, north, shade; };
    const Case cases[] = {
        {1.0, 0.0, awayFromLight},  // rises east: faces west, toward the light
        {-1.0, 0.0, towardLight},
        {0.0, -1.0, awayFromLight},  // rises south: faces north
        {0.0, 1.0, towardLight},
        // The normal along the light, and a cliff that faces away from it.
        {std::sqrt(0.5), -std::sqrt(0.5), 1.0},
        {-10.0, 10.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.east) + ", " + std::to_string(c.north));
        EXPECT_NEAR(reliefShade({c.east, c.north}), c.shade, 1e-15);
    }
}

TEST(ReliefColour, RampStopsBetweenThemFlatAndShade) {
    const heightRange range{-10.0f, 30.0f, true};
    const rgbColour full[] = {{46, 112, 62}, {140, 178, 94}, {226, 208, 140}, {156, 108, 70},
                              {250, 250, 250}};
    for (int stop = 0; stop < 5; ++stop) {
        SCOPED_TRACE(stop);
        EXPECT_EQ(reliefRamp[static_cast<std::size_t>(stop)], full[stop]);
        EXPECT_EQ(reliefColour(-10.0 + 10.0 * stop, range, 1.0), full[stop]);
    }
    // Halfway from the first stop to the second; heights past the range
    // clamp to the ends.
    EXPECT_EQ(reliefColour(-5.0, range, 1.0), (rgbColour{93, 145, 78}));
    EXPECT_EQ(reliefColour(-400.0, range, 1.0), full[0]);
    EXPECT_EQ(reliefColour(1e30, range, 1.0), full[4]);
    // In shadow a quarter of the colour is left: 250 / 4 = 62.5 rounds up.
    EXPECT_EQ(reliefColour(30.0, range, 0.0), (rgbColour{63, 63, 63}));
    EXPECT_EQ(reliefColour(30.0, range, 0.5), (rgbColour{156, 156, 156}));
    // A flat range, or none, takes the middle stop.
    EXPECT_EQ(reliefColour(7.0, heightRange{7.0f, 7.0f, true}, 1.0), full[2]);
    EXPECT_EQ(reliefColour(7.0, heightRange{}, 1.0), full[2]);
}

TEST(PreviewSize, AtMost16384PixelsASide) {
    EXPECT_EQ(previewSizeError(1024, 3, 16), "");
    EXPECT_EQ(previewSizeError(5, 16384, 1), "");
    EXPECT_EQ(previewSizeError(3, 1025, 16),
              "a grid of 3 rows and 1025 cols at --preview-scale 16 makes a preview of more "
              "than 16384 pixels a side");
}

class Preview : public TemporaryFile {
protected:
    decodedPng write(const heightGrid& grid, const previewLayout& layout) {
        outputFile file;
        EXPECT_TRUE(file.open(path));
        EXPECT_EQ(writePreview(file, finishedGrid{grid, 1.0f, 0.0f}, layout), "");
        EXPECT_TRUE(file.close());
        decodedPng image = readPng(path.c_str());
        EXPECT_TRUE(image.ok);
        EXPECT_EQ(image.bitDepth, 8);
        EXPECT_EQ(image.colorType, PNG_COLOR_TYPE_RGB);
        return image;
    }
};

rgbColour pixel(const decodedPng& image, std::size_t line, std::size_t column) {
    const std::size_t at = (line * image.width + column) * 3;
    return {static_cast<std::uint8_t>(image.samples[at]),
            static_cast<std::uint8_t>(image.samples[at + 1]),
            static_cast<std::uint8_t>(image.samples[at + 2])};
}

// A plane rising toward each side, in each orientation, with cells of
// different sizes along the two axes: the centre pixel of a 3 x 3 grid is
// its centre cell whatever the orientation, and its shade says which way
// the plane faces.
TEST_F(Preview, PlanesFaceTheWayTheyRiseInEveryOrientation) {
    const double cellX = 2.0, cellZ = 0.5;
    struct Case { const char* name; double eastRise, northRise, shade; };
    const Case planes[] = {{"east", 1, 0, awayFromLight}, {"west", -1, 0, towardLight},
                           {"north", 0, 1, towardLight},  {"south", 0, -1, awayFromLight}};
    for (const imageOrientation orientation :
         {imageOrientation::grid, imageOrientation::northUp, imageOrientation::southUp}) {
        for (const Case& plane : planes) {
            SCOPED_TRACE(std::string(orientationName(orientation)) + ", rising " + plane.name);
            std::vector<std::vector<float>> cells(3, std::vector<float>(3));
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    cells[r][c] = static_cast<float>(10.0 + plane.eastRise * r * cellX +
                                                     plane.northRise * c * cellZ);
                }
            }
            const auto grid = worldGridOf(cells, 0.0, 0.0, cellX, cellZ);
            const decodedPng image = write(*grid, {orientation, cellX, cellZ, 1});
            ASSERT_EQ(image.width, 3u);
            ASSERT_EQ(image.height, 3u);
            const heightRange range = findHeightRange(finishedGrid{*grid, 1.0f, 0.0f});
            EXPECT_EQ(pixel(image, 1, 1), reliefColour(cells[1][1], range, plane.shade));
        }
    }
}

// Past the grid's edge the edge cell is repeated, which halves the slope
// there; a hole is grey, and its neighbours shade as if it held their own
// height.
TEST_F(Preview, EdgesRepeatAndHolesTakeTheCentresHeight) {
    // Rising 1 a cell eastward: rows run east, and in the grid's own
    // orientation down the image.
    const auto grid = worldGridOf({{0, 0, nan}, {1, 1, 1}, {2, 2, 2}}, 0.0, 0.0, 1.0, 1.0);
    const decodedPng image = write(*grid, {imageOrientation::grid, 1.0, 1.0, 1});
    const heightRange range{0.0f, 2.0f, true};
    EXPECT_EQ(pixel(image, 0, 2), holeColour);
    EXPECT_EQ(pixel(image, 1, 0), reliefColour(1.0, range, awayFromLight));
    const double halfSlope = reliefShade({0.5, 0.0});
    EXPECT_EQ(pixel(image, 0, 0), reliefColour(0.0, range, halfSlope));
    EXPECT_EQ(pixel(image, 2, 1), reliefColour(2.0, range, halfSlope));
    // Cell (1, 1) sees the hole above its right as 1, its own height, which
    // lowers its eastward rise to 7/8 and tilts it north by 1/8; cell (0, 1)
    // sees it as 0, and is the plane at the edge.
    EXPECT_EQ(pixel(image, 1, 1), reliefColour(1.0, range, reliefShade({7.0 / 8.0, 1.0 / 8.0})));
    EXPECT_EQ(pixel(image, 0, 1), reliefColour(0.0, range, halfSlope));
}

TEST_F(Preview, FlatGridIsTheMiddleStopAndScaleRepeatsEachCell) {
    const auto grid = worldGridOf({{5, 5}, {5, nan}, {5, 5}}, 0.0, 0.0, 1.0, 1.0);
    const decodedPng image = write(*grid, {imageOrientation::northUp, 1.0, 1.0, 3});
    ASSERT_EQ(image.width, 9u);
    ASSERT_EQ(image.height, 6u);
    const rgbColour flat = reliefColour(5.0, heightRange{5.0f, 5.0f, true}, std::sqrt(0.5));
    EXPECT_EQ(flat, (rgbColour{176, 162, 109}));
    // North up, the hole at row 1, column 1 is in the first line of cells,
    // in the middle: pixels 3..5 of lines 0..2.
    for (std::size_t line = 0; line < 6; ++line) {
        for (std::size_t column = 0; column < 9; ++column) {
            SCOPED_TRACE(std::to_string(line) + ", " + std::to_string(column));
            const bool hole = line < 3 && column >= 3 && column < 6;
            EXPECT_EQ(pixel(image, line, column), hole ? holeColour : flat);
        }
    }
}

TEST_F(Preview, EmptyGridIsRefused) {
    outputFile file;
    ASSERT_TRUE(file.open(path));
    const auto none = worldGridOf({}, 0.0, 0.0, 1.0, 1.0);
    EXPECT_EQ(writePreview(file, finishedGrid{*none, 1.0f, 0.0f}, {}),
              "a preview needs at least one pixel");
}

}  // namespace
