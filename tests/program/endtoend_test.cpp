// Runs the built program in a fresh folder and checks what a user sees: the
// exit status, both output streams and the exact bytes of hmap.txt.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/program.h"

namespace {

using EndToEnd = ProgramTest;

// A header of 13 words, as the points layout needs.
const std::string header = "Point Cloud Export Version 1 Fields Index X Y Z R G B\n";

TEST_F(EndToEnd, WritesTheHeightMap) {
    writeFile(folder / "hmapASCII.txt", header + "2\n1 0 5 0 0 0 0\n2 1 2 2 0 0 0\n");
    const result r = run("1.5\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompt);
    EXPECT_EQ(r.err, "");
    // At scale 1.5 the height 5 gives 7.5 and 2 gives 3. x 1 and z 2 make 2 rows and 3 cols.
    EXPECT_EQ(readFile(folder / "hmap.txt"), "2\n3\n1.5\n\n7.5 0 0 \n0 0 3 \n");
}

TEST_F(EndToEnd, EmptyListGivesFourLines) {
    // A count of 0 gives rows 0, cols 0, the scale and the blank line, with no row lines.
    writeFile(folder / "hmapASCII.txt", header + "0\n");
    EXPECT_EQ(run("2\n").status, 0);
    EXPECT_EQ(readFile(folder / "hmap.txt"), "0\n0\n2\n\n");
}

TEST_F(EndToEnd, SizeIsInTheFileWhileThePromptWaits) {
    writeFile(folder / "hmap.txt", "an older height map\n");
    writeFile(folder / "hmapASCII.txt", header + "2\n1 0 5 0 0 0 0\n2 1 2 2 0 0 0\n");
    // Starts the program without typing, so it stops at the prompt.
    process program(folder);
    ASSERT_TRUE(program.waitForOutput(prompt));
    // hmap.txt already holds the rows and cols, and its older text is gone before the scale is
    // typed.
    EXPECT_EQ(readFile(folder / "hmap.txt"), "2\n3\n");
    program.type("1.5\n");
    EXPECT_EQ(program.finish(), 0);
    EXPECT_EQ(readFile(folder / "hmap.txt"), "2\n3\n1.5\n\n7.5 0 0 \n0 0 3 \n");
}

TEST_F(EndToEnd, ConsoleSkipsBlankLinesAndAsksAgainAfterBadEntries) {
    writeFile(folder / "hmapASCII.txt", header + "1\n1 0 4 0 0 0 0\n");
    // Blank and whitespace-only lines are skipped without a new prompt. Each rejected entry prints
    // a message and prompts again, so there are four prompts. "\t-0.25 " is accepted with its
    // blanks, and the height 4 is stored as 4 * -0.25 = -1.
    const result r = run("\n  \r\nabc\n1,5\n1e39\n\t-0.25 \r\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(prompt) + prompt + prompt + prompt);
    EXPECT_EQ(r.err,
              "hmapconv: 'abc' is not a number; enter the scaling constant again\n"
              "hmapconv: '1,5' is not a number; enter the scaling constant again\n"
              "hmapconv: '1e39' is beyond the single-precision range; enter the scaling "
              "constant again\n");
    EXPECT_EQ(readFile(folder / "hmap.txt"), "1\n1\n-0.25\n\n-1 \n");
}

TEST_F(EndToEnd, EndOfConsoleInputLeavesNoFileWhereThereWasNone) {
    writeFile(folder / "hmapASCII.txt", header + "1\n1 0 4 0 0 0 0\n");
    // The typed input ends after one bad entry.
    const result r = run("abc\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "hmapconv: 'abc' is not a number; enter the scaling constant again\n"
              "hmapconv: the input ended before a scaling constant; hmap.txt not written\n");
    // hmap.txt did not exist before, so none is left, even though its first lines are written
    // while the prompt waits.
    EXPECT_FALSE(fs::exists(folder / "hmap.txt"));
}

TEST_F(EndToEnd, PointsAtOrBelowMinusOneAreSkippedWithOneWarning) {
    writeFile(folder / "hmapASCII.txt",
              header + "4\n1 -1 9 0 0 0 0\n2 0 9 -3 0 0 0\n3 -0.5 2 -0.9 0 0 0\n4 1 1 1 0 0 0\n");
    const result r = run("1\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompt);
    EXPECT_EQ(r.err,
              "hmapconv: hmapASCII.txt: warning: skipped 2 points with x or z at or below -1, "
              "which select no cell\n");
    EXPECT_EQ(readFile(folder / "hmap.txt"), "2\n2\n1\n\n2 0 \n0 1 \n");
}

// Every way the input can be wrong stops the run before hmap.txt is touched.
TEST_F(EndToEnd, BadInputLeavesTheEarlierHeightMapAlone) {
    struct Case { const char* name; std::string input; std::string message; };
    // Missing or unreadable file, a short header, a bad count, a bad or out-of-range number, a
    // file shorter than its count, and a grid over the size limits.
    const Case cases[] = {
        {"missing", "", "hmapconv: cannot open 'hmapASCII.txt': No such file or directory\n"},
        {"unreadable", "", "hmapconv: cannot read 'hmapASCII.txt': Is a directory\n"},
        {"short header", "a b c\nd e f\n",
         "hmapconv: hmapASCII.txt:2: the file ends after 6 of the 13 header words\n"},
        {"count 3.0", header + "3.0\n",
         "hmapconv: hmapASCII.txt:2: expected the record count, a whole number, found '3.0'\n"},
        {"count 12x", header + "12x\n",
         "hmapconv: hmapASCII.txt:2: expected the record count, a whole number, found '12x'\n"},
        {"count too big", header + "99999999999\n",
         "hmapconv: hmapASCII.txt:2: record count '99999999999' is beyond the 32-bit range\n"},
        {"bad token", header + "2\n1 0 5 0 0 0 0\n2 1 2 2\n0 0 12,5\n",
         "hmapconv: hmapASCII.txt:5: expected a number, found '12,5'\n"},
        {"out of range", header + "1\n1 0 5e38 0 0 0 0\n",
         "hmapconv: hmapASCII.txt:3: number '5e38' is beyond the single-precision range\n"},
        {"short", header + "3\n1 0 5 0 0 0 0\n2 1 2\n",
         "hmapconv: hmapASCII.txt:4: the file ends in record 2 of 3\n"},
        {"count beyond the file", header + "2000000000\n1 0 5 0 0 0 0\n",
         "hmapconv: hmapASCII.txt:3: the file ends after 1 of 2000000000 records\n"},
        {"rows too many", header + "1\n1 1e9 5 0 0 0 0\n",
         "hmapconv: hmapASCII.txt: the points need a grid of 1000000001 rows and 1 cols, more "
         "than the limit of 1048576 rows, 1048576 cols and 1073741824 cells\n"},
        {"cols beyond 32 bits", header + "1\n1 0 5 3e9 0 0 0\n",
         "hmapconv: hmapASCII.txt: the points need a grid of 1 rows and 3000000001 cols, more "
         "than the limit of 1048576 rows, 1048576 cols and 1073741824 cells\n"},
        {"cells too many", header + "2\n1 32767 0 0 0 0 0\n2 0 0 32768 0 0 0\n",
         "hmapconv: hmapASCII.txt: the points need a grid of 32768 rows and 32769 cols, more "
         "than the limit of 1048576 rows, 1048576 cols and 1073741824 cells\n"},
    };
    const std::string earlier = "5\n5\n1\n\nan earlier height map \n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all, because the "unreadable" case leaves a directory at this path.
        fs::remove_all(folder / "hmapASCII.txt");
        if (std::string(c.name) == "unreadable") {
            fs::create_directory(folder / "hmapASCII.txt");
        } else if (std::string(c.name) != "missing") {
            writeFile(folder / "hmapASCII.txt", c.input);
        }
        writeFile(folder / "hmap.txt", earlier);
        // Each failure exits 1 before the prompt, so standard output is empty.
        const result r = run("1\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(readFile(folder / "hmap.txt"), earlier);
    }
}

// Extreme files still give a clear message, at once and in little memory.
TEST_F(EndToEnd, LimitsGiveClearMessages) {
    // The record count 1 and the index 1. Each case appends the rest of the record.
    const std::string record = "1\n1 ";
    struct Case { const char* name; std::string input; std::string message; };
    const Case cases[] = {
        {"only whitespace", " \n\t\r\n\v\f \n",
         "hmapconv: hmapASCII.txt:1: the file ends after 0 of the 13 header words\n"},
        {"NUL byte", header + record + std::string("2\0 3 4 5 6 7\n", 13),
         "hmapconv: hmapASCII.txt:3: expected a number, found '2\\x00'\n"},
        {"megabyte number", header + record + std::string(1000000, '1') + " 2 3 4 5 6 7\n",
         "hmapconv: hmapASCII.txt:3: number '" + std::string(40, '1') +
             "...' is beyond the single-precision range\n"},
        {"word over a mebibyte", header + record + std::string(1 << 20, '7') + " 2\n",
         "hmapconv: hmapASCII.txt:3: a word longer than 1048575 characters; is this a text "
         "point list?\n"},
        {"one row over the limit", header + record + "1048576 0 0 0 0 0\n",
         "hmapconv: hmapASCII.txt: the points need a grid of 1048577 rows and 1 cols, more "
         "than the limit of 1048576 rows, 1048576 cols and 1073741824 cells\n"},
        {"one col over the limit", header + record + "0 0 1048576.5 0 0 0\n",
         "hmapconv: hmapASCII.txt: the points need a grid of 1 rows and 1048577 cols, more "
         "than the limit of 1048576 rows, 1048576 cols and 1073741824 cells\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder / "hmapASCII.txt", c.input);
        const result r = run("1\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(fs::exists(folder / "hmap.txt"));
    }
}

// Bytes as a binary file holds them: controls, DEL, and bytes above 0x7F
// that no UTF-8 character begins with, so none may reach the terminal. Not
// the start of compressed data, which is decompressed before any of it is
// read as text.
std::string binaryBytes() {
    std::string bytes = "\x1f\x8c\x08";
    std::uint32_t state = 12345;
    for (int i = 0; i < 4000; ++i) {
        // Each step picks k in 0..99. Below 32 it gives control byte k, 32 gives DEL, 33..96 give
        // 0x80..0xBF, and 97..99 give 'a'.
        state = state * 1103515245u + 12345u;
        const unsigned k = (state >> 16) % 100;
        bytes += static_cast<char>(k < 32 ? k : k < 33 ? 0x7f : k < 97 ? 0x80 + (k - 33) : 'a');
    }
    return bytes;
}

// Every line "hmapconv: ..." of printable ASCII, ended by a line feed.
void expectOnlyPlainLines(const std::string& err) {
    // err must end in '\n', so each find inside the loop finds one and end is never npos.
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), '\n');
    for (std::size_t at = 0; at < err.size();) {
        const std::size_t end = err.find('\n', at);
        const std::string line = err.substr(at, end - at);
        SCOPED_TRACE(line);
        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7f; }));
        at = end + 1;
    }
}

TEST_F(EndToEnd, MessagesShowNoRawBytes) {
    // The same bytes are read as the default list and, by name, as a .gz file.
    writeFile(folder / "hmapASCII.txt", binaryBytes());
    writeFile(folder / "survey.xyz.gz", binaryBytes());
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"-i", "survey.xyz.gz"}}) {
        SCOPED_TRACE(arguments.empty() ? "hmapASCII.txt" : arguments[1]);
        const result r = run("1\n", arguments);
        EXPECT_EQ(r.status, 1);
        expectOnlyPlainLines(r.err);
        EXPECT_FALSE(fs::exists(folder / "hmap.txt"));
    }

    // A name or an option value from the command line is escaped too.
    struct Case { std::vector<std::string> arguments; std::string firstLine; int status; };
    // Escape sequences, a line feed, a backslash, a carriage return and a UTF-8 encoded C1 control
    // are all escaped before printing. The backslash is doubled.
    const Case cases[] = {
        {{"-i", "a\x1b[31mb\nc\\d.txt"},
         "hmapconv: cannot open 'a\\x1B[31mb\\nc\\\\d.txt': No such file or directory\n", 1},
        {{"--up", "\x1b]0;z\x07"}, "hmapconv: --up needs y or z, not '\\x1B]0;z\\x07'\n", 2},
        {{"--\rhelp"}, "hmapconv: unknown option '--\\rhelp'; did you mean --help?\n", 2},
        {{"-s", "1", "\xc2\x9b" "2J"}, "hmapconv: unexpected argument '\\x9B2J'\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstLine);
        const result r = run("", c.arguments);
        EXPECT_EQ(r.status, c.status);
        // Only the first line is compared exactly; expectOnlyPlainLines checks the rest.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.firstLine);
        expectOnlyPlainLines(r.err);
    }
}

