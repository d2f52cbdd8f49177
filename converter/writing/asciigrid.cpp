#include "converter/writing/asciigrid.h"

#include <cmath>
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

std::vector<float> northUpCells(const finishedGrid& grid) {
    const auto rows = static_cast<std::size_t>(grid.rows());
    const auto cols = static_cast<std::size_t>(grid.cols());
    std::vector<float> cells(rows * cols);
    std::vector<double> values(cols);
    const auto reached = std::make_unique<bool[]>(cols);
    for (std::size_t r = 0; r < rows; ++r) {
        grid.readRow(static_cast<std::int64_t>(r), values.data(), reached.get());
        for (std::size_t c = 0; c < cols; ++c) {
            cells[(cols - 1 - c) * rows + r] = static_cast<float>(values[c]);
        }
    }
    return cells;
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

void appendLine(outputFile& output, std::string_view keyword, const std::string& value) {
    output.append(keyword);
    output.append(" ");
    output.append(value);
    output.append("\n");
}

}  // namespace

std::string writeAsciiGrid(outputFile& output, const finishedGrid& given,
                           const georeference& where) {
    if (given.rows() == 0 || given.cols() == 0) return "an ASCII grid needs at least one cell";
    const finishedGrid grid{given.grid, given.scale, asciiGridNoData(given.empty)};
    const std::vector<float> cells = northUpCells(grid);
    const auto width = static_cast<std::size_t>(grid.rows());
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
    std::string line;
    for (std::size_t i = 0; i < cells.size(); i += width) {
        line.clear();
        for (std::size_t j = 0; j < width; ++j) {
            if (j > 0) line += ' ';
            line += shortestText(cells[i + j]);
        }
        line += '\n';
        output.append(line);
    }
    return {};
}
