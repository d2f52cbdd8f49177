#include "converter/writing/heightimage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

#include "converter/output/outputfile.h"
#include "converter/writing/imagelines.h"
#include "converter/writing/pngfile.h"

namespace {

// One row of an image at a time, as 16-bit levels.
class levelRows {
public:
    levelRows(const finishedGrid& grid, std::int64_t padSide, imageOrientation orientation,
              std::int64_t bandLines = 0)
        : cells(grid, padSide, orientation, bandLines), levels(cells.size()) {}

    std::int64_t rows() const { return cells.rows(); }
    std::size_t size() const { return levels.size(); }

    const std::vector<std::uint16_t>& row(std::int64_t r, const heightRange& range) {
        cells.read(r);
        for (std::size_t c = 0; c < levels.size(); ++c) {
            levels[c] = cells.isReached(c)
                            ? heightLevel(static_cast<float>(cells.value(c)), range)
                            : std::uint16_t{0};
        }
        return levels;
    }

private:
    imageLines cells;
    std::vector<std::uint16_t> levels;
};

}  // namespace

namespace {

// Calls take(height) for every cell that a point reached, row by row.
template <class function>
void forEachReachedHeight(const finishedGrid& grid, function take) {
    const auto cols = static_cast<std::size_t>(grid.cols());
    std::vector<double> values(cols);
    const auto reached = std::make_unique<bool[]>(cols);
    for (std::int64_t r = 0; r < grid.rows(); ++r) {
        grid.readRow(r, values.data(), reached.get());
        for (std::size_t c = 0; c < cols; ++c) {
            if (reached[c]) take(static_cast<float>(values[c]));
        }
    }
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

heightRange findHeightRange(const finishedGrid& grid) {
    heightRange range;
    forEachReachedHeight(grid, [&range](float height) {
        if (!std::isfinite(height)) return;
        if (!range.anyFinite) {
            range.lowest = range.highest = height;
            range.anyFinite = true;
        } else if (height < range.lowest) {
            range.lowest = height;
        } else if (height > range.highest) {
            range.highest = height;
        }
    });
    return range;
}

std::uint16_t heightLevel(float height, const heightRange& range) {
    if (std::isnan(height)) return 0;
    if (std::isinf(height)) return height > 0 ? 65535 : 0;
    // In double, so that the span of two floats far apart cannot overflow.
    const double span = double{range.highest} - range.lowest;
    if (!(span > 0)) return 0;
    const double level = (double{height} - range.lowest) / span * 65535.0;
    if (!(level > 0.0)) return 0;
    if (level >= 65535.0) return 65535;
    // Halves away from zero, as lround, without the call: the fraction of
    // a positive double below 2^16 is exact.
    const double whole = std::trunc(level);
    return static_cast<std::uint16_t>(whole + (level - whole >= 0.5 ? 1.0 : 0.0));
}

std::uint64_t countClamped(const finishedGrid& grid, const heightRange& range) {
    std::uint64_t clamped = 0;
    forEachReachedHeight(grid, [&](float height) {
        if (height < range.lowest || height > range.highest) ++clamped;
    });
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
    const imageLines shape(grid, padSide, orientation, 1);
    const pngLayout layout{static_cast<std::uint32_t>(shape.size()),
                           static_cast<std::uint32_t>(shape.rows()), 16, false, -1};
    // Each thread reads its blocks' lines, and the line above each block.
    appendPngOnThreads(output, layout, threads, [&](std::int64_t blockLines) -> pngLines {
        auto levels = std::make_shared<levelRows>(grid, padSide, orientation, blockLines + 1);
        auto bytes = std::make_shared<std::vector<unsigned char>>(levels->size() * 2);
        return [levels, bytes, &range](std::int64_t r) {
            unsigned char* byte = bytes->data();
            for (const std::uint16_t level : levels->row(r, range)) {
                // PNG stores 16-bit samples most significant byte first.
                *byte++ = static_cast<unsigned char>(level >> 8);
                *byte++ = static_cast<unsigned char>(level & 0xff);
            }
            return static_cast<const unsigned char*>(bytes->data());
        };
    });
    return {};
}

void writeRaw16(outputFile& output, const finishedGrid& grid, const heightRange& range,
                std::int64_t padSide, imageOrientation orientation) {
    std::vector<char> row;
    levelRows levels(grid, padSide, orientation);
    for (std::int64_t r = 0; r < levels.rows(); ++r) {
        row.clear();
        for (const std::uint16_t level : levels.row(r, range)) {
            row.push_back(static_cast<char>(level & 0xff));
            row.push_back(static_cast<char>(level >> 8));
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
