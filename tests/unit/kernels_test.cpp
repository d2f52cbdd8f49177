/*
 * Checks that kernel selection starts out on the last (best) set that availableInstructionSets
 * lists. forEachInstructionSet must force each available set in turn, with kernels() and
 * scanLevel() both reporting it. The best set must be chosen again afterwards. A set the CPU lacks
 * must be refused, leaving the current choice as it was.
 */
#include "converter/kernels/kernels.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter/reading/scan/recordscan.h"
#include "tests/support/instructionsets.h"

namespace {

TEST(Kernels, TheBestSetIsChosenAndEveryOtherCanBeForced) {
    const std::vector<instructionSet> sets = availableInstructionSets();
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.front(), instructionSet::portable);
    EXPECT_TRUE(std::is_sorted(sets.begin(), sets.end()));
    EXPECT_EQ(kernels().set, sets.back());
    // The table is indexed by the enum's integer value, so its order has to follow the enumerators
    // from portable upwards.
    const char* const names[] = {"portable", "sse2", "avx2", "avx512"};
    forEachInstructionSet([&] {
        EXPECT_EQ(std::string(kernels().name), names[static_cast<int>(kernels().set)]);
        EXPECT_EQ(std::string(scanLevel()), kernels().name);
    });
    EXPECT_EQ(kernels().set, sets.back());
}

TEST(Kernels, ASetTheCpuLacksIsRefusedAndChangesNothing) {
    const instructionSet before = kernels().set;
    for (const instructionSet set : {instructionSet::portable, instructionSet::sse2,
                                     instructionSet::avx2, instructionSet::avx512}) {
        const std::vector<instructionSet> sets = availableInstructionSets();
        // Only sets missing from the available list are tried, so on a CPU that has all four the
        // loop checks nothing.
        if (std::find(sets.begin(), sets.end(), set) != sets.end()) continue;
        SCOPED_TRACE(static_cast<int>(set));
        EXPECT_FALSE(useInstructionSet(set));
        EXPECT_EQ(kernels().set, before);
    }
}

}  // namespace
