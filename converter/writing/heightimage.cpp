#include "converter/writing/heightimage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "converter/base/parallel.h"
#include "converter/kernels/kernels.h"
#include "converter/output/outputfile.h"
#include "converter/writing/imagelines.h"
#include "converter/writing/pngfile.h"

namespace {

// heightLevel of each of a row of heights, as the CPU's kernels work it out
// many at a time (kernels/levels.h): in double, so that the span of two
// floats far apart cannot overflow; halves rounded away from zero.
void levelsOf(const float* heights, std::size_t count, const heightRange& range,
              std::uint16_t* levels) {
    const double span = double{range.highest} - range.lowest;
    if (!(span > 0)) {
        std::fill_n(levels, count, std::uint16_t{0});
        return;
    }
    kernels().levelRow(heights, count, range.lowest, span, levels);
}

// The lines of an image as 16-bit levels, one at a time: each row of the
// grid is read as floats (NaN where no point landed, whose level is 0, an
// unreached cell's) and levelled at once. A turned image is read in bands
// of lines, a band of the grid's columns across every row, whose levels
// are turned a few rows at a time, so that the band is written in runs
// rather than a cell on each line.
class levelLines {
public:
    // A turned image is read in bands of bandLines lines, or of a few MiB
    // when 0.
    levelLines(const finishedGrid& grid, std::int64_t padSide, imageOrientation orientation,
               const heightRange& range, std::int64_t bandLines = 0)
        : grid(grid),
          range(range),
          orientation(orientation),
          shape(grid, padSide, orientation),
          levels(std::max(shape.width, shape.ownWidth), 0) {
        if (shape.turned) {
            band = bandLines > 0 ? bandLines
                                 : std::clamp<std::int64_t>(
                                       (std::int64_t{1} << 22) /
                                           std::max<std::int64_t>(grid.rows(), 1) / 2,
                                       1, 64);
            bandLevels.resize(static_cast<std::size_t>(band) * shape.ownWidth);
            heights.resize(static_cast<std::size_t>(band) * turnRows);
            turnLevels.resize(heights.size());
        } else {
            heights.resize(shape.ownWidth);
        }
    }

    std::int64_t rows() const { return shape.height; }
    std::size_t size() const { return shape.width; }

    // Line i's levels, size() of them, until the next line is asked for;
    // lines are read in order, though a reader may skip ahead.
    const std::uint16_t* line(std::int64_t i) {
        if (shape.ownHeight == 0 || shape.ownWidth == 0) return levels.data();
        i = std::min(i, shape.ownHeight - 1);
        if (i == current) return levels.data();
        current = i;
        if (!shape.turned) {
            grid.readHeightsPart(i, 0, grid.cols(), unreached, heights.data());
            levelsOf(heights.data(), shape.ownWidth, range, levels.data());
        } else {
            if (bandFirst < 0 || i < bandFirst || i >= bandFirst + band) readBand(i);
            const std::size_t at = static_cast<std::size_t>(i - bandFirst) * shape.ownWidth;
            std::copy_n(bandLevels.begin() + static_cast<std::ptrdiff_t>(at), shape.ownWidth,
                        levels.begin());
        }
        std::fill(levels.begin() + static_cast<std::ptrdiff_t>(shape.ownWidth), levels.end(),
                  levels[shape.ownWidth - 1]);
        return levels.data();
    }

private:
    // Rows of the grid turned at a time.
    static constexpr std::int64_t turnRows = 16;
    static constexpr float unreached = std::numeric_limits<float>::quiet_NaN();

