/*
 * Parses the grid options' values into runOptions, and once all are read, checks them against each
 * other. Each take function trims its value and parses it. A bad value gets a message that names
 * the option and quotes the text; a good one is stored and, for every option except
 * --registration, switches the grid to world mode. checkGridOptions must run after every take
 * call: it applies the rules across options, then derives either the cells' size from an extent
 * and --size, or the extent's rows and columns from an extent and the cells' size.
 */
#include "converter/app/gridoptions.h"

#include <cmath>
#include <cstdint>

#include "converter/base/numbers.h"
#include "converter/base/text.h"

namespace {

// A list of numbers separated by commas, each read at double precision;
// false unless there are exactly `count` finite ones.
bool parseNumbers(std::string_view text, std::size_t count, double* values) {
    std::size_t found = 0;
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::string_view piece = trimmed(text.substr(0, comma));
        // found is tested before parsing, so an extra piece fails without writing past the end of
        // values; "1,2,3" with count 2 fails on its third piece.
        if (found == count || parseDouble(piece, values[found]) != numberStatus::ok ||
            !std::isfinite(values[found])) {
            return false;
        }
        ++found;
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // Too few pieces fail here too: "1" with count 2 ends the loop with found at 1.
    return found == count;
}

// How many cells of `size` make `span`: the nearest whole number, when the
// quotient is within 1e-9 of it; -1 when it is not.
double wholeCells(double span, double size) {
    const double quotient = span / size;
    const double whole = std::nearbyint(quotient);
    // The negated test also rejects a NaN quotient and one that rounds below 1. The tolerance
    // scales with the quotient, so a span of 100 with cells of 2.5 gives 40, while 10 with cells
    // of 3 (3.33) gives -1.
    if (!(whole >= 1.0) || std::fabs(quotient - whole) > 1e-9 * quotient) return -1.0;
    return whole;
}

// The checks of --registration and --size against the other grid options.
std::string checkRegistration(runOptions& options, bool cellGiven) {
    gridSettings& grid = options.grid;
    // A node grid needs some option that fixes its spacing or extent; this is checked before node
    // registration turns on world mode.
    if (grid.nodes && !cellGiven && !grid.hasExtent && options.sizeX == 0) {
        return "--registration node needs --cell, --extent or --size";
    }
    if (grid.nodes) grid.worldMode = true;
    if (options.sizeX > 0 && cellGiven) {
        return "--size and --cell both set the cells' size; give one";
    }
    // With nodes, both edges are nodes, so 2 is the fewest along an axis; takeSize always sets
    // both counts together.
    if (grid.nodes && options.sizeX > 0 && (options.sizeX < 2 || options.sizeZ < 2)) {
        return "--size needs at least 2 nodes along each axis with --registration node";
    }
    return {};
}

}  // namespace

std::string takeCell(std::string_view value, runOptions& options) {
    double sizes[2] = {};
    const std::string_view text = trimmed(value);
    // One number sets both axes; "1,2" fails this first parse and is then read as two.
    if (parseNumbers(text, 1, sizes)) {
        sizes[1] = sizes[0];
    } else if (!parseNumbers(text, 2, sizes)) {
        return "--cell needs SIZE or SX,SZ, finite numbers, not " + quoted(text);
    }
    // parseNumbers already refused non-finite values, so this test catches zero and negative
    // sizes.
    if (!(sizes[0] > 0.0) || !(sizes[1] > 0.0)) {
        return "--cell needs sizes greater than 0, not " + quoted(text);
    }
    options.grid.worldMode = true;
    options.grid.cellX = sizes[0];
    options.grid.cellZ = sizes[1];
    return {};
}

std::string takeExtent(std::string_view value, runOptions& options) {
    double e[4] = {};
    const std::string_view text = trimmed(value);
    if (!parseNumbers(text, 4, e)) {
        return "--extent needs XMIN,ZMIN,XMAX,ZMAX, four finite numbers, not " + quoted(text);
    }
    if (!(e[2] > e[0]) || !(e[3] > e[1])) {
        return "--extent needs XMAX above XMIN and ZMAX above ZMIN, not " + quoted(text);
    }
    gridSettings& grid = options.grid;
    grid.worldMode = grid.hasExtent = true;
    grid.xMin = e[0];
    grid.zMin = e[1];
    grid.xMax = e[2];
    grid.zMax = e[3];
    return {};
}

std::string takeRegistration(std::string_view value, runOptions& options) {
    const std::string_view text = trimmed(value);
    // The matches are exact and case-sensitive: gridline is taken as node, and pixel as cell.
    const bool nodes = text == "node" || text == "gridline";
    if (!nodes && text != "cell" && text != "pixel") {
        return "--registration needs cell, node, pixel or gridline, not " + quoted(text);
    }
    options.grid.nodes = nodes;
    return {};
}

std::string takeSize(std::string_view value, runOptions& options) {
    const std::string_view text = trimmed(value);
    const std::size_t comma = text.find(',');
    std::int32_t n[2] = {};
    // Without a comma, both counts are read from the whole text, so "5" gives 5 by 5.
    const std::string_view second = comma == std::string_view::npos ? text : text.substr(comma + 1);
    const bool read = parseInt32(trimmed(text.substr(0, comma)), n[0]) == numberStatus::ok &&
                      parseInt32(trimmed(second), n[1]) == numberStatus::ok;
    if (!read || n[0] < 1 || n[1] < 1) {
        return "--size needs N or NX,NZ, whole numbers above 0, not " + quoted(text);
    }
    options.grid.worldMode = true;
    options.sizeX = n[0];
    options.sizeZ = n[1];
    return {};
}

std::string checkGridOptions(runOptions& options, bool cellGiven) {
    gridSettings& grid = options.grid;
    if (std::string error = checkRegistration(options, cellGiven); !error.empty()) return error;
    if (grid.hasExtent && options.sizeX > 0) {
        // The cells' size is checked after spanExtent, and a zero or NaN size is refused.
        spanExtent(grid, options.sizeX, options.sizeZ);
        if (!(grid.cellX > 0.0) || !(grid.cellZ > 0.0)) return "--extent is too narrow for --size";
    } else if (grid.hasExtent) {
        // With nodes the edges are nodes too.
        const double edge = grid.nodes ? 1.0 : 0.0;
        // A failed wholeCells gives -1 + edge, which is below edge and caught next. An extent from
        // 0 to 100 with cells of 10 gives 10 rows, or 11 with nodes.
        grid.extentRows = wholeCells(grid.xMax - grid.xMin, grid.cellX) + edge;
        grid.extentCols = wholeCells(grid.zMax - grid.zMin, grid.cellZ) + edge;
        if (grid.extentRows < edge || grid.extentCols < edge) {
            return "--extent must be a whole number of cells along each axis; with cells of " +
                   shortestText(grid.cellX) + " x " + shortestText(grid.cellZ) + " it is " +
                   shortestText((grid.xMax - grid.xMin) / grid.cellX) + " x " +
                   shortestText((grid.zMax - grid.zMin) / grid.cellZ);
        }
    }
    return {};
}
