#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include "converter/grid/combinecells.h"
#include "converter/kernels/kernels.h"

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
    // Gives cell c0 + i of row r the height values[i] as if one point had
    // landed there, for each i where put[i]; the cells must be unreached.
    virtual void fillRow(std::int64_t r, std::int64_t c0, std::int64_t count,
                         const float* values, const bool* put) = 0;
    // The same when every tile the row's filled cells lie in is made, and
    // true; else false, changing nothing. It makes no tile, so that threads
    // may fill different rows at once.
    virtual bool fillRowInMadeTiles(std::int64_t r, std::int64_t c0, std::int64_t count,
                                    const float* values, const bool* put) = 0;
    // The cells that hold a value, in every tile.
    virtual std::uint64_t countReached() const = 0;
    // Whether every tile that rows r0..r1 and columns c0..c1 lie in exists.
    virtual bool tilesMade(std::int64_t r0, std::int64_t r1, std::int64_t c0,
                           std::int64_t c1) const = 0;
};

constexpr std::size_t slabBytes = std::size_t{1} << 21;

// slabBytes of zeroed memory at a multiple of slabBytes, which is what a
// large page needs; throws std::bad_alloc when there is none.
void* mapSlab();

namespace {

// A tile is 2^tileShift cells square.
constexpr int tileShift = cellTileShift;
constexpr std::int64_t tileSide = std::int64_t{1} << tileShift;

// Tiles are cut from slabs of 2 MiB that the system may back with one
// large page each: points scattered over the grid then cost no misses of
// the address translation caches, and a slab one page fault.
template <class policy>
class tileSlabs {
public:
    using cell = typename policy::cell;

    // A tile whose cells no point has reached.
    cell* newTile() {
        if (slabUsed == tilesPerSlab) {
            slabs.emplace_back();
            slabUsed = 0;
        }
        cell* const tile = slabs.back().cells + slabUsed++ * tileSide * tileSide;
        std::fill_n(tile, tileSide * tileSide, policy::none);
        return tile;
    }

    void release() {
        std::vector<slab>().swap(slabs);
        slabUsed = tilesPerSlab;
    }

private:
    static constexpr std::int64_t tilesPerSlab =
        static_cast<std::int64_t>(slabBytes / (sizeof(cell) * tileSide * tileSide));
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

// The tiles by tile row and column, from row0 and col0 on; a slot is null
// until a point lands in its tile.
template <class cell>
class tileDirectory {
public:
    [[gnu::always_inline]] bool holds(std::int64_t tr, std::int64_t tc) const {
        return static_cast<std::uint64_t>(tr - row0) < static_cast<std::uint64_t>(tileRows) &&
               static_cast<std::uint64_t>(tc - col0) < static_cast<std::uint64_t>(tileCols);
    }

    // The slot of tile row tr, column tc, the directory grown to hold it.
    [[gnu::always_inline]] cell*& slot(std::int64_t tr, std::int64_t tc) {
        if (!holds(tr, tc)) grow(tr, tc);
        return directory[static_cast<std::size_t>((tr - row0) * tileCols + (tc - col0))];
    }

    // The tile of tile row tr, column tc, or null; never grows the
    // directory.
    [[gnu::always_inline]] cell* findToWrite(std::int64_t tr, std::int64_t tc) {
        if (!holds(tr, tc)) return nullptr;
        return directory[static_cast<std::size_t>((tr - row0) * tileCols + (tc - col0))];
    }

    // The tile of tile row tr, column tc, or null.
    [[gnu::always_inline]] const cell* find(std::int64_t tr, std::int64_t tc) const {
        if (!holds(tr, tc)) return nullptr;
        return directory[static_cast<std::size_t>((tr - row0) * tileCols + (tc - col0))];
    }

    // The slot of the tile that a cell's code names (see cover).
    [[gnu::always_inline]] cell*& slotOfCode(std::uint32_t code) {
        return directory[code >> (2 * tileShift)];
    }
    [[gnu::always_inline]] const cell* tileOfCode(std::uint32_t code) const {
        return directory[code >> (2 * tileShift)];
    }

    // Makes an empty directory cover rows [0, rows) and columns [0, cols),
    // so that a cell may be named by one code: its tile's place in the
    // directory, then its row and column in the tile (see
    // heightGrid::locate). Returns the tiles a row of the directory holds.
    std::int64_t cover(std::int64_t rows, std::int64_t cols) {
        row0 = col0 = 0;
        tileRows = (rows + tileSide - 1) >> tileShift;
        tileCols = (cols + tileSide - 1) >> tileShift;
        directory.assign(static_cast<std::size_t>(tileRows * tileCols), nullptr);
        return tileCols;
    }

    // Calls visit(tile) for each tile made.
    template <class visitor>
    void eachTile(const visitor& visit) const {
        for (const cell* tile : directory) {
            if (tile != nullptr) visit(tile);
        }
    }

    void release() {
        std::vector<cell*>().swap(directory);
        row0 = col0 = tileRows = tileCols = 0;
    }

private:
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
};

template <class policy>
class tiledStore final : public cellStore {
public:
    using cell = typename policy::cell;
    static constexpr int shift = tileShift;
    static constexpr std::int64_t side = tileSide;

