#include "converter/writing/asciigrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#include "converter/base/numbers.h"
#include "converter/output/outputfile.h"
#include "converter/writing/orderedblocks.h"

georeference georeferenceOf(const heightGrid& grid) {
    const gridSettings& settings = grid.settings();
    if (!settings.worldMode) return {};
    return {grid.cornerX(),  grid.cornerZ(),      settings.cellX,     settings.cellZ,
            settings.nodes, grid.firstSampleX(), grid.firstSampleZ()};
}

northUpReader::northUpReader(const finishedGrid& grid, std::int64_t maxLines)
    : grid(grid), parts(static_cast<std::size_t>(turnRows * maxLines)) {}

void northUpReader::read(std::int64_t top, std::int64_t lines, std::int64_t left,
                         std::int64_t across, float* block, std::size_t stride) {
    // Lines top.. are the columns from the last down, so a part of each
    // grid row fills a column of the block, bottom line first.
    const std::int64_t firstCol = grid.cols() - top - lines;
    const auto count = static_cast<std::size_t>(lines);
    for (std::int64_t j0 = 0; j0 < across; j0 += turnRows) {
        const std::int64_t taken = std::min(turnRows, across - j0);
        for (std::int64_t k = 0; k < taken; ++k) {
            grid.readHeightsPart(left + j0 + k, firstCol, lines, grid.empty,
                                 parts.data() + static_cast<std::size_t>(k) * count);
        }
        for (std::size_t c = 0; c < count; ++c) {
            float* line = block + (count - 1 - c) * stride + static_cast<std::size_t>(j0);
            for (std::int64_t k = 0; k < taken; ++k) {
                line[k] = parts[static_cast<std::size_t>(k) * count + c];
            }
        }
    }
}

float asciiGridNoData(float empty) { return std::isfinite(empty) ? empty : rasterNoData; }

std::uint64_t countNoDataCells(const finishedGrid& grid, float noData) {
    const auto cols = static_cast<std::size_t>(grid.cols());
    std::vector<double> values(cols);
    const auto reached = std::make_unique<bool[]>(cols);
    std::uint64_t count = 0;
    for (std::int64_t r = 0; r < grid.rows(); ++r) {
        grid.readRow(r, values.data(), reached.get());
        for (std::size_t c = 0; c < cols; ++c) {
            const auto value = static_cast<float>(values[c]);
            if (reached[c] && (value == noData || (std::isnan(value) && std::isnan(noData)))) {
                ++count;
            }
        }
    }
    return count;
}

namespace {

// A block holds about this many cells, whatever the number of threads, so
// that blocks end where they always do.
constexpr std::size_t blockCells = std::size_t{1} << 17;

void appendLine(outputFile& output, std::string_view keyword, const std::string& value) {
    output.append(keyword);
    output.append(" ");
    output.append(value);
    output.append("\n");
}

// The text of a block of the raster's lines, read from the grid as it is
// formatted, so that no copy of the whole raster is made.
class lineFormatter {
public:
    lineFormatter(const finishedGrid& grid, std::int64_t maxLines)
        : grid(grid),
          width(static_cast<std::size_t>(grid.rows())),
          reader(grid, maxLines),
          band(static_cast<std::size_t>(maxLines) * width),
          // Pages of the room that no text reaches are never touched; the
          // last cell's copy may pass its text by a whole text's room.
          room(std::make_unique_for_overwrite<char[]>(
              static_cast<std::size_t>(maxLines) * width * (maxShortestFloatLength + 1) +
              maxShortestFloatLength)) {}

    void format(std::int64_t top, std::int64_t lines) {
        reader.read(top, lines, 0, grid.rows(), band.data(), width);
        // Most cells of a sparse grid hold the same value: its text is kept.
        // A text is copied whole, room and all, which takes a few moves
        // where copying its length would take a call.
        float last = 0.0f;
        char lastText[maxShortestFloatLength] = {};
        std::size_t lastLength = writeShortest(last, lastText);
        char* out = room.get();
        for (std::int64_t i = 0; i < lines; ++i) {
            const float* cells = band.data() + static_cast<std::size_t>(i) * width;
            for (std::size_t j = 0; j < width; ++j) {
                if (std::memcmp(&cells[j], &last, sizeof last) != 0) {
                    last = cells[j];
                    lastLength = writeShortest(last, lastText);
                }
                std::memcpy(out, lastText, maxShortestFloatLength);
                out += lastLength;
                *out++ = ' ';
            }
            out[-1] = '\n';
        }
        text = std::string_view(room.get(), static_cast<std::size_t>(out - room.get()));
    }

    std::string_view text;

private:
    const finishedGrid& grid;
    std::size_t width;
    northUpReader reader;
    std::vector<float> band;
    std::unique_ptr<char[]> room;
};

// The raster's lines, formatted in blocks on up to `threads` threads and
// appended in order.
void writeLines(outputFile& output, const finishedGrid& grid, int threads) {
    const auto width = static_cast<std::size_t>(grid.rows());
    const std::int64_t height = grid.cols();
    const std::int64_t blockLines =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(blockCells / width), 1, height);
    std::vector<lineFormatter> formatters;
    const std::size_t slots = orderedRangeSlots(height, blockLines, threads);
    for (std::size_t s = 0; s < slots; ++s) formatters.emplace_back(grid, blockLines);
    forEachRangeInOrder(
        height, blockLines, threads,
        [&](std::size_t slot, std::int64_t top, std::int64_t end) {
            formatters[slot].format(top, end - top);
        },
        [&](std::size_t slot, std::int64_t, std::int64_t) { output.append(formatters[slot].text); });
}

}  // namespace

std::string writeAsciiGrid(outputFile& output, const finishedGrid& given,
                           const georeference& where, int threads) {
    if (given.rows() == 0 || given.cols() == 0) return "an ASCII grid needs at least one cell";
    const finishedGrid grid{given.grid, given.scale, asciiGridNoData(given.empty)};
    appendLine(output, "ncols", std::to_string(grid.rows()));
    appendLine(output, "nrows", std::to_string(grid.cols()));
    if (where.nodes) {
        appendLine(output, "xllcenter", shortestText(where.firstX));
        appendLine(output, "yllcenter", shortestText(where.firstZ));
    } else {
        appendLine(output, "xllcorner", shortestText(where.cornerX));
        appendLine(output, "yllcorner", shortestText(where.cornerZ));
    }
    if (where.cellX == where.cellZ) {
        appendLine(output, "cellsize", shortestText(where.cellX));
    } else {
        appendLine(output, "dx", shortestText(where.cellX));
        appendLine(output, "dy", shortestText(where.cellZ));
    }
    appendLine(output, "NODATA_value", shortestText(grid.empty));
    writeLines(output, grid, threads);
    return {};
}