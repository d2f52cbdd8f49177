#include "converter/writing/heightimage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include <png.h>

#include "converter/output/outputfile.h"

namespace {

// One row of an image at a time: the grid's cells, padded to `width`
// columns by the last column, and rows past the grid's last repeating it.
class paddedRows {
public:
    paddedRows(const finishedGrid& grid, std::int64_t padSide)
        : grid(grid),
          cols(static_cast<std::size_t>(grid.cols())),
          width(padSide > 0 ? static_cast<std::size_t>(padSide) : cols),
          height(padSide > 0 ? padSide : grid.rows()),
          values(std::max(width, cols), double{grid.empty}),
          reached(std::make_unique<bool[]>(std::max(width, cols))) {}

    std::int64_t rows() const { return height; }
    std::size_t size() const { return width; }

    // Reads row r; rows are read in order.
    void read(std::int64_t r) {
        if (r >= grid.rows() || cols == 0) return;
        grid.readRow(r, values.data(), reached.get());
        std::fill(values.begin() + static_cast<std::ptrdiff_t>(cols), values.end(),
                  values[cols - 1]);
        std::fill(reached.get() + cols, reached.get() + width, reached[cols - 1]);
    }
    double value(std::size_t c) const { return values[c]; }
    bool isReached(std::size_t c) const { return reached[c]; }

private:
    const finishedGrid& grid;
    std::size_t cols;
    std::size_t width;
    std::int64_t height;
    std::vector<double> values;
    std::unique_ptr<bool[]> reached;
};

// One row of an image at a time, as 16-bit levels.
class levelRows {
public:
    levelRows(const finishedGrid& grid, std::int64_t padSide)
        : cells(grid, padSide), levels(cells.size()) {}

    std::int64_t rows() const { return cells.rows(); }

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
    paddedRows cells;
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
                     std::int64_t padSide) {
    if (padSide == 0 && (grid.rows() == 0 || grid.cols() == 0)) {
        return "a PNG needs at least one pixel";
    }
    pngSink sink{&output, {}};
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, keepMessageAndJump, ignoreWarning);
    if (png == nullptr) return "out of memory";
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return "out of memory";
    }
    png_set_write_fn(png, &sink, appendToOutput, flushNothing);
    levelRows levels(grid, padSide);
    const std::size_t width = padSide > 0 ? static_cast<std::size_t>(padSide)
                                          : static_cast<std::size_t>(grid.cols());
    std::vector<png_byte> row(width * 2);
    const bool done =
        encode(png, info, range, levels, static_cast<png_uint_32>(width), row.data());
    png_destroy_write_struct(&png, &info);
    return done ? std::string() : std::string(sink.message);
}

void writeRaw16(outputFile& output, const finishedGrid& grid, const heightRange& range,
                std::int64_t padSide) {
    std::vector<char> row;
    levelRows levels(grid, padSide);
    for (std::int64_t r = 0; r < levels.rows(); ++r) {
        row.clear();
        for (const std::uint16_t level : levels.row(r, range)) {
            row.push_back(static_cast<char>(level & 0xff));
            row.push_back(static_cast<char>(level >> 8));
        }
        output.append(std::string_view(row.data(), row.size()));
    }
}

void writeRaw32(outputFile& output, const finishedGrid& grid, std::int64_t padSide) {
    std::vector<char> row;
    paddedRows cells(grid, padSide);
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
