/*
 * Runs runConversion on a two-point file in a temporary folder and checks what the diagnostics
 * stream shows. Progress lines are redrawn with carriage returns and wiped before the summary or
 * an error. They are absent when not asked for or when a phase ends quickly. The fixture writes
 * the input and puts the height-map output in the folder, and each test may change options or
 * rewrite the input first.
 */
#include "converter/app/conversion.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class Conversion : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/hmapconv-run-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder = name;
        options.input = (folder / "points.txt").string();
        options.output(outputKind::heightMap) = (folder / "map.txt").string();
        options.scale = 1.0f;
        // The records give x 0 and 1 and z 0 and 2, hence the 2 x 3 cells that the summaries name.
        std::ofstream(options.input) << "a b c d e f g h i j k l m 2\n1 0 5 0 0 0 0\n2 1 2 2 0 0 0\n";
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
    runOptions options;
};

// The closing line on a terminal, its time left out.
std::string summaryOf(const std::string& shown) {
    const std::size_t from = shown.rfind("hmapconv: ");
    const std::size_t in = shown.rfind(", in ");
    // Empty when a marker is missing or the last ", in " comes before the last note, so a missing
    // summary fails the comparison.
    if (from == std::string::npos || in == std::string::npos || in < from) return {};
    return shown.substr(from, in - from);
}

// The progress line redraws itself with carriage returns and is wiped
// before the closing summary, so a terminal shows nothing of it afterwards.
TEST_F(Conversion, ProgressLineIsRedrawnAndWipedOnlyWhenAskedFor) {
    options.showProgress = true;
    // Zero delay makes every phase show progress even on this tiny input.
    options.progressAfter = 0;
    std::istringstream console;
    std::ostringstream prompt, diagnostics;
    ASSERT_EQ(runConversion(options, console, prompt, diagnostics), 0);
    const std::string shown = diagnostics.str();
    const std::string reading = "\rhmapconv: reading " + options.input + " 100%";
    const std::string writing = "\rhmapconv: writing " + *options.output(outputKind::heightMap) + " 100%";
    EXPECT_NE(shown.find(reading), std::string::npos) << shown;
    EXPECT_NE(shown.find(writing), std::string::npos) << shown;
    // Wiped: spaces over the whole line, between carriage returns.
    const std::size_t summary = shown.rfind("hmapconv: 2 points into 2 x 3 cells, 1 output, in ");
    ASSERT_NE(summary, std::string::npos) << shown;
    // The wipe is the run of spaces and carriage returns just before the summary. Its length must
    // cover the longest progress line plus its opening return.
    const std::size_t wiped = shown.find_last_not_of(" \r", summary - 1);
    ASSERT_NE(wiped, std::string::npos);
    const std::string wipe = shown.substr(wiped + 1, summary - wiped - 1);
    EXPECT_GE(wipe.size(), writing.size() + 1);
    EXPECT_EQ(wipe.front(), '\r');
    EXPECT_EQ(wipe.back(), '\r');
    // The only newline is the summary's own, so no progress line was ever ended with one.
    EXPECT_EQ(shown.find('\n'), shown.size() - 1);

    options.showProgress = false;
    std::ostringstream quiet;
    ASSERT_EQ(runConversion(options, console, prompt, quiet), 0);
    EXPECT_EQ(quiet.str(), "");
}

// A phase shows progress once it has run a second: a small run shows only
// its summary.
TEST_F(Conversion, ProgressOnlyForPhasesThatTakeASecond) {
    options.showProgress = true;
    std::istringstream console;
    std::ostringstream prompt, diagnostics;
    ASSERT_EQ(runConversion(options, console, prompt, diagnostics), 0);
    EXPECT_EQ(summaryOf(diagnostics.str()), "hmapconv: 2 points into 2 x 3 cells, 1 output");
    EXPECT_EQ(diagnostics.str().find('\r'), std::string::npos);
}

TEST_F(Conversion, MessagesWipeTheProgressLineFirst) {
    options.showProgress = true;
    options.progressAfter = 0;
    std::ofstream(options.input) << "a b c d e f g h i j k l m 2\n1 0 5 0 0 0 0\n2 1 x";
    std::istringstream console;
    std::ostringstream prompt, diagnostics;
    // The third record's 'x' stops reading, and the run returns 1.
    ASSERT_EQ(runConversion(options, console, prompt, diagnostics), 1);
    const std::string shown = diagnostics.str();
    const std::string message = "hmapconv: " + options.input + ":3: expected a number, found 'x'\n";
    ASSERT_GE(shown.size(), message.size());
    EXPECT_EQ(shown.substr(shown.size() - message.size()), message);
    // The error starts right after a carriage return, so it overwrites the progress line instead
    // of following it.
    EXPECT_EQ(shown[shown.size() - message.size() - 1], '\r');
}

}  // namespace
