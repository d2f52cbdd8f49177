#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// How many slots forEachBlockInOrder uses for `blocks` blocks on up to
// `threads` threads: each slot's state (its buffers) is used by one block at
// a time, so a caller makes this many before the call.
std::size_t orderedBlockSlots(std::int64_t blocks, int threads);

// Calls make(slot, block) for every block on whichever of up to `threads`
// threads is free, and take(slot, block) on the calling thread in block
// order, each after its block's make. What make or take throws is thrown
// here once the helper threads have stopped; a thread that cannot be
// started leaves the work to the others.
void forEachBlockInOrder(std::int64_t blocks, int threads,
                         const std::function<void(std::size_t, std::int64_t)>& make,
                         const std::function<void(std::size_t, std::int64_t)>& take);

// The same over 0..count split into ranges of `perBlock` (the last perhaps
// shorter), handed to make and take as (slot, from, to).
using rangeFn = std::function<void(std::size_t, std::int64_t, std::int64_t)>;
std::size_t orderedRangeSlots(std::int64_t count, std::int64_t perBlock, int threads);
void forEachRangeInOrder(std::int64_t count, std::int64_t perBlock, int threads,
                         const rangeFn& make, const rangeFn& take);