    [[gnu::always_inline]] void put(std::int64_t r, std::int64_t c, float h) {
        cell*& tile = tiles.slot(r >> shift, c >> shift);
        if (tile == nullptr) tile = slabs.newTile();
        policy::add(tile[(r & (side - 1)) * side + (c & (side - 1))], h);
    }

    // Asks for the cell of row r, column c to be brought into the caches,
    // when its tile exists.
    [[gnu::always_inline]] void prefetch(std::int64_t r, std::int64_t c) const {
        const cell* tile = tiles.find(r >> shift, c >> shift);
        if (tile != nullptr) {
            __builtin_prefetch(tile + (r & (side - 1)) * side + (c & (side - 1)), 1);
        }
    }

    // As tileDirectory::cover.
    std::int64_t cover(std::int64_t rows, std::int64_t cols) { return tiles.cover(rows, cols); }

    [[gnu::always_inline]] void putCode(std::uint32_t code, float h) {
        cell*& tile = tiles.slotOfCode(code);
        if (tile == nullptr) tile = slabs.newTile();
        policy::add(tile[code & (side * side - 1)], h);
    }

    [[gnu::always_inline]] void prefetchCode(std::uint32_t code) const {
        const cell* tile = tiles.tileOfCode(code);
        if (tile != nullptr) __builtin_prefetch(tile + (code & (side * side - 1)), 1);
    }

    void release() override {
        tiles.release();
        slabs.release();
    }

    void fillRow(std::int64_t r, std::int64_t c0, std::int64_t count, const float* values,
                 const bool* put) override {
        fillStretches(r, c0, count, values, put, [&](std::int64_t tr, std::int64_t tc) {
            cell*& tile = tiles.slot(tr, tc);
            if (tile == nullptr) tile = slabs.newTile();
            return tile;
        });
    }

    bool fillRowInMadeTiles(std::int64_t r, std::int64_t c0, std::int64_t count,
                            const float* values, const bool* put) override {
        bool made = true;
        fillStretches(r, c0, count, values, put, [&](std::int64_t tr, std::int64_t tc) {
            made = made && tiles.findToWrite(tr, tc) != nullptr;
            return static_cast<cell*>(nullptr);
        });
        if (!made) return false;
        fillStretches(r, c0, count, values, put,
                      [&](std::int64_t tr, std::int64_t tc) { return tiles.findToWrite(tr, tc); });
        return true;
    }

    // Fills the row a tile's stretch at a time, in the tile that tileFor
    // gives for the stretch's tile row and column (nothing when it gives
    // null).
    template <class tileFn>
    void fillStretches(std::int64_t r, std::int64_t c0, std::int64_t count, const float* values,
                       const bool* put, const tileFn& tileFor) {
        for (std::int64_t i = 0; i < count;) {
            const std::int64_t c = c0 + i;
            const std::int64_t stretch = std::min(count - i, side - (c & (side - 1)));
            if (std::find(put + i, put + i + stretch, true) != put + i + stretch) {
                cell* const tile = tileFor(r >> shift, c >> shift);
                if (tile == nullptr) {
                    i += stretch;
                    continue;
                }
                cell* const row = tile + (r & (side - 1)) * side + (c & (side - 1));
                // Chosen rather than branched on: in scattered holes either
                // way is as likely.
                for (std::int64_t k = 0; k < stretch; ++k) {
                    cell filled = policy::none;
                    policy::add(filled, values[i + k]);
                    if constexpr (std::is_same_v<cell, float>) {
                        takeIf(put[i + k], row[k], filled);
                    } else {
                        row[k] = put[i + k] ? filled : row[k];
                    }
                }
            }
            i += stretch;
        }
    }

    bool tilesMade(std::int64_t r0, std::int64_t r1, std::int64_t c0,
                   std::int64_t c1) const override {
        for (std::int64_t tr = r0 >> shift; tr <= r1 >> shift; ++tr) {
            for (std::int64_t tc = c0 >> shift; tc <= c1 >> shift; ++tc) {
                if (tiles.find(tr, tc) == nullptr) return false;
            }
        }
        return true;
    }

    std::uint64_t countReached() const override {
        std::uint64_t count = 0;
        tiles.eachTile([&](const cell* tile) {
            for (std::int64_t i = 0; i < side * side; ++i) count += policy::reached(tile[i]) ? 1 : 0;
        });
        return count;
    }

    void readRow(std::int64_t r, std::int64_t c0, std::int64_t count, float scale, float empty,
                 double* values, bool* reached) const override {
        eachInRow(
            r, c0, count,
            // Chosen without a branch, which scattered cells would
            // mispredict: an unreached cell's value is worked out and
            // dropped.
            [&](std::size_t at, const cell& value) {
                const bool in = policy::reached(value);
                const double height = policy::value(value, scale);
                reached[at] = in;
                values[at] = in ? height : static_cast<double>(empty);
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
                const auto height = static_cast<float>(policy::value(value, scale));
                heights[at] = policy::reached(value) ? height : empty;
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
            const cell* const tile = tiles.find(tr, tc);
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

    tileDirectory<cell> tiles;
    tileSlabs<policy> slabs;
};

}  // namespace
