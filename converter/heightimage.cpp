/*
 * Turns a finished grid into 16-bit gray levels and writes them either as a PNG through libpng or
 * as raw little-endian words. findHeightRange makes one pass for the span of finite reached
 * heights. levelRows then rereads the grid row by row and maps each cell through heightLevel with
 * that span, so the range must be found before either writer runs. writePng routes libpng's output
 * into outputFile through a callback and turns the library's longjmp errors into a returned
 * message.
 */
#include "converter/heightimage.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include <png.h>

#include "converter/outputfile.h"

namespace {

// One row of a grid at a time, as 16-bit levels.
class levelRows {
public:
    // values and reached are sized from cols, so cols must stay declared before them; both buffers
    // are reused for every row.
    explicit levelRows(const finishedGrid& grid)
        : grid(grid), cols(static_cast<std::size_t>(grid.cols())), values(cols) {}

    const std::vector<std::uint16_t>& row(std::int64_t r, const heightRange& range) {
        grid.readRow(r, values.data(), reached.get());
        levels.resize(cols);
        for (std::size_t c = 0; c < cols; ++c) {
            levels[c] = reached[c] ? heightLevel(static_cast<float>(values[c]), range) : 0;
        }
        return levels;
    }

private:
    const finishedGrid& grid;
    std::size_t cols;
    std::vector<double> values;
    std::unique_ptr<bool[]> reached = std::make_unique<bool[]>(cols);
    std::vector<std::uint16_t> levels;
};

}  // namespace

heightRange findHeightRange(const finishedGrid& grid) {
    heightRange range;
    const auto cols = static_cast<std::size_t>(grid.cols());
    std::vector<double> values(cols);
    const auto reached = std::make_unique<bool[]>(cols);
    for (std::int64_t r = 0; r < grid.rows(); ++r) {
        grid.readRow(r, values.data(), reached.get());
        for (std::size_t c = 0; c < cols; ++c) {
            const auto height = static_cast<float>(values[c]);
            // Heights are narrowed to float first, so a double beyond float's range becomes
            // infinite and is left out.
            if (!reached[c] || !std::isfinite(height)) continue;
            // The first finite height sets both ends; after that a single value can move at most
            // one end, hence the else-if chain.
            if (!range.anyFinite) {
                range.lowest = range.highest = height;
                range.anyFinite = true;
            } else if (height < range.lowest) {
                range.lowest = height;
            } else if (height > range.highest) {
                range.highest = height;
            }
        }
    }
    return range;
}

std::uint16_t heightLevel(float height, const heightRange& range) {
    if (std::isnan(height)) return 0;
    if (std::isinf(height)) return height > 0 ? 65535 : 0;
    // In double, so that the span of two floats far apart cannot overflow.
    const double span = double{range.highest} - range.lowest;
    if (!(span > 0)) return 0;
    // With a range of 10..20, a height of 15 gives 5 / 10 * 65535 = 32767.5, which lround makes
    // 32768; 10 gives 0 and 20 gives 65535.
    const double level = (double{height} - range.lowest) / span * 65535.0;
    return static_cast<std::uint16_t>(std::lround(level));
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

// Installed as libpng's error handler, it must not return, so it keeps the text and jumps back to
// the setjmp in encode.
[[noreturn]] void keepMessageAndJump(png_structp png, png_const_charp message) {
    auto* sink = static_cast<pngSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// The library reports errors by longjmp, so this frame holds nothing that
// needs destroying: the buffers belong to the caller.
bool encode(png_structp png, png_infop info, const finishedGrid& grid, const heightRange& range,
            levelRows& levels, png_bytep row) {
    // setjmp returns nonzero only when the error handler has jumped back here, after which nothing
    // more is written.
    if (setjmp(png_jmpbuf(png))) return false;
    const auto width = static_cast<png_uint_32>(grid.cols());
    const auto height = static_cast<png_uint_32>(grid.rows());
    // Raises libpng's width and height limits to the PNG maximum of 2^31 - 1, so large grids are
    // not refused by the library's defaults.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_IHDR(png, info, width, height, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::int64_t r = 0; r < grid.rows(); ++r) {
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

std::string writePng(outputFile& output, const finishedGrid& grid, const heightRange& range) {
    // PNG has no zero-width or zero-height images, so such grids are refused before libpng is
    // touched.
    if (grid.rows() == 0 || grid.cols() == 0) return "a PNG needs at least one pixel";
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
    // Two bytes per pixel; row and levels live in this frame, so their destructors still run when
    // encode returns false after a jump.
    std::vector<png_byte> row(static_cast<std::size_t>(grid.cols()) * 2);
    levelRows levels(grid);
    const bool done = encode(png, info, grid, range, levels, row.data());
    png_destroy_write_struct(&png, &info);
    return done ? std::string() : std::string(sink.message);
}

void writeRaw16(outputFile& output, const finishedGrid& grid, const heightRange& range) {
    std::vector<char> row;
    levelRows levels(grid);
    for (std::int64_t r = 0; r < grid.rows(); ++r) {
        row.clear();
        for (const std::uint16_t level : levels.row(r, range)) {
            // Low byte first, the reverse of the PNG's big-endian samples.
            row.push_back(static_cast<char>(level & 0xff));
            row.push_back(static_cast<char>(level >> 8));
        }
        output.append(std::string_view(row.data(), row.size()));
    }
}
