#include "converter/grid/heightgrid.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include <sys/mman.h>

#include "converter/kernels/kernels.h"

std::int32_t maxCoordinate(int axis, const std::vector<pvector>& points) {
    // Kept in double: a float component beyond 2^31 truncates exactly there.
    double m = -1.0;
    for (const pvector& p : points) {
        const float component = p[axis];
        if (m < component) m = std::trunc(component);
    }
    constexpr double largest = std::numeric_limits<std::int32_t>::max();
    return m >= largest ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(m);
}

const char* combineModeName(combineMode mode) {
    for (const namedCombineMode& named : combineModeNames) {
        if (named.mode == mode) return named.name;
    }
    return "last";
}

bool gridFits(double rows, double cols) {
    return rows <= static_cast<double>(maxGridSide) && cols <= static_cast<double>(maxGridSide) &&
           rows * cols <= static_cast<double>(maxGridCells);
}

// The cells, stored in square tiles that are made when a point first lands in
// them, found through a directory of tiles that grows by doubling toward the
// side that needs it. Growing copies tile pointers, never cells, and a tile
// that no point reached costs only its pointer.
class cellStore {
public:
    virtual ~cellStore() = default;
    virtual void release() = 0;
    // Cells row r, columns c0 to c0 + count - 1, as heightGrid::readRow and
    // readHeights.
    virtual void readRow(std::int64_t r, std::int64_t c0, std::int64_t count, float scale,
                         float empty, double* values, bool* reached) const = 0;
    virtual void readHeights(std::int64_t r, std::int64_t c0, std::int64_t count, float scale,
                             float empty, float* heights) const = 0;
};

