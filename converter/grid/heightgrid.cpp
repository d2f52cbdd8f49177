/*
 * Accumulates point heights into a tiled cell store under one of five point-to-cell mappings,
 * chosen once per batch from the settings, and afterwards reports the grid's size, placement and
 * counts and reads its rows. add and addLocated dispatch on the combine mode to a tiledStore
 * policy type, then addWith or addLocatedWith put each point's height into its cell while the
 * locate functions widen the grid's extents. Each widening calls checkLimits, which sets overLimit
 * once and releases the store; after that no cell is written. Reads and fills go through
 * storePlace, which turns a grid row into the store's row and first column.
 */
#include "converter/grid/heightgrid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "converter/grid/cellstore.h"
#include "converter/grid/combinecells.h"
#include "converter/grid/locating.h"

std::int32_t maxCoordinate(int axis, const std::vector<pvector>& points) {
    // Kept in double: a float component beyond 2^31 truncates exactly there.
    double m = -1.0;
    for (const pvector& p : points) {
        const float component = p[axis];
        // A NaN component fails the comparison and is never taken; 3.9 after 3.7 only sets m to 3
        // again.
        if (m < component) m = std::trunc(component);
    }
    constexpr double largest = std::numeric_limits<std::int32_t>::max();
    // An infinite component stays infinite after trunc and saturates here.
    return m >= largest ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(m);
}

// NaN or infinite sizes fail every comparison, so they never fit.
bool gridFits(double rows, double cols) {
    return rows <= static_cast<double>(maxGridSide) && cols <= static_cast<double>(maxGridSide) &&
           rows * cols <= static_cast<double>(maxGridCells);
}

void spanExtent(gridSettings& settings, std::int32_t countX, std::int32_t countZ) {
    // With nodes, countX nodes bound countX - 1 gaps: xMin 0, xMax 10 and 11 nodes give cellX 1,
    // as do 10 cells without nodes.
    const double gaps = settings.nodes ? 1.0 : 0.0;
    settings.cellX = (settings.xMax - settings.xMin) / (countX - gaps);
    settings.cellZ = (settings.zMax - settings.zMin) / (countZ - gaps);
    settings.extentRows = countX;
    settings.extentCols = countZ;
}

namespace {

std::unique_ptr<cellStore> makeStore(combineMode mode) {
    std::unique_ptr<cellStore> store;
    byCombine(mode, [&store](auto policy) {
        // The store's type follows the combine mode; every later static_cast to tiledStore<policy>
        // relies on setup.combine still naming this same policy.
        store = std::make_unique<tiledStore<decltype(policy)>>();
    });
    return store;
}

}  // namespace

heightGrid::heightGrid(const gridSettings& settings) : setup(settings), store(makeStore(settings.combine)) {
    inverseCellX = exactInverse(setup.cellX);
    inverseCellZ = exactInverse(setup.cellZ);
    // An extent or nodes always place cells on the world lattice, so the flag is forced on.
    if (setup.hasExtent || setup.nodes) setup.worldMode = true;
    if (setup.hasExtent) {
        // With an extent the size is known from the start, so the limits are checked before any
        // point arrives.
        checkLimits();
        if (!overLimit) {
            const auto rows = static_cast<std::int64_t>(setup.extentRows);
            const auto cols = static_cast<std::int64_t>(setup.extentCols);
            byCombine(setup.combine, [&](auto policy) {
                // The store is laid out for the whole extent at once, and the tile columns it
                // reports feed the cell codes that locate produces.
                tileColumns = static_cast<std::uint32_t>(
                    static_cast<tiledStore<decltype(policy)>&>(*store).cover(rows, cols));
            });
        }
    }
}

heightGrid::~heightGrid() = default;

double heightGrid::rowsNeeded() const {
    if (setup.hasExtent) return setup.extentRows;
    // Outside world mode highX starts at -1, so an empty grid has 0 rows.
    if (!setup.worldMode) return highX + 1.0;
    // Example: cell indices from -2 to 3 relative to the origin give 6 rows.
    return anyCell ? highX - lowX + 1.0 : 0.0;
}

double heightGrid::colsNeeded() const {
    if (setup.hasExtent) return setup.extentCols;
    if (!setup.worldMode) return highZ + 1.0;
    return anyCell ? highZ - lowZ + 1.0 : 0.0;
}

