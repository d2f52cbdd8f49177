#include "converter/writing/preview.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "converter/writing/imagelines.h"
#include "converter/writing/pngfile.h"

const std::array<rgbColour, 5> reliefRamp = {{
    {46, 112, 62},    // lowland green
    {140, 178, 94},   // pale green
    {226, 208, 140},  // sand
    {156, 108, 70},   // brown
    {250, 250, 250},  // snow
}};

std::string previewSizeError(std::int64_t rows, std::int64_t cols, int scale) {
    if (std::max(rows, cols) * scale <= maxPreviewSide) return {};
    return "a grid of " + std::to_string(rows) + " rows and " + std::to_string(cols) +
           " cols at --preview-scale " + std::to_string(scale) +
           " makes a preview of more than " + std::to_string(maxPreviewSide) + " pixels a side";
}

surfaceGradient hornGradient(const double (&w)[3][3], const previewLayout& layout) {
    const double rightRise = (w[0][2] + 2.0 * w[1][2] + w[2][2]) - (w[0][0] + 2.0 * w[1][0] + w[2][0]);
    const double downRise = (w[2][0] + 2.0 * w[2][1] + w[2][2]) - (w[0][0] + 2.0 * w[0][1] + w[0][2]);
    // Along a line of the image, north up and south up run east, and as the
    // height map north; down the lines, south, north and east.
    switch (layout.orientation) {
    case imageOrientation::northUp:
        return {rightRise / (8.0 * layout.cellX), -downRise / (8.0 * layout.cellZ)};
    case imageOrientation::southUp:
        return {rightRise / (8.0 * layout.cellX), downRise / (8.0 * layout.cellZ)};
    case imageOrientation::grid:
        break;
    }
    return {downRise / (8.0 * layout.cellX), rightRise / (8.0 * layout.cellZ)};
}

double reliefShade(surfaceGradient g) {
    // The light is (cos alt sin az, cos alt cos az, sin alt) east, north and
    // up, which at 315 and 45 degrees is (-1/2, 1/2, 1/sqrt(2)); the normal
    // is (-east, -north, 1) over its length.
    const double lit = (std::sqrt(0.5) + 0.5 * g.east - 0.5 * g.north) /
                       std::sqrt(1.0 + g.east * g.east + g.north * g.north);
    return lit > 0.0 ? lit : 0.0;
}

rgbColour reliefColour(double height, const heightRange& range, double shade) {
    const double span = double{range.highest} - range.lowest;
    double t = span > 0.0 ? (height - range.lowest) / span : 0.5;
    t = std::clamp(t, 0.0, 1.0);
    const double along = t * 4.0;
    const int stop = std::min(static_cast<int>(along), 3);
    const double f = along - stop;
    const rgbColour& low = reliefRamp[static_cast<std::size_t>(stop)];
    const rgbColour& high = reliefRamp[static_cast<std::size_t>(stop) + 1];
    const double light = 0.25 + 0.75 * shade;
    const auto channel = [&](std::uint8_t a, std::uint8_t b) {
        const double value = (a + (b - a) * f) * light;
        return static_cast<std::uint8_t>(std::clamp(std::floor(value + 0.5), 0.0, 255.0));
    };
    return {channel(low.red, high.red), channel(low.green, high.green),
            channel(low.blue, high.blue)};
}

namespace {

// Three lines of the image around the one being shaded, holes as NaN; past
// the image's first and last line, its edge line is repeated.
class lineWindow {
public:
    lineWindow(const finishedGrid& grid, imageOrientation orientation)
        : cells(grid, 0, orientation), above(cells.size()), centre(cells.size()),
          below(cells.size()) {}

    std::size_t width() const { return cells.size(); }
    std::int64_t height() const { return cells.rows(); }

    // Moves to line i: the first call takes 0, each next one the line after.
    void moveTo(std::int64_t i) {
        if (i == 0) {
            load(centre);
            above = centre;
        } else {
            std::swap(above, centre);
            std::swap(centre, below);
        }
        if (i + 1 < height()) {
            load(below);
        } else {
            below = centre;
        }
    }

    const std::vector<double>& line(int offset) const {
        return offset < 0 ? above : offset > 0 ? below : centre;
    }

private:
    void load(std::vector<double>& heights) {
        cells.read(next++);
        for (std::size_t c = 0; c < heights.size(); ++c) {
            const double h = cells.value(c);
            heights[c] = cells.isReached(c) && std::isfinite(h)
                             ? h
                             : std::numeric_limits<double>::quiet_NaN();
        }
    }

    imageLines cells;
    std::int64_t next = 0;
    std::vector<double> above, centre, below;
};

// Shades the window's centre line into bytes, each pixel `scale` times.
void shadeLine(const lineWindow& window, const heightRange& range, const previewLayout& layout,
               unsigned char* bytes) {
    const std::size_t width = window.width();
    const std::vector<double>* lines[3] = {&window.line(-1), &window.line(0), &window.line(1)};
    for (std::size_t j = 0; j < width; ++j) {
        const double centre = (*lines[1])[j];
        rgbColour colour = holeColour;
        if (!std::isnan(centre)) {
            const std::size_t columns[3] = {j > 0 ? j - 1 : j, j, j + 1 < width ? j + 1 : j};
            double w[3][3];
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    const double h = (*lines[r])[columns[c]];
                    w[r][c] = std::isnan(h) ? centre : h;
                }
            }
            colour = reliefColour(centre, range, reliefShade(hornGradient(w, layout)));
        }
        for (int k = 0; k < layout.scale; ++k) {
            *bytes++ = colour.red;
            *bytes++ = colour.green;
            *bytes++ = colour.blue;
        }
    }
}

}  // namespace

std::string writePreview(outputFile& output, const finishedGrid& grid, const previewLayout& layout) {
    if (grid.rows() == 0 || grid.cols() == 0) return "a preview needs at least one pixel";
    const heightRange range = findHeightRange(grid);
    lineWindow window(grid, layout.orientation);
    const auto scale = static_cast<std::size_t>(layout.scale);
    std::vector<unsigned char> bytes(window.width() * scale * 3);
    const pngLayout png{static_cast<std::uint32_t>(window.width() * scale),
                        static_cast<std::uint32_t>(window.height()) * static_cast<std::uint32_t>(scale),
                        8, true, 6};
    std::int64_t shaded = -1;
    return appendPng(output, png, [&](std::int64_t line) {
        // Each line of cells is shaded once and sent `scale` times.
        const std::int64_t i = line / layout.scale;
        if (i != shaded) {
            window.moveTo(i);
            shadeLine(window, range, layout, bytes.data());
            shaded = i;
        }
        return bytes.data();
    });
}
