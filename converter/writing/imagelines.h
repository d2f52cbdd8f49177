#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "converter/grid/heightgrid.h"
#include "converter/writing/heightimage.h"

// How large an image is in its orientation: its own lines and their
// pixels (the grid's rows and columns, turned when it is not laid out as
// the grid), and the padded square's when there is one.
struct imageShape {
    imageShape(const finishedGrid& grid, std::int64_t padSide, imageOrientation orientation)
        : turned(orientation != imageOrientation::grid),
          ownWidth(static_cast<std::size_t>(turned ? grid.rows() : grid.cols())),
          ownHeight(turned ? grid.cols() : grid.rows()),
          width(padSide > 0 ? static_cast<std::size_t>(padSide) : ownWidth),
          height(padSide > 0 ? padSide : ownHeight) {}

    bool turned;
    std::size_t ownWidth;
    std::int64_t ownHeight;
    std::size_t width;
    std::int64_t height;
};

// One line of an image at a time, in its orientation: pixel (line i, column
// j) is cell (i, j) of the grid as it stands, cell (j, cols - 1 - i) north
// up and cell (j, i) south up. Lines and columns past the image's own repeat
// its last line and column, for a padded square; padSide 0 is no padding.
class imageLines {
public:
    // A turned image is read in bands of bandLines lines, or of a few MiB
    // when 0.
    imageLines(const finishedGrid& grid, std::int64_t padSide, imageOrientation orientation,
               std::int64_t bandLines = 0);

    std::int64_t rows() const { return shape.height; }
    std::size_t size() const { return shape.width; }

    // Reads line i; lines are read in order, though a reader may skip ahead.
    void read(std::int64_t i);
    double value(std::size_t c) const { return values[c]; }
    bool isReached(std::size_t c) const { return reached[c]; }

private:
    // Reads the lines from `first` on, as many as a band holds, turned.
    void readBand(std::int64_t first);

    const finishedGrid& grid;
    imageOrientation orientation;
    imageShape shape;
    std::vector<double> values;
    std::unique_ptr<bool[]> reached;
    std::int64_t current = -1;
    std::int64_t band = 0;
    std::int64_t bandFirst = -1;
    std::vector<double> bandValues;
    std::unique_ptr<bool[]> bandReached;
};