double heightGrid::cornerX() const {
    // firstSampleX never calls back into cornerX with nodes, so the two do not recurse.
    if (setup.nodes) return firstSampleX() - setup.cellX / 2;
    if (setup.hasExtent) return setup.xMin;
    if (!setup.worldMode || !anyCell) return 0.0;
    // Example: originX 5, lowX -2 and cellX 0.5 put the corner at 1.5.
    return (originX + lowX) * setup.cellX;
}

double heightGrid::cornerZ() const {
    if (setup.nodes) return firstSampleZ() - setup.cellZ / 2;
    if (setup.hasExtent) return setup.zMin;
    if (!setup.worldMode || !anyCell) return 0.0;
    return (originZ + lowZ) * setup.cellZ;
}

double heightGrid::firstSampleX() const {
    if (!setup.nodes) return cornerX() + setup.cellX / 2;
    if (setup.hasExtent) return setup.xMin;
    return anyCell ? (originX + lowX) * setup.cellX : 0.0;
}

double heightGrid::firstSampleZ() const {
    if (!setup.nodes) return cornerZ() + setup.cellZ / 2;
    if (setup.hasExtent) return setup.zMin;
    return anyCell ? (originZ + lowZ) * setup.cellZ : 0.0;
}

void heightGrid::checkLimits() {
    // overLimit is sticky: once set, later widenings do not check again, and the cells are
    // released only once.
    if (!overLimit && !gridFits(rowsNeeded(), colsNeeded())) {
        overLimit = true;
        store->release();
    }
}

template <class policy, heightGrid::mapping how>
void heightGrid::addWith(const double* first, const float* height, const double* second,
                         std::size_t count) {
    auto& cells = static_cast<tiledStore<policy>&>(*store);
    std::uint64_t used = 0;
    // Scattered points find their cells outside the nearer caches: each
    // cell is asked for this many points ahead, so that its wait overlaps
    // the work on the points before it.
    constexpr std::size_t ahead = 16;
    for (std::size_t i = 0; i < count; ++i) {
        // peek notes nothing, so asking ahead does not change the extents or counts.
        if (i + ahead < count && !overLimit) {
            std::int64_t pr = 0, pc = 0;
            if (peek<how>(first[i + ahead], second[i + ahead], pr, pc)) cells.prefetch(pr, pc);
        }
        std::int64_t r = 0, c = 0;
        bool inGrid = false;
        if constexpr (how == mapping::truncated) {
            // The location runs before the height test, so a point without a height still widens
            // the grid's extents.
            inGrid = locateTruncated(first[i], second[i], r, c);
        } else if constexpr (inExtent(how)) {
            inGrid = !overLimit &&
                     locateInExtent<how == mapping::nodeExtent>(first[i], second[i], r, c);
        } else {
            inGrid = locateOnLattice<how == mapping::nodeLattice>(first[i], second[i], r, c);
            // Past the limits locateOnLattice returns false for every point, so such points leave
            // all counts unchanged.
            if (!inGrid && overLimit) continue;
        }
        const float h = height[i];
        if (std::isnan(h) || (setup.hasSkipHeight && h == setup.skipHeight)) {
            ++skippedPoints;
            ++holePoints;
            continue;
        }
        if (!inGrid) {
            ++skippedPoints;
            continue;
        }
        // Past the limits the cells are gone, and the run fails.
        if (overLimit) continue;
        cells.put(r, c, h);
        ++used;
    }
    // Counted locally and added once per batch.
    usedPoints += used;
}

template <class policy>
void heightGrid::addLocatedWith(const std::uint32_t* codes, const float* height,
                                std::size_t count) {
    auto& cells = static_cast<tiledStore<policy>&>(*store);
    std::uint64_t used = 0, holes = 0, outside = 0;
    // As in addWith: each cell is asked for ahead of its point.
    constexpr std::size_t ahead = 16;
    for (std::size_t i = 0; i < count; ++i) {
        // Only real cell codes are prefetched; codes at or above outsideCode name no cell.
        if (i + ahead < count && codes[i + ahead] < outsideCode) cells.prefetchCode(codes[i + ahead]);
        const std::uint32_t code = codes[i];
        if (code >= outsideCode) {
            // Only the two marker codes are counted; a point without a height counts as both
            // skipped and a hole, as in addWith.
            holes += code == holeCode ? 1 : 0;
            outside += code == outsideCode ? 1 : 0;
            continue;
        }
        cells.putCode(code, height[i]);
        ++used;
    }
    skippedPoints += holes + outside;
    holePoints += holes;
    usedPoints += used;
}

