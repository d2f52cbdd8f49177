#pragma once

// Counting the words and line ends of a part, 64 bytes at a time.

#include <cstddef>
#include <cstdint>

#include "converter/kernels/scandata.h"

namespace {

// A part classified 64 bytes at a time: for each block, a bit per byte that
// is whitespace, and one per line end. `simd` provides
// classify(const char* p, std::uint64_t& blank, std::uint64_t& lineEnd).
template <class simd>
wordCount countWordsWith(const char* data, std::size_t size) {
    wordCount count;
    std::uint64_t previousBlank = 1;  // the part begins after whitespace
    for (std::size_t base = 0; base < size; base += 64) {
        std::uint64_t blank = 0, lineEnd = 0;
        simd::classify(data + base, blank, lineEnd);
        if (size - base < 64) {
            const std::uint64_t inside = (std::uint64_t{1} << (size - base)) - 1;
            blank |= ~inside;
            lineEnd &= inside;
        }
        const std::uint64_t starts = ~blank & ((blank << 1) | previousBlank);
        previousBlank = blank >> 63;
        if (starts != 0) {
            count.words += static_cast<std::uint64_t>(__builtin_popcountll(starts));
            const int last = 63 - __builtin_clzll(starts);
            const std::uint64_t before = (std::uint64_t{1} << last) - 1;
            count.lineEndsBeforeLastWord =
                count.lineEnds + static_cast<std::uint64_t>(__builtin_popcountll(lineEnd & before));
        }
        count.lineEnds += static_cast<std::uint64_t>(__builtin_popcountll(lineEnd));
    }
    return count;
}

template <class simd>
std::size_t endOfLastBlankWith(const char* data, std::size_t size) {
    std::size_t base = size & ~std::size_t{63};
    for (;;) {
        std::uint64_t blank = 0, lineEnd = 0;
        simd::classify(data + base, blank, lineEnd);
        if (size - base < 64) blank &= (std::uint64_t{1} << (size - base)) - 1;
        if (blank != 0) return base + static_cast<std::size_t>(64 - __builtin_clzll(blank));
        if (base == 0) return 0;
        base -= 64;
    }
}

inline std::uint64_t lineEndsIn(const char* data, std::size_t size) {
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < size; ++i) count += data[i] == '\n';
    return count;
}

}  // namespace
