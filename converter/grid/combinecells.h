#pragma once

// What a cell holds in each combine mode, for the grid's own sources.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "converter/grid/combine.h"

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

}  // namespace
