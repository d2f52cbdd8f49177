/*
 * Serves an image one line at a time in any orientation, padding it to a square by repetition. The
 * constructor sizes the line buffers to the wider of the padded and own widths and fills them with
 * the grid's empty value. read clamps the line index so that padded lines repeat the last one. For
 * a turned image, read pulls whole bands of lines through readBand, which reads a run of grid
 * columns across every row and transposes it. Lines should come in rising order, since going back
 * before the current band reads it again.
 */
#include "converter/writing/imagelines.h"

#include <algorithm>

imageLines::imageLines(const finishedGrid& grid, std::int64_t padSide,
                       imageOrientation orientation, std::int64_t bandLines)
    : grid(grid),
      orientation(orientation),
      shape(grid, padSide, orientation),
      values(std::max(shape.width, shape.ownWidth), double{grid.empty}),
      reached(std::make_unique<bool[]>(std::max(shape.width, shape.ownWidth))) {
    // A turned line is a grid column, so reading each line on its own would touch every row. With
    // 1000 rows the band is 2^22 / 1000 = 4194, clamped to 64 lines; with 100000 rows it is 41.
    if (shape.turned) {
        // A band of the grid's columns is read across every row at once:
        // the tiles are read in order, and memory stays at a few MiB.
        band = bandLines > 0 ? bandLines
                             : std::clamp<std::int64_t>(
                                   (std::int64_t{1} << 22) / std::max<std::int64_t>(grid.rows(), 1),
                                   1, 64);
        bandValues.resize(static_cast<std::size_t>(band) * shape.ownWidth);
        bandReached = std::make_unique<bool[]>(static_cast<std::size_t>(band) * shape.ownWidth);
    }
}

void imageLines::read(std::int64_t i) {
    // An image without pixels keeps the empty values that the constructor filled in.
    if (shape.ownHeight == 0 || shape.ownWidth == 0) return;
    i = std::min(i, shape.ownHeight - 1);
    // Padded lines past the last own line clamp to it and are not read again.
    if (i == current) return;
    current = i;
    if (!shape.turned) {
        grid.readRow(i, values.data(), reached.get());
    } else {
        if (bandFirst < 0 || i < bandFirst || i >= bandFirst + band) readBand(i);
        const std::size_t at = static_cast<std::size_t>(i - bandFirst) * shape.ownWidth;
        std::copy_n(bandValues.begin() + static_cast<std::ptrdiff_t>(at), shape.ownWidth,
                    values.begin());
        std::copy_n(bandReached.get() + at, shape.ownWidth, reached.get());
    }
    // Padding columns repeat the line's last pixel and its reached flag.
    std::fill(values.begin() + static_cast<std::ptrdiff_t>(shape.ownWidth), values.end(),
              values[shape.ownWidth - 1]);
    std::fill(reached.get() + shape.ownWidth, reached.get() + shape.width,
              reached[shape.ownWidth - 1]);
}

void imageLines::readBand(std::int64_t first) {
    const std::int64_t lines = std::min(band, shape.ownHeight - first);
    const std::int64_t cols = grid.cols();
    const std::int64_t low =
        orientation == imageOrientation::northUp ? cols - first - lines : first;
    std::vector<double> part(static_cast<std::size_t>(lines));
    const auto partReached = std::make_unique<bool[]>(static_cast<std::size_t>(lines));
    for (std::int64_t r = 0; r < grid.rows(); ++r) {
        grid.readRowPart(r, low, lines, part.data(), partReached.get());
        for (std::int64_t k = 0; k < lines; ++k) {
            const std::int64_t line =
                orientation == imageOrientation::northUp ? lines - 1 - k : k;
            const auto at =
                static_cast<std::size_t>(line) * shape.ownWidth + static_cast<std::size_t>(r);
            bandValues[at] = part[static_cast<std::size_t>(k)];
            bandReached[at] = partReached[static_cast<std::size_t>(k)];
        }
    }
    bandFirst = first;
}
