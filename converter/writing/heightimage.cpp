#include "converter/writing/heightimage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cctype>
#include <csetjmp>
#include <new>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include <png.h>

#include "converter/output/outputfile.h"

namespace {

// One line of an image at a time, in its orientation: pixel (line i, column
// j) is cell (i, j) of the grid as it stands, cell (j, cols - 1 - i) north
// up and cell (j, i) south up. Lines and columns past the image's own repeat
// its last line and column, for a padded square.
class imageLines {
public:
    imageLines(const finishedGrid& grid, std::int64_t padSide, imageOrientation orientation)
        : grid(grid),
          orientation(orientation),
          turned(orientation != imageOrientation::grid),
          ownWidth(static_cast<std::size_t>(turned ? grid.rows() : grid.cols())),
          ownHeight(turned ? grid.cols() : grid.rows()),
          width(padSide > 0 ? static_cast<std::size_t>(padSide) : ownWidth),
          height(padSide > 0 ? padSide : ownHeight),
          values(std::max(width, ownWidth), double{grid.empty}),
          reached(std::make_unique<bool[]>(std::max(width, ownWidth))) {
        if (turned) {
            // A band of the grid's columns is read across every row at once:
            // the tiles are read in order, and memory stays at a few MiB.
            band = std::clamp<std::int64_t>((std::int64_t{1} << 22) / std::max<std::int64_t>(grid.rows(), 1), 1, 64);
            bandValues.resize(static_cast<std::size_t>(band) * ownWidth);
            bandReached = std::make_unique<bool[]>(static_cast<std::size_t>(band) * ownWidth);
        }
    }

    std::int64_t rows() const { return height; }
    std::size_t size() const { return width; }

    // Reads line i; lines are read in order.
    void read(std::int64_t i) {
        if (i >= ownHeight || ownWidth == 0) return;
        if (!turned) {
            grid.readRow(i, values.data(), reached.get());
        } else {
            if (bandFirst < 0 || i >= bandFirst + band) readBand(i);
            const std::size_t at = static_cast<std::size_t>(i - bandFirst) * ownWidth;
            std::copy_n(bandValues.begin() + static_cast<std::ptrdiff_t>(at), ownWidth, values.begin());
            std::copy_n(bandReached.get() + at, ownWidth, reached.get());
        }
        std::fill(values.begin() + static_cast<std::ptrdiff_t>(ownWidth), values.end(),
                  values[ownWidth - 1]);
        std::fill(reached.get() + ownWidth, reached.get() + width, reached[ownWidth - 1]);
    }
    double value(std::size_t c) const { return values[c]; }
    bool isReached(std::size_t c) const { return reached[c]; }

private:
    // Reads the lines from `first` on, as many as a band holds, turned.
    void readBand(std::int64_t first) {
        const std::int64_t lines = std::min(band, ownHeight - first);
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
                const auto at = static_cast<std::size_t>(line) * ownWidth + static_cast<std::size_t>(r);
                bandValues[at] = part[static_cast<std::size_t>(k)];
                bandReached[at] = partReached[static_cast<std::size_t>(k)];
            }
        }
        bandFirst = first;
    }

    const finishedGrid& grid;
    imageOrientation orientation;
    bool turned;
    std::size_t ownWidth;
    std::int64_t ownHeight;
    std::size_t width;
    std::int64_t height;
    std::vector<double> values;
    std::unique_ptr<bool[]> reached;
    std::int64_t band = 0;
    std::int64_t bandFirst = -1;
    std::vector<double> bandValues;
    std::unique_ptr<bool[]> bandReached;
};

// One row of an image at a time, as 16-bit levels.
class levelRows {
public:
    levelRows(const finishedGrid& grid, std::int64_t padSide, imageOrientation orientation)
        : cells(grid, padSide, orientation), levels(cells.size()) {}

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
    return static_cast<std::uint16_t>(std::lround(level));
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

namespace {

struct pngSink {
    outputFile* output;
    char message[256];
};

void appendToOutput(png_structp png, png_bytep data, png_size_t size) {
    auto* sink = static_cast<pngSink*>(png_get_io_ptr(png));
    sink->output->append(std::string_view(reinterpret_cast<const char*>(data), size));
}

void flushNothing(png_structp) {}

[[noreturn]] void keepMessageAndJump(png_structp png, png_const_charp message) {
    auto* sink = static_cast<pngSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// The library reports errors by longjmp, so this frame holds nothing that
// needs destroying: the buffers belong to the caller.
bool encode(png_structp png, png_infop info, const heightRange& range, levelRows& levels,
            png_uint_32 width, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    const auto height = static_cast<png_uint_32>(levels.rows());
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_IHDR(png, info, width, height, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::int64_t r = 0; r < levels.rows(); ++r) {
        png_bytep byte = row;
        for (const std::uint16_t level : levels.row(r, range)) {
            // PNG stores 16-bit samples most significant byte first.
            *byte++ = static_cast<png_byte>(level >> 8);
            *byte++ = static_cast<png_byte>(level & 0xff);
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

std::string writePng(outputFile& output, const finishedGrid& grid, const heightRange& range,
                     std::int64_t padSide, imageOrientation orientation) {
    if (padSide == 0 && (grid.rows() == 0 || grid.cols() == 0)) {
        return "a PNG needs at least one pixel";
    }
    pngSink sink{&output, {}};
    // Memory the library runs out of is memory the run runs out of.
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, keepMessageAndJump, ignoreWarning);
    if (png == nullptr) throw std::bad_alloc();
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        throw std::bad_alloc();
    }
    png_set_write_fn(png, &sink, appendToOutput, flushNothing);
    levelRows levels(grid, padSide, orientation);
    const std::size_t width = levels.size();
    std::vector<png_byte> row(width * 2);
    const bool done =
        encode(png, info, range, levels, static_cast<png_uint_32>(width), row.data());
    png_destroy_write_struct(&png, &info);
    if (done) return {};
    std::string message = sink.message;
    for (char& c : message) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (message.find("memory") != std::string::npos) throw std::bad_alloc();
    return sink.message;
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
