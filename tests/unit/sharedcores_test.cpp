/*
 * Checks that runnableTasks takes the count before the slash in a load-average line's fourth field
 * and gives -1 for any other form, and that a watch of one thread is never crowded.
 */
#include "converter/base/sharedcores.h"

#include <gtest/gtest.h>

namespace {

TEST(SharedCores, TheRunnableTasksAreReadFromTheLoadAverages) {
    // A field cut off right after the slash still yields its count, while a count without any
    // slash yields -1.
    const struct {
        const char* text;
        int running;
    } cases[] = {
        {"0.48 1.07 1.35 3/115 16151\n", 3},
        {"12.00 11.50 10.25 40/2000 1\n", 40},
        {"0.00 0.00 0.00 1/1 1", 1},
        // Any other form says nothing.
        {"", -1},
        {"0.48 1.07 1.35", -1},
        {"0.48 1.07 1.35 x/115 16151\n", -1},
        {"0.48 1.07 1.35 3 16151\n", -1},
        {"0.48 1.07 1.35 3/", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(runnableTasks(c.text), c.running);
    }
}

TEST(SharedCores, OneThreadIsNeverCrowded) {
    // With one thread and a count of one, the watch reports clear and not crowded.
    EXPECT_FALSE(crowdingWatch(1).crowdedWith(1));
    EXPECT_TRUE(crowdingWatch(1).clearWith(1));
}

}  // namespace
