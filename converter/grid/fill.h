#pragma once

#include <cstdint>
#include <optional>

#include "converter/grid/heightgrid.h"

// How cells that no point reached are filled from the cells that points
// reached.
enum class fillMethod { none, nearest, idw, harmonic };

struct namedFillMethod {
    const char* name;
    fillMethod method;
};
inline constexpr namedFillMethod fillMethodNames[] = {
    {"nearest", fillMethod::nearest}, {"idw", fillMethod::idw}, {"harmonic", fillMethod::harmonic}};

// The name of a method, as fillMethodNames gives it; "none" for none.
const char* fillMethodName(fillMethod method);

struct fillSettings {
    fillMethod method = fillMethod::none;
    // Cells farther than this from every reached cell stay empty; in world
    // units, in cells outside world mode. Absent for the method's default.
    std::optional<double> distance;
    // Threads that may work at once; the result is the same for any number.
    int threads = 1;
};

// The farthest idw looks, in cells of the larger side: its window is scanned
// whole for every cell.
inline constexpr double idwMostCells = 64.0;

// The cell sides the fill measures distances in: cellX by cellZ in world
// mode, 1 x 1 outside it.
double fillSideX(const gridSettings& settings);
double fillSideZ(const gridSettings& settings);

// The distance the fill uses: the one given, or the method's default
// (unlimited, or 10 cells of the larger side for idw).
double fillDistance(const fillSettings& fill, const gridSettings& settings);

struct fillResult {
    std::uint64_t reached = 0;  // cells that points reached
    std::uint64_t filled = 0;
};

// Fills the grid's unreached cells by `fill`, before any scale: filled cells
// read as reached from then on. A grid with no reached cell is left as it
// is. The grid must hold heights (not counts or ranges) and fit the limits.
// Throws std::bad_alloc when memory runs out.
fillResult fillGrid(heightGrid& grid, const fillSettings& fill);
