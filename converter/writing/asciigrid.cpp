#include "converter/writing/asciigrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#include "converter/base/numbers.h"
#include "converter/output/outputfile.h"

georeference georeferenceOf(const heightGrid& grid) {
    const gridSettings& settings = grid.settings();
    if (!settings.worldMode) return {};
    return {grid.cornerX(),  grid.cornerZ(),      settings.cellX,     settings.cellZ,
            settings.nodes, grid.firstSampleX(), grid.firstSampleZ()};
}

northUpReader::northUpReader(const finishedGrid& grid, std::int64_t maxLines)
    : grid(grid),
      values(static_cast<std::size_t>(maxLines)),
      reached(std::make_unique<bool[]>(static_cast<std::size_t>(maxLines))) {}

void northUpReader::read(std::int64_t top, std::int64_t lines, std::int64_t left,
                         std::int64_t across, float* block, std::size_t stride) {
    // Lines top.. are the columns from the last down, so a part of each
    // grid row fills a column of the block, bottom line first.
    const std::int64_t firstCol = grid.cols() - top - lines;
    const auto last = static_cast<std::size_t>(lines - 1);
    for (std::int64_t j = 0; j < across; ++j) {
        grid.readRowPart(left + j, firstCol, lines, values.data(), reached.get());
        float* column = block + j;
        for (std::size_t c = 0; c <= last; ++c) {
            column[(last - c) * stride] = static_cast<float>(values[c]);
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

constexpr std::size_t bandBytes = std::size_t{1} << 22;

void appendLine(outputFile& output, std::string_view keyword, const std::string& value) {
    output.append(keyword);
    output.append(" ");
    output.append(value);
    output.append("\n");
}

// The raster's lines in bands of about bandBytes, each band read from the
// grid as it is written, so that no copy of the whole raster is made.
void writeLines(outputFile& output, const finishedGrid& grid) {
    const auto width = static_cast<std::size_t>(grid.rows());
    const std::int64_t height = grid.cols();
    const std::int64_t bandLines = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(bandBytes / (width * sizeof(float))), 1, height);
    std::vector<float> band(static_cast<std::size_t>(bandLines) * width);
    northUpReader reader(grid, bandLines);
    std::string line;
    // Most cells of a sparse grid hold the same value: its text is kept.
    float last = 0.0f;
    std::string lastText = shortestText(last);
    for (std::int64_t top = 0; top < height; top += bandLines) {
        const std::int64_t lines = std::min(bandLines, height - top);
        reader.read(top, lines, 0, grid.rows(), band.data(), width);
        for (std::int64_t i = 0; i < lines; ++i) {
            const float* cells = band.data() + static_cast<std::size_t>(i) * width;
            line.clear();
            for (std::size_t j = 0; j < width; ++j) {
                if (j > 0) line += ' ';
                if (std::memcmp(&cells[j], &last, sizeof last) != 0) {
                    last = cells[j];
                    lastText = shortestText(last);
                }
                line += lastText;
            }
            line += '\n';
            output.append(line);
        }
    }
}

}  // namespace

std::string writeAsciiGrid(outputFile& output, const finishedGrid& given,
                           const georeference& where) {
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
    writeLines(output, grid);
    return {};
}