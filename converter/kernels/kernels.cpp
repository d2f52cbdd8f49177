/*
 * Chooses which kernel table the program runs with. rowOf maps a set to its table, or null when
 * the build is not x86 or the CPU lacks the set; best takes the first non-null from avx512 down,
 * and current keeps that choice in an atomic made on first use, which kernels reads and
 * useInstructionSet replaces.
 */
#include "converter/kernels/kernels.h"

#include <atomic>

#include "converter/kernels/cpufeatures.h"
#include "converter/kernels/rows.h"

namespace {

const kernelTable* rowOf(instructionSet set) {
    switch (set) {
#ifdef HMAPCONV_X86
    case instructionSet::sse2:
        return &sse2Kernels;
    case instructionSet::avx2:
        return cpuHasAvx2() ? &avx2Kernels : nullptr;
    case instructionSet::avx512:
        return cpuHasAvx512() ? &avx512Kernels : nullptr;
#endif
    case instructionSet::portable:
        return &portableKernels;
    default:
        return nullptr;
    }
}

const kernelTable* best() {
    for (const instructionSet set :
         {instructionSet::avx512, instructionSet::avx2, instructionSet::sse2}) {
        if (const kernelTable* row = rowOf(set)) return row;
    }
    // Only reached when sse2 has no table, as off x86.
    return &portableKernels;
}

std::atomic<const kernelTable*>& current() {
    static std::atomic<const kernelTable*> chosen{best()};
    return chosen;
}

}  // namespace

const kernelTable& kernels() { return *current().load(std::memory_order_relaxed); }

bool useInstructionSet(instructionSet set) {
    const kernelTable* const row = rowOf(set);
    if (row == nullptr) return false;
    current().store(row, std::memory_order_relaxed);
    return true;
}

std::vector<instructionSet> availableInstructionSets() {
    std::vector<instructionSet> sets;
    for (const instructionSet set : {instructionSet::portable, instructionSet::sse2,
                                     instructionSet::avx2, instructionSet::avx512}) {
        // Portable comes first, so the last set pushed is the one best picks.
        if (rowOf(set) != nullptr) sets.push_back(set);
    }
    return sets;
}