TEST_F(EndToEnd, GridAtTheSideLimitIsBuilt) {
    // 1048576 rows of one cell; a megabyte-long number of zeros is just 1.
    writeFile(folder / "hmapASCII.txt",
              header + "2\n1 1048575.5 1 0 0 0 0\n2 0 1." + std::string(1000000, '0') +
                  " 0 0 0 0\n");
    const result r = run("2\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string map = readFile(folder / "hmap.txt");
    // The header "1048576\n1\n2\n\n" takes 13 bytes, and each row takes 3, as in "2 \n".
    EXPECT_EQ(map.size(), 13 + 3 * std::size_t{1048576});
    EXPECT_EQ(map.substr(0, 16), "1048576\n1\n2\n\n2 \n");
    EXPECT_EQ(map.substr(map.size() - 6), "0 \n2 \n");
}

// A terminal shows how far the reading is (here from the first moment,
// rather than after a second), the line is wiped before the closing
// summary; a pipe gets nothing of either.
TEST_F(EndToEnd, ProgressLineOnlyOnATerminal) {
    std::string list = header + "800000\n";
    // 800000 records, so the read lasts long enough for many updates. x takes 13 values under 13,
    // and z is 12.3..., giving 13 x 13 cells.
    for (int i = 0; i < 800000; ++i) {
        list += std::to_string(100000 + i) + " " + std::to_string(i % 13) +
                ".345678 123.456789 12.345678 0.123456 0.123456 0.123456\n";
    }
    writeFile(folder / "hmapASCII.txt", list);

    const result onTerminal = run("", {"-s", "1", "--progress-after", "0"}, terminalStderr());
    EXPECT_EQ(onTerminal.status, 0);
    const std::string& shown = onTerminal.err;
    EXPECT_NE(shown.find("\rhmapconv: reading hmapASCII.txt 100%"), std::string::npos)
        << shown.substr(0, 200);
    std::size_t updates = 0;
    for (std::size_t at = shown.find("\rhmapconv: reading"); at != std::string::npos;
         at = shown.find("\rhmapconv: reading", at + 1)) {
        ++updates;
    }
    // More than 20 rewrites show that the progress line is updated during the read, not only at
    // the end.
    EXPECT_GT(updates, 20u);
    // Spaces over the last line, then the summary, the only line that stays.
    const std::string summary = "hmapconv: 800000 points into 13 x 13 cells, 1 output, in ";
    const std::size_t at = shown.rfind(summary);
    ASSERT_NE(at, std::string::npos) << shown.substr(shown.size() > 300 ? shown.size() - 300 : 0);
    ASSERT_GT(at, 1u);
    // The summary must come right after the blanks that wipe the progress line and its '\r'.
    EXPECT_EQ(shown.substr(at - 2, 2), " \r");
    // The only line feed ends the summary; each progress update ends in '\r' instead.
    EXPECT_EQ(shown.find('\n'), shown.size() - 1);

    // On a pipe, even "--progress-after 0" prints neither progress nor summary.
    const result onPipe = run("", {"-s", "1", "--progress-after", "0"});
    EXPECT_EQ(onPipe.status, 0);
    EXPECT_EQ(onPipe.err, "");
}

TEST_F(EndToEnd, OutputThatCannotBeCreated) {
    writeFile(folder / "hmapASCII.txt", header + "0\n");
    // hmap.txt is a directory, so it cannot be created as a file; the directory is left in place.
    fs::create_directory(folder / "hmap.txt");
    const result r = run("1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "hmapconv: cannot create 'hmap.txt': Is a directory\n");
    EXPECT_TRUE(fs::is_directory(folder / "hmap.txt"));
}

TEST_F(EndToEnd, FilesWithoutPermission) {
    // The folder is opened to every user, so the run as another user fails only on each file's own
    // permissions.
    fs::permissions(folder, fs::perms::all);
    writeFile(folder / "hmapASCII.txt", header + "0\n");
    writeFile(folder / "hmap.txt", "kept\n");
    fs::permissions(folder / "hmap.txt", fs::perms::owner_read | fs::perms::group_read |
                                             fs::perms::others_read);
    // hmap.txt is read-only to others, so the run as nobody cannot create it, and "kept\n" stays.
    const result readOnly = run("1\n", {}, asNobody());
    EXPECT_EQ(readOnly.status, 1);
    EXPECT_EQ(readOnly.err, "hmapconv: cannot create 'hmap.txt': Permission denied\n");
    EXPECT_EQ(readFile(folder / "hmap.txt"), "kept\n");

    fs::permissions(folder / "hmapASCII.txt", fs::perms::none);
    const result unreadable = run("1\n", {}, asNobody());
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.err, "hmapconv: cannot open 'hmapASCII.txt': Permission denied\n");
}

TEST_F(EndToEnd, OutputThatCannotBeWrittenIsLeftAsItWas) {
    writeFile(folder / "hmapASCII.txt", header + "0\n");
    // hmap.txt is a link to /dev/full, so the write fails with no space left.
    fs::create_symlink("/dev/full", folder / "hmap.txt");
    const result r = run("1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "hmapconv: cannot write 'hmap.txt': No space left on device\n");
    // A device: written directly, never renamed over or removed.
    EXPECT_TRUE(fs::is_symlink(folder / "hmap.txt"));
}

TEST_F(EndToEnd, WriteFailureInTheGridLeavesTheEarlierFile) {
    // A 200 x 200 grid needs 80 kB of "0 " cells; the file may hold 16 kB.
    writeFile(folder / "hmapASCII.txt", header + "1\n1 199 1 199 0 0 0\n");
    writeFile(folder / "hmap.txt", "an earlier height map\n");
    const result r = run("1\n", {}, fileSizeLimit(16384));
    EXPECT_EQ(r.status, 1);
    // The prompt is shown, so the write fails after the scale is typed.
    EXPECT_EQ(r.out, prompt);
    EXPECT_EQ(r.err, "hmapconv: cannot write 'hmap.txt': File too large\n");
    EXPECT_EQ(readFile(folder / "hmap.txt"), "an earlier height map\n");
    // The folder holds only the list and hmap.txt: no temporary file is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// Each folder in examples/ holds a point list, what is typed at the prompt,
// and the height map it must give.
TEST_F(EndToEnd, Examples) {
    int checked = 0;
    for (const fs::directory_entry& example : fs::directory_iterator(EXAMPLES_DIR)) {
        // Folders without expected-hmap.txt are skipped.
        if (!fs::exists(example.path() / "expected-hmap.txt")) continue;
        SCOPED_TRACE(example.path().string());
        fs::copy_file(example.path() / "hmapASCII.txt", folder / "hmapASCII.txt",
                      fs::copy_options::overwrite_existing);
        const result r = run(readFile(example.path() / "typed.txt"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, prompt);
        EXPECT_EQ(r.err, "");
        // EXPECT_TRUE with == is used, so a failure does not print both maps.
        EXPECT_TRUE(readFile(folder / "hmap.txt") ==
                    readFile(example.path() / "expected-hmap.txt"));
        ++checked;
    }
    // At least one example must have been checked, so an empty or wrong examples folder fails.
    EXPECT_GT(checked, 0);
}

}  // namespace
