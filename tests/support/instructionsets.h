#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "converter/kernels/kernels.h"

// Runs check once under each instruction set the CPU has, named in the
// trace, then goes back to the best, so that no test leaves another set in
// use.
template <class Check>
void forEachInstructionSet(const Check& check) {
    const std::vector<instructionSet> sets = availableInstructionSets();
    for (const instructionSet set : sets) {
        EXPECT_TRUE(useInstructionSet(set));
        SCOPED_TRACE(kernels().name);
        check();
    }
    useInstructionSet(sets.back());
}