namespace {

constexpr float noHeight = std::numeric_limits<float>::quiet_NaN();

// What a cell holds and how a height joins it, one per combine mode. `none`
// is a cell that no point reached.
struct lastCell {
    using cell = float;
    static constexpr cell none = noHeight;
    static void add(cell& c, float h) { c = h; }
    static bool reached(cell c) { return !std::isnan(c); }
    static double value(cell c, float scale) { return scale * c; }
};

// c becomes h where `take`, chosen by masks rather than a branch: in
// scattered points either way is as likely.
inline void takeIf(bool take, float& c, float h) {
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(take);
    c = std::bit_cast<float>((std::bit_cast<std::uint32_t>(h) & mask) |
                             (std::bit_cast<std::uint32_t>(c) & ~mask));
}

struct firstCell : lastCell {
    static void add(cell& c, float h) { takeIf(std::isnan(c), c, h); }
};

// Of two equal heights (+0 and -0 among them) the earlier stays.
struct minCell : lastCell {
    static void add(cell& c, float h) { takeIf(std::isnan(c) | (h < c), c, h); }
};

struct maxCell : lastCell {
    static void add(cell& c, float h) { takeIf(std::isnan(c) | (h > c), c, h); }
};

struct meanCell {
    struct cell {
        double sum;
        std::uint64_t count;
    };
    // The sum starts from -0, which added to any height gives that height
    // exactly: a cell of -0 heights stays -0, as a sum from the first
    // height would.
    static constexpr cell none = {-0.0, 0};
    static void add(cell& c, float h) {
        c.sum += h;
        ++c.count;
    }
    static bool reached(const cell& c) { return c.count != 0; }
    static double value(const cell& c, float scale) {
        return scale * static_cast<float>(c.sum / static_cast<double>(c.count));
    }
};

struct countCell {
    using cell = std::uint64_t;
    static constexpr cell none = 0;
    static void add(cell& c, float) { ++c; }
    static bool reached(cell c) { return c != 0; }
    static double value(cell c, float) { return static_cast<double>(c); }
};

struct rangeCell {
    struct cell {
        float low, high;
    };
    static constexpr cell none = {noHeight, noHeight};
    static void add(cell& c, float h) {
        const bool none = std::isnan(c.low);
        takeIf(none | (h < c.low), c.low, h);
        takeIf(none | (h > c.high), c.high, h);
    }
    static bool reached(const cell& c) { return !std::isnan(c.low); }
    static double value(const cell& c, float scale) { return scale * (c.high - c.low); }
};

constexpr std::size_t slabBytes = std::size_t{1} << 21;

// slabBytes of zeroed memory at a multiple of slabBytes, which is what a
// large page needs; throws std::bad_alloc when there is none.
void* mapSlab() {
    // Twice the size, and the ends that are not aligned given back.
    void* const mapped = ::mmap(nullptr, 2 * slabBytes, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto at = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (at + slabBytes - 1) & ~(std::uintptr_t{slabBytes} - 1);
    if (aligned > at) ::munmap(mapped, aligned - at);
    if (aligned + slabBytes < at + 2 * slabBytes) {
        ::munmap(reinterpret_cast<void*>(aligned + slabBytes), at + slabBytes - aligned);
    }
    void* const slab = reinterpret_cast<void*>(aligned);
    ::madvise(slab, slabBytes, MADV_HUGEPAGE);
    return slab;
}

// A tile is 2^tileShift cells square.
constexpr int tileShift = cellTileShift;

template <class policy>
class tiledStore final : public cellStore {
public:
    using cell = typename policy::cell;
    static constexpr int shift = tileShift;
    static constexpr std::int64_t side = std::int64_t{1} << shift;

    [[gnu::always_inline]] void put(std::int64_t r, std::int64_t c, float h) {
        const std::int64_t tr = r >> shift, tc = c >> shift;
        if (static_cast<std::uint64_t>(tr - row0) >= static_cast<std::uint64_t>(tileRows) ||
            static_cast<std::uint64_t>(tc - col0) >= static_cast<std::uint64_t>(tileCols)) {
            grow(tr, tc);
        }
        cell*& tile = directory[static_cast<std::size_t>((tr - row0) * tileCols + (tc - col0))];
        if (tile == nullptr) tile = newTile();
        policy::add(tile[(r & (side - 1)) * side + (c & (side - 1))], h);
    }

    // Asks for the cell of row r, column c to be brought into the caches,
    // when its tile exists.
    [[gnu::always_inline]] void prefetch(std::int64_t r, std::int64_t c) const {
        const std::int64_t tr = (r >> shift) - row0, tc = (c >> shift) - col0;
        if (static_cast<std::uint64_t>(tr) >= static_cast<std::uint64_t>(tileRows) ||
            static_cast<std::uint64_t>(tc) >= static_cast<std::uint64_t>(tileCols)) {
            return;
        }
        const cell* tile = directory[static_cast<std::size_t>(tr * tileCols + tc)];
        if (tile != nullptr) {
            __builtin_prefetch(tile + (r & (side - 1)) * side + (c & (side - 1)), 1);
        }
    }

    // Makes the directory of an empty store cover rows [0, rows) and columns
    // [0, cols), so that a cell may be named by one code: its tile's place in
    // the directory, then its row and column in the tile (see
    // heightGrid::locate). Returns the tiles a row of the directory holds.
    std::int64_t cover(std::int64_t rows, std::int64_t cols) {
        row0 = col0 = 0;
        tileRows = (rows + side - 1) >> shift;
        tileCols = (cols + side - 1) >> shift;
        directory.assign(static_cast<std::size_t>(tileRows * tileCols), nullptr);
        return tileCols;
    }

    [[gnu::always_inline]] void putCode(std::uint32_t code, float h) {
        cell*& tile = directory[code >> (2 * shift)];
        if (tile == nullptr) tile = newTile();
        policy::add(tile[code & (side * side - 1)], h);
    }

    [[gnu::always_inline]] void prefetchCode(std::uint32_t code) const {
        const cell* tile = directory[code >> (2 * shift)];
        if (tile != nullptr) __builtin_prefetch(tile + (code & (side * side - 1)), 1);
    }

    void release() override {
        std::vector<cell*>().swap(directory);
        std::vector<slab>().swap(slabs);
        slabUsed = tilesPerSlab;
        row0 = col0 = tileRows = tileCols = 0;
    }

    void readRow(std::int64_t r, std::int64_t c0, std::int64_t count, float scale, float empty,
                 double* values, bool* reached) const override {
        eachInRow(
            r, c0, count,
            [&](std::size_t at, const cell& value) {
                reached[at] = policy::reached(value);
                values[at] = reached[at] ? policy::value(value, scale) : empty;
            },
            [&](std::size_t at) {
                reached[at] = false;
                values[at] = empty;
            });
    }

    void readHeights(std::int64_t r, std::int64_t c0, std::int64_t count, float scale,
                     float empty, float* heights) const override {
        eachInRow(
            r, c0, count,
            [&](std::size_t at, const cell& value) {
                heights[at] =
                    policy::reached(value) ? static_cast<float>(policy::value(value, scale)) : empty;
            },
            [&](std::size_t at) { heights[at] = empty; });
    }

private:
    // Calls reached(i, cell) for each cell i of row r, columns c0 to
    // c0 + count - 1, whose tile exists, and unreached(i) for the others.
    template <class reachedCell, class unreachedCell>
    void eachInRow(std::int64_t r, std::int64_t c0, std::int64_t count, const reachedCell& reached,
                   const unreachedCell& unreached) const {
        const std::int64_t tr = r >> shift;
        for (std::int64_t done = 0; done < count;) {
            const std::int64_t c = c0 + done;
            const std::int64_t tc = c >> shift;
            const std::int64_t run = std::min(side - (c & (side - 1)), count - done);
            const cell* tile = nullptr;
            if (static_cast<std::uint64_t>(tr - row0) < static_cast<std::uint64_t>(tileRows) &&
                static_cast<std::uint64_t>(tc - col0) < static_cast<std::uint64_t>(tileCols)) {
                tile = directory[static_cast<std::size_t>((tr - row0) * tileCols + (tc - col0))];
            }
            const auto from = static_cast<std::size_t>(done);
            if (tile == nullptr) {
                for (std::int64_t i = 0; i < run; ++i) unreached(from + static_cast<std::size_t>(i));
            } else {
                const cell* const cells = tile + (r & (side - 1)) * side + (c & (side - 1));
                for (std::int64_t i = 0; i < run; ++i) {
                    reached(from + static_cast<std::size_t>(i), cells[i]);
                }
            }
            done += run;
        }
    }

    cell* newTile() {
        if (slabUsed == tilesPerSlab) {
            slabs.emplace_back();
            slabUsed = 0;
        }
        cell* const tile = slabs.back().cells + slabUsed++ * side * side;
        std::fill_n(tile, side * side, policy::none);
        return tile;
    }

    void grow(std::int64_t tr, std::int64_t tc) {
        std::int64_t newRow0 = row0, newCol0 = col0, newRows = tileRows, newCols = tileCols;
        if (tileRows == 0) {
            newRow0 = tr;
            newCol0 = tc;
            newRows = newCols = 1;
        } else {
            if (tr < row0) {
                newRow0 = std::min(tr, row0 - tileRows);
                newRows = row0 + tileRows - newRow0;
            } else if (tr >= row0 + tileRows) {
                newRows = std::max(tr - row0 + 1, 2 * tileRows);
            }
            if (tc < col0) {
                newCol0 = std::min(tc, col0 - tileCols);
                newCols = col0 + tileCols - newCol0;
            } else if (tc >= col0 + tileCols) {
                newCols = std::max(tc - col0 + 1, 2 * tileCols);
            }
        }
        std::vector<cell*> grown(static_cast<std::size_t>(newRows * newCols), nullptr);
        for (std::int64_t i = 0; i < tileRows; ++i) {
            std::copy_n(directory.begin() + i * tileCols, tileCols,
                        grown.begin() + (i + row0 - newRow0) * newCols + (col0 - newCol0));
        }
        directory.swap(grown);
        row0 = newRow0;
        col0 = newCol0;
        tileRows = newRows;
        tileCols = newCols;
    }

    std::vector<cell*> directory;
    std::int64_t row0 = 0, col0 = 0, tileRows = 0, tileCols = 0;
    // Tiles are cut from slabs of 2 MiB that the system may back with one
    // large page each: points scattered over the grid then cost no misses
    // of the address translation caches, and a slab one page fault.
    static constexpr std::int64_t tilesPerSlab =
        static_cast<std::int64_t>(slabBytes / (sizeof(cell) * side * side));
    static_assert(tilesPerSlab >= 1);
    struct slab {
        slab() : cells(static_cast<cell*>(mapSlab())) {}
        slab(const slab&) = delete;
        slab& operator=(const slab&) = delete;
        slab(slab&& other) noexcept : cells(std::exchange(other.cells, nullptr)) {}
        ~slab() {
            if (cells != nullptr) ::munmap(cells, slabBytes);
        }
        cell* cells;
    };
    std::vector<slab> slabs;
    std::int64_t slabUsed = tilesPerSlab;  // tiles cut from the last slab
};

// 1 / v when v is a power of two whose inverse is a normal double, so that
// multiplying by it is dividing by v, exactly as rounded; else 0.
double exactInverse(double v) {
    int exponent = 0;
    if (!(v > 0.0) || std::frexp(v, &exponent) != 0.5) return 0.0;
    const double inverse = 1.0 / v;
    return std::isnormal(inverse) ? inverse : 0.0;
}

// v / cell, by the exact inverse when there is one.
inline double inCells(double v, double cell, double inverse) {
    return inverse != 0.0 ? v * inverse : v / cell;
}

// Calls visit with a cell policy of `mode`, whose type then selects the
// code for that mode.
template <class visitor>
void byCombine(combineMode mode, const visitor& visit) {
    switch (mode) {
    case combineMode::last:
        return visit(lastCell{});
    case combineMode::first:
        return visit(firstCell{});
    case combineMode::min:
        return visit(minCell{});
    case combineMode::max:
        return visit(maxCell{});
    case combineMode::mean:
        return visit(meanCell{});
    case combineMode::count:
        return visit(countCell{});
    case combineMode::range:
        return visit(rangeCell{});
    }
}

std::unique_ptr<cellStore> makeStore(combineMode mode) {
    std::unique_ptr<cellStore> store;
    byCombine(mode, [&store](auto policy) {
        store = std::make_unique<tiledStore<decltype(policy)>>();
    });
    return store;
}

}  // namespace

heightGrid::heightGrid(const gridSettings& settings) : setup(settings), store(makeStore(settings.combine)) {
    inverseCellX = exactInverse(setup.cellX);
    inverseCellZ = exactInverse(setup.cellZ);
    if (setup.hasExtent) {
        setup.worldMode = true;
        checkLimits();
        if (!overLimit) {
            const auto rows = static_cast<std::int64_t>(setup.extentRows);
            const auto cols = static_cast<std::int64_t>(setup.extentCols);
            byCombine(setup.combine, [&](auto policy) {
                tileColumns = static_cast<std::uint32_t>(
                    static_cast<tiledStore<decltype(policy)>&>(*store).cover(rows, cols));
            });
        }
    }
}

heightGrid::~heightGrid() = default;

double heightGrid::rowsNeeded() const {
    if (setup.hasExtent) return setup.extentRows;
    if (!setup.worldMode) return highX + 1.0;
    return anyCell ? highX - lowX + 1.0 : 0.0;
}

double heightGrid::colsNeeded() const {
    if (setup.hasExtent) return setup.extentCols;
    if (!setup.worldMode) return highZ + 1.0;
    return anyCell ? highZ - lowZ + 1.0 : 0.0;
}

double heightGrid::cornerX() const {
    if (setup.hasExtent) return setup.xMin;
    if (!setup.worldMode || !anyCell) return 0.0;
    return (originX + lowX) * setup.cellX;
}

double heightGrid::cornerZ() const {
    if (setup.hasExtent) return setup.zMin;
    if (!setup.worldMode || !anyCell) return 0.0;
    return (originZ + lowZ) * setup.cellZ;
}

void heightGrid::checkLimits() {
    if (!overLimit && !gridFits(rowsNeeded(), colsNeeded())) {
        overLimit = true;
        store->release();
    }
}

namespace {

// std::floor without the library call that x86-64's base instruction set
// needs for it.
inline double floorOf(double v) {
    if (!(std::fabs(v) < 4.0e18)) return std::floor(v);
    const auto t = static_cast<double>(static_cast<std::int64_t>(v));
    return t > v ? t - 1.0 : t;
}

}  // namespace

[[gnu::always_inline]] inline bool heightGrid::locateTruncated(double x, double z, std::int64_t& r,
                                                              std::int64_t& c) {
    // The extents count every coordinate above -1, even of a point whose
    // other coordinate selects no cell, as the grid's size is found.
    const bool inX = x > -1.0, inZ = z > -1.0;
    if (inX && (highX < 0.0 || x >= highX + 1.0)) {
        highX = std::trunc(x);
        checkLimits();
    }
    if (inZ && (highZ < 0.0 || z >= highZ + 1.0)) {
        highZ = std::trunc(z);
        checkLimits();
    }
    if (!inX || !inZ) return false;
    // Past the limits the cells are gone and these are never used.
    r = static_cast<std::int64_t>(std::min(x, 4.0e18));
    c = static_cast<std::int64_t>(std::min(z, 4.0e18));
    return true;
}

[[gnu::always_inline]] inline bool heightGrid::locateInExtent(double x, double z, std::int64_t& r,
                                                             std::int64_t& c) const {
    if (!(x >= setup.xMin && x < setup.xMax && z >= setup.zMin && z < setup.zMax)) return false;
    // Rounding can put a point just inside the far edge one cell past it.
    r = static_cast<std::int64_t>(
        std::min(inCells(x - setup.xMin, setup.cellX, inverseCellX), setup.extentRows - 1));
    c = static_cast<std::int64_t>(
        std::min(inCells(z - setup.zMin, setup.cellZ, inverseCellZ), setup.extentCols - 1));
    return true;
}

[[gnu::always_inline]] inline bool heightGrid::locateOnLattice(double x, double z, std::int64_t& r,
                                                              std::int64_t& c) {
    const double kx = floorOf(inCells(x, setup.cellX, inverseCellX));
    const double kz = floorOf(inCells(z, setup.cellZ, inverseCellZ));
    if (std::isnan(kx) || std::isnan(kz)) return false;
    if (std::isinf(kx) || std::isinf(kz)) {
        // A cell index past every range: no grid holds it.
        anyCell = true;
        lowX = lowZ = 0.0;
        highX = highZ = std::numeric_limits<double>::infinity();
        checkLimits();
        return false;
    }
    if (!anyCell) {
        anyCell = true;
        originX = kx;
        originZ = kz;
        lowX = highX = lowZ = highZ = 0.0;
    }
    // Exact while the grid is within the limits; past them only the extents
    // matter.
    const double rx = kx - originX, rz = kz - originZ;
    if (rx < lowX || rx > highX || rz < lowZ || rz > highZ) {
        lowX = std::min(lowX, rx);
        highX = std::max(highX, rx);
        lowZ = std::min(lowZ, rz);
        highZ = std::max(highZ, rz);
        checkLimits();
    }
    if (overLimit) return false;
    r = static_cast<std::int64_t>(rx);
    c = static_cast<std::int64_t>(rz);
    return true;
}

template <heightGrid::mapping how>
[[gnu::always_inline]] inline bool heightGrid::peek(double x, double z, std::int64_t& r,
                                                   std::int64_t& c) const {
    if constexpr (how == mapping::truncated) {
        if (!(x >= 0.0 && z >= 0.0 && x < 4.0e18 && z < 4.0e18)) return false;
        r = static_cast<std::int64_t>(x);
        c = static_cast<std::int64_t>(z);
        return true;
    } else if constexpr (how == mapping::extent) {
        return locateInExtent(x, z, r, c);
    } else {
        if (!anyCell) return false;
        const double rx = floorOf(inCells(x, setup.cellX, inverseCellX)) - originX;
        const double rz = floorOf(inCells(z, setup.cellZ, inverseCellZ)) - originZ;
        if (!(std::fabs(rx) < 4.0e18 && std::fabs(rz) < 4.0e18)) return false;
        r = static_cast<std::int64_t>(rx);
        c = static_cast<std::int64_t>(rz);
        return true;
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
        if (i + ahead < count && !overLimit) {
            std::int64_t pr = 0, pc = 0;
            if (peek<how>(first[i + ahead], second[i + ahead], pr, pc)) cells.prefetch(pr, pc);
        }
        std::int64_t r = 0, c = 0;
        bool inGrid = false;
        if constexpr (how == mapping::truncated) {
            inGrid = locateTruncated(first[i], second[i], r, c);
        } else if constexpr (how == mapping::extent) {
            inGrid = !overLimit && locateInExtent(first[i], second[i], r, c);
        } else {
            inGrid = locateOnLattice(first[i], second[i], r, c);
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
    usedPoints += used;
}

void heightGrid::locate(const double* first, const float* height, const double* second,
                        std::size_t count, std::uint32_t* cells) const {
    extentCells extent;
    extent.xMin = setup.xMin;
    extent.xMax = setup.xMax;
    extent.zMin = setup.zMin;
    extent.zMax = setup.zMax;
    extent.lastRow = setup.extentRows - 1;
    extent.lastCol = setup.extentCols - 1;
    extent.cellX = setup.cellX;
    extent.cellZ = setup.cellZ;
    if (inverseCellX != 0.0 && inverseCellZ != 0.0) {
        extent.inverseX = inverseCellX;
        extent.inverseZ = inverseCellZ;
    }
    extent.tileColumns = tileColumns;
    extent.hasSkipHeight = setup.hasSkipHeight;
    extent.skipHeight = setup.skipHeight;
    kernels().locateCells(extent, first, height, second, count, cells);
}

template <class policy>
void heightGrid::addLocatedWith(const std::uint32_t* codes, const float* height,
                                std::size_t count) {
    auto& cells = static_cast<tiledStore<policy>&>(*store);
    std::uint64_t used = 0, holes = 0, outside = 0;
    // As in addWith: each cell is asked for ahead of its point.
    constexpr std::size_t ahead = 16;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + ahead < count && codes[i + ahead] < outsideCode) cells.prefetchCode(codes[i + ahead]);
        const std::uint32_t code = codes[i];
        if (code >= outsideCode) {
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
    if (setup.hasExtent) return addWith<policy, mapping::extent>(first, height, second, count);
    if (setup.worldMode) return addWith<policy, mapping::lattice>(first, height, second, count);
    addWith<policy, mapping::truncated>(first, height, second, count);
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

void heightGrid::readHeights(std::int64_t r, float scale, float empty, float* heights) const {
    const auto [row, col0] = storePlace(r);
    store->readHeights(row, col0, cols(), scale, empty, heights);
}

std::pair<std::int64_t, std::int64_t> heightGrid::storePlace(std::int64_t r) const {
    if (setup.worldMode && !setup.hasExtent) {
        return {r + static_cast<std::int64_t>(lowX), static_cast<std::int64_t>(lowZ)};
    }
    return {r, 0};
}
