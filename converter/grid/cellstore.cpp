/*
 * Maps slabBytes of zeroed memory at a multiple of slabBytes by mapping twice that size and
 * unmapping the unaligned head and tail.
 */
#include "converter/grid/cellstore.h"

#include <cstdint>
#include <new>

#include <sys/mman.h>

void* mapSlab() {
    // Twice the size, and the ends that are not aligned given back.
    void* const mapped = ::mmap(nullptr, 2 * slabBytes, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto at = reinterpret_cast<std::uintptr_t>(mapped);
    // With 2 MiB slabs, a mapping at 0x7f0000123000 aligns to 0x7f0000200000, dropping 0xDD000
    // bytes before and 0x123000 after.
    const std::uintptr_t aligned = (at + slabBytes - 1) & ~(std::uintptr_t{slabBytes} - 1);
    if (aligned > at) ::munmap(mapped, aligned - at);
    if (aligned + slabBytes < at + 2 * slabBytes) {
        ::munmap(reinterpret_cast<void*>(aligned + slabBytes), at + slabBytes - aligned);
    }
    void* const slab = reinterpret_cast<void*>(aligned);
    ::madvise(slab, slabBytes, MADV_HUGEPAGE);
    return slab;
}