    // Reads the lines from `first` on, as many as a band holds, turned.
    void readBand(std::int64_t first) {
        const std::int64_t lines = std::min(band, shape.ownHeight - first);
        const bool northUp = orientation == imageOrientation::northUp;
        const std::int64_t low = northUp ? grid.cols() - first - lines : first;
        const auto count = static_cast<std::size_t>(lines);
        for (std::int64_t r0 = 0; r0 < grid.rows(); r0 += turnRows) {
            const std::int64_t taken = std::min(turnRows, grid.rows() - r0);
            for (std::int64_t k = 0; k < taken; ++k) {
                grid.readHeightsPart(r0 + k, low, lines, unreached,
                                     heights.data() + static_cast<std::size_t>(k) * count);
            }
            levelsOf(heights.data(), static_cast<std::size_t>(taken) * count, range,
                     turnLevels.data());
            // Cell (r0 + k, low + j) is on line j of the band, or lines - 1 - j
            // north up, at place r0 + k.
            for (std::size_t j = 0; j < count; ++j) {
                const std::size_t line = northUp ? count - 1 - j : j;
                std::uint16_t* out = bandLevels.data() + line * shape.ownWidth +
                                     static_cast<std::size_t>(r0);
                for (std::int64_t k = 0; k < taken; ++k) {
                    out[k] = turnLevels[static_cast<std::size_t>(k) * count + j];
                }
            }
        }
        bandFirst = first;
    }

    const finishedGrid& grid;
    const heightRange& range;
    imageOrientation orientation;
    imageShape shape;
    std::vector<std::uint16_t> levels;
    std::vector<float> heights;
    std::vector<std::uint16_t> turnLevels;
    std::int64_t current = -1;
    std::int64_t band = 0;
    std::int64_t bandFirst = -1;
    std::vector<std::uint16_t> bandLevels;
};

}  // namespace

namespace {

// Calls take(heights, count, part) for the rows of each of up to `threads`
// bands of rows, in order within a band, the bands at once: each row's
// heights as floats, NaN where no point landed. Returns the number of
// bands, numbered from 0 in the order of their rows.
template <class function>
std::int64_t forEachBandsRows(const finishedGrid& grid, int threads, const function& take) {
    const std::int64_t rows = grid.rows();
    const std::int64_t parts =
        std::clamp<std::int64_t>(threads, 1, std::max<std::int64_t>(rows, 1));
    inParallel(parts, [&](std::int64_t p) {
        std::vector<float> heights(static_cast<std::size_t>(grid.cols()));
        for (std::int64_t r = rows * p / parts; r < rows * (p + 1) / parts; ++r) {
            grid.readHeightsPart(r, 0, grid.cols(), std::numeric_limits<float>::quiet_NaN(),
                                 heights.data());
            take(heights.data(), heights.size(), static_cast<std::size_t>(p));
        }
    });
    return parts;
}

}  // namespace

const char* orientationName(imageOrientation orientation) {
    switch (orientation) {
    case imageOrientation::northUp:
        return "north-up";
    case imageOrientation::southUp:
        return "south-up";
    case imageOrientation::grid:
        break;
    }
    return "grid";
}

heightRange findHeightRange(const finishedGrid& grid, int threads) {
    // Each band keeps the first of equal heights (+0 and -0) it meets, and
    // the bands are joined in the order of their rows: the first in the
    // grid is kept, whatever the number of threads.
    std::vector<heightRange> bands(static_cast<std::size_t>(std::max(threads, 1)));
    const std::int64_t parts =
        forEachBandsRows(grid, threads, [&](const float* heights, std::size_t count,
                                            std::size_t part) {
            float lowest = bands[part].lowest, highest = bands[part].highest;
            bool any = bands[part].anyFinite;
            for (std::size_t c = 0; c < count; ++c) {
                const float h = heights[c];
                // False for NaN (no point) and the infinities.
                const bool finite = std::fabs(h) <= std::numeric_limits<float>::max();
                lowest = finite && (!any || h < lowest) ? h : lowest;
                highest = finite && (!any || h > highest) ? h : highest;
                any = any || finite;
            }
            bands[part] = {lowest, highest, any};
        });
    heightRange range;
    for (std::int64_t p = 0; p < parts; ++p) {
        const heightRange& band = bands[static_cast<std::size_t>(p)];
        if (!band.anyFinite) continue;
        if (!range.anyFinite) {
            range = band;
            continue;
        }
        if (band.lowest < range.lowest) range.lowest = band.lowest;
        if (band.highest > range.highest) range.highest = band.highest;
    }
    return range;
}

std::uint16_t heightLevel(float height, const heightRange& range) {
    std::uint16_t level = 0;
    levelsOf(&height, 1, range, &level);
    return level;
}

