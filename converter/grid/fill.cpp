/*
 * Fills a height grid's unreached cells by one method. fillGrid counts the reached cells and then
 * works out the cell sides and search distance from the grid's settings. It passes them, with the
 * thread count, to the chosen method's routine, which reports how many cells it filled.
 */
#include "converter/grid/fill.h"

#include <algorithm>
#include <limits>

#include "converter/grid/fillmethods.h"

const char* fillMethodName(fillMethod method) {
    for (const namedFillMethod& named : fillMethodNames) {
        if (named.method == method) return named.name;
    }
    // fillMethodNames has no entry for none, so none ends up here.
    return "none";
}

double fillSideX(const gridSettings& settings) {
    return settings.worldMode ? settings.cellX : 1.0;
}

double fillSideZ(const gridSettings& settings) {
    return settings.worldMode ? settings.cellZ : 1.0;
}

double fillDistance(const fillSettings& fill, const gridSettings& settings) {
    if (fill.distance) return *fill.distance;
    if (fill.method == fillMethod::idw) {
        // In world mode with 2 by 0.5 cells this is 10 * 2 = 20 world units; outside world mode it
        // is 10 cells.
        return 10.0 * std::max(fillSideX(settings), fillSideZ(settings));
    }
    // Nearest and harmonic with no distance given reach any unreached cell.
    return std::numeric_limits<double>::infinity();
}

fillResult fillGrid(heightGrid& grid, const fillSettings& fill) {
    fillResult result;
    result.reached = grid.cellsReached();
    // With nothing reached there is nothing to fill from, so filled stays 0.
    if (fill.method == fillMethod::none || result.reached == 0) return result;
    const gridSettings& settings = grid.settings();
    const double sideX = fillSideX(settings), sideZ = fillSideZ(settings);
    const double distance = fillDistance(fill, settings);
    switch (fill.method) {
    case fillMethod::none:
        break;
    case fillMethod::nearest:
        result.filled = fillNearest(grid, sideX, sideZ, distance, fill.threads);
        break;
    case fillMethod::idw:
        result.filled = fillIdw(grid, sideX, sideZ, distance, fill.threads);
        break;
    case fillMethod::harmonic:
        result.filled = fillHarmonic(grid, sideX, sideZ, distance, fill.threads);
        break;
    }
    return result;
}