void heightGrid::addLocated(const std::uint32_t* cells, const float* height, std::size_t count) {
    byCombine(setup.combine, [&](auto policy) {
        addLocatedWith<decltype(policy)>(cells, height, count);
    });
}

template <class policy>
void heightGrid::addAll(const double* first, const float* height, const double* second,
                        std::size_t count) {
    using enum mapping;
    // An extent is tested before nodes, and nodes before plain world mode; each branch fixes the
    // mapping at compile time, so the per-point loop has no mode tests.
    if (setup.hasExtent) {
        if (setup.nodes) return addWith<policy, nodeExtent>(first, height, second, count);
        return addWith<policy, extent>(first, height, second, count);
    }
    if (setup.nodes) return addWith<policy, nodeLattice>(first, height, second, count);
    if (setup.worldMode) return addWith<policy, lattice>(first, height, second, count);
    addWith<policy, truncated>(first, height, second, count);
}

void heightGrid::add(const double* first, const float* height, const double* second,
                     std::size_t count) {
    byCombine(setup.combine, [&](auto policy) {
        addAll<decltype(policy)>(first, height, second, count);
    });
}

void heightGrid::readRow(std::int64_t r, float scale, float empty, double* values,
                         bool* reached) const {
    const auto [row, col0] = storePlace(r);
    store->readRow(row, col0, cols(), scale, empty, values, reached);
}

void heightGrid::readRowPart(std::int64_t r, std::int64_t c0, std::int64_t count, float scale,
                             float empty, double* values, bool* reached) const {
    const auto [row, col0] = storePlace(r);
    store->readRow(row, col0 + c0, count, scale, empty, values, reached);
}

void heightGrid::readHeights(std::int64_t r, float scale, float empty, float* heights) const {
    const auto [row, col0] = storePlace(r);
    store->readHeights(row, col0, cols(), scale, empty, heights);
}

void heightGrid::readHeightsPart(std::int64_t r, std::int64_t c0, std::int64_t count, float scale,
                                 float empty, float* heights) const {
    const auto [row, col0] = storePlace(r);
    store->readHeights(row, col0 + c0, count, scale, empty, heights);
}

void heightGrid::fillRow(std::int64_t r, const float* values, const bool* put) {
    const auto [row, col0] = storePlace(r);
    store->fillRow(row, col0, cols(), values, put);
    // filledCells grows by every set put flag in the row.
    filledCells += static_cast<std::uint64_t>(std::count(put, put + cols(), true));
}

bool heightGrid::fillRowInMadeTiles(std::int64_t r, const float* values, const bool* put) {
    const auto [row, col0] = storePlace(r);
    // filledCells is left alone so that threads filling rows at once share no counter; the caller
    // adds through countFilled.
    return store->fillRowInMadeTiles(row, col0, cols(), values, put);
}

bool heightGrid::everyTileMade() const {
    // An empty grid has no tiles to miss.
    if (rows() == 0 || cols() == 0) return true;
    const auto [first, col0] = storePlace(0);
    const auto [last, unused] = storePlace(rows() - 1);
    return store->tilesMade(first, last, col0, col0 + cols() - 1);
}

std::uint64_t heightGrid::cellsReached() const {
    // The store's reached count includes filled cells, which fillRow marks as reached, so they are
    // taken out here.
    return overLimit ? 0 : store->countReached() - filledCells;
}

std::uint64_t heightGrid::cellsEmpty() const {
    if (overLimit) return 0;
    // Every cell is reached, filled or empty, so the rest of rows x cols is empty.
    return static_cast<std::uint64_t>(rows()) * static_cast<std::uint64_t>(cols()) -
           cellsReached() - filledCells;
}

std::pair<std::int64_t, std::int64_t> heightGrid::storePlace(std::int64_t r) const {
    // Here the store is indexed by cell index relative to the first point's cell, which can be
    // negative: with lowX -2, grid row 0 is store row -2.
    if (setup.worldMode && !setup.hasExtent) {
        return {r + static_cast<std::int64_t>(lowX), static_cast<std::int64_t>(lowZ)};
    }
    return {r, 0};
}