std::uint64_t countClamped(const finishedGrid& grid, const heightRange& range, int threads) {
    std::vector<std::uint64_t> bands(static_cast<std::size_t>(std::max(threads, 1)), 0);
    forEachBandsRows(grid, threads, [&](const float* heights, std::size_t count, std::size_t part) {
        std::uint64_t clamped = 0;
        // NaN, no point, is neither.
        for (std::size_t c = 0; c < count; ++c) {
            clamped += ((heights[c] < range.lowest) | (heights[c] > range.highest)) ? 1 : 0;
        }
        bands[part] += clamped;
    });
    std::uint64_t clamped = 0;
    for (const std::uint64_t band : bands) clamped += band;
    return clamped;
}

std::int64_t paddedSide(std::int64_t rows, std::int64_t cols, const padRequest& request,
                        std::string& error) {
    const std::int64_t needed = std::max(rows, cols);
    std::int64_t side = request.side;
    if (request.powerOfTwoPlusOne) {
        side = 33;
        while (side < needed) side = (side - 1) * 2 + 1;
    } else if (side < needed) {
        error = "--pad-to " + std::to_string(side) + " is smaller than the grid of " +
                std::to_string(rows) + " rows and " + std::to_string(cols) + " cols";
        return -1;
    }
    if (!gridFits(static_cast<double>(side), static_cast<double>(side))) {
        error = "--pad-to makes images of " + std::to_string(side) + " x " +
                std::to_string(side) + ", more than the limit of " +
                std::to_string(maxGridSide) + " rows, " + std::to_string(maxGridSide) +
                " cols and " + std::to_string(maxGridCells) + " cells";
        return -1;
    }
    return side;
}

std::string writePng(outputFile& output, const finishedGrid& grid, const heightRange& range,
                     std::int64_t padSide, imageOrientation orientation, int threads) {
    if (padSide == 0 && (grid.rows() == 0 || grid.cols() == 0)) {
        return "a PNG needs at least one pixel";
    }
    const imageShape shape(grid, padSide, orientation);
    const pngLayout layout{static_cast<std::uint32_t>(shape.width),
                           static_cast<std::uint32_t>(shape.height), 16, false, -1};
    // Each thread reads its blocks' lines, and the line above each block.
    appendPngOnThreads(output, layout, threads, [&](std::int64_t blockLines) -> pngLines {
        auto lines = std::make_shared<levelLines>(grid, padSide, orientation, range,
                                                  blockLines + 1);
        auto bytes = std::make_shared<std::vector<unsigned char>>(lines->size() * 2);
        return [lines, bytes](std::int64_t r) {
            const std::uint16_t* levels = lines->line(r);
            unsigned char* byte = bytes->data();
            // PNG stores 16-bit samples most significant byte first.
            for (std::size_t c = 0; c < lines->size(); ++c) {
                byte[2 * c] = static_cast<unsigned char>(levels[c] >> 8);
                byte[2 * c + 1] = static_cast<unsigned char>(levels[c] & 0xff);
            }
            return static_cast<const unsigned char*>(bytes->data());
        };
    });
    return {};
}

void writeRaw16(outputFile& output, const finishedGrid& grid, const heightRange& range,
                std::int64_t padSide, imageOrientation orientation) {
    levelLines lines(grid, padSide, orientation, range);
    std::vector<char> row(lines.size() * 2);
    for (std::int64_t r = 0; r < lines.rows(); ++r) {
        const std::uint16_t* levels = lines.line(r);
        for (std::size_t c = 0; c < lines.size(); ++c) {
            row[2 * c] = static_cast<char>(levels[c] & 0xff);
            row[2 * c + 1] = static_cast<char>(levels[c] >> 8);
        }
        output.append(std::string_view(row.data(), row.size()));
    }
}

void writeRaw32(outputFile& output, const finishedGrid& grid, std::int64_t padSide,
                imageOrientation orientation) {
    std::vector<char> row;
    imageLines cells(grid, padSide, orientation);
    for (std::int64_t r = 0; r < cells.rows(); ++r) {
        cells.read(r);
        row.clear();
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(cells.value(c)));
            for (int shift = 0; shift < 32; shift += 8) {
                row.push_back(static_cast<char>((bits >> shift) & 0xff));
            }
        }
        output.append(std::string_view(row.data(), row.size()));
    }
}
