// The options, run through the built program.

#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pngfile.h"
#include "tests/support/program.h"

namespace {

using CommandLine = ProgramTest;

// A list in the points layout: a header of 13 words, the record count 3, then one record per line
// of index, x, y, z and three more numbers. The header's words are only counted, never read as
// numbers.
const std::string pointList =
    "Point list of three points; fields: index x y z nx ny nz\n3\n"
    "1 0 5 0 0 1 0\n2 1 2 2 0 1 0\n3 1.5 -3 0.5 0 1 0\n";
const std::string heightMap = "2\n3\n2\n\n10 0 0 \n-6 0 4 \n";

// With no arguments the program reads hmapASCII.txt, prompts on standard output, takes the scale
// from the typed line and writes hmap.txt.
TEST_F(CommandLine, WithoutArgumentsItIsThePlainRun) {
    writeFile(folder / "hmapASCII.txt", pointList);
    const result r = run("2\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompt);
    EXPECT_EQ(readFile(folder / "hmap.txt"), heightMap);
}

// When -s is given, nothing is read from standard input and no prompt is shown.
TEST_F(CommandLine, NamedFilesAndScaleNeedNoPrompt) {
    fs::create_directory(folder / "in");
    writeFile(folder / "in" / "points.txt", pointList);
    // The same run spelt two ways: short options with separate values, and long options with '='
    // or a separate value. "--scale= 2\t" shows that blanks around a number are accepted.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-i", "in/points.txt", "-o", "out.txt", "-s", "2"},
          std::vector<std::string>{"--input=in/points.txt", "--output", "out.txt", "--scale= 2\t"}}) {
        SCOPED_TRACE(arguments[0]);
        // Each spelling must write out.txt anew, so the file left by the first pass is removed
        // first.
        fs::remove(folder / "out.txt");
        const result r = run("this is not read\n", arguments);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(readFile(folder / "out.txt"), heightMap);
        // Naming -o replaces the default output instead of adding to it.
        EXPECT_FALSE(fs::exists(folder / "hmap.txt"));
    }
}

// World mode and XYZ or CSV input ask nothing: the scale is 1, and the text
// map is written when -o names it or no output is named at all. The
// original run, the points layout outside world mode, prompts as it always
// has.
TEST_F(CommandLine, OutsideTheOriginalRunNothingIsAsked) {
    writeFile(folder / "hmapASCII.txt", pointList);
    writeFile(folder / "p.xyz", "0 0 5\n1 1 7\n");
    const std::string xyzMap = "2\n2\n1\n\n5 0 \n0 7 \n";
    // One run: its arguments, what is typed, the standard output expected, whether hmap.txt
    // appears, and the note expected on standard error.
    struct Case {
        std::vector<std::string> arguments;
        std::string typed;
        std::string out;    // standard output: the prompt, or a stream
        bool textMap;       // hmap.txt written
        std::string note;   // the scale's note, or none
    };
    // The plain run prompts. --cell alone reads hmapASCII.txt without a prompt. An xyz input
    // writes the text map unless another output is named and -o is not. Giving -s silences the
    // note. With "-i - -o -" the points come from standard input and the map goes to standard
    // output.
    const Case cases[] = {
        {{}, "2\n", prompt, true, ""},
        {{"--cell", "1"}, "", "", true, "scale 1 (no -s given)"},
        {{"-i", "p.xyz"}, "", "", true, "scale 1 (no -s given)"},
        {{"-i", "p.xyz", "--raw32", "g.r32"}, "", "", false, "scale 1 (no -s given)"},
        {{"-i", "p.xyz", "--raw32", "g.r32", "-o", "hmap.txt"}, "", "", true,
         "scale 1 (no -s given)"},
        {{"-i", "p.xyz", "--raw32", "g.r32", "-s", "1"}, "", "", false, ""},
        {{"-i", "-", "--format", "xyz", "-o", "-"}, "0 0 5\n1 1 7\n", xyzMap, false,
         "scale 1 (no -s given)"},
    };
    for (const Case& c : cases) {
        // The plain run has no arguments, so its trace label is empty.
        SCOPED_TRACE(c.arguments.empty() ? "" : c.arguments.back());
        fs::remove(folder / "hmap.txt");
        std::vector<std::string> arguments = c.arguments;
        // Every case, the plain run included, reads with one thread.
        arguments.push_back("--threads=1");
        const result r = run(c.typed, arguments);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(fs::exists(folder / "hmap.txt"), c.textMap);
        // The note must appear exactly when one is expected. For an empty note, the string
        // searched is "hmapconv: " followed by a bare newline, and it must not be found.
        EXPECT_EQ(r.err.find("hmapconv: " + c.note + "\n") != std::string::npos, !c.note.empty())
            << r.err;
    }
}

// On a terminal each phase shows its progress once it has run long enough
// (here at once), and the run ends with a summary; -q drops both, and
// neither reaches a pipe.
TEST_F(CommandLine, OnATerminalEveryPhaseShowsProgressAndTheRunASummary) {
    // Two points at opposite corners; with --cell 1 they span the 4 x 4 cells of the summary.
    writeFile(folder / "p.xyz", "0 0 5\n3 3 7\n");
    // Each run fills empty cells and writes a PNG and a metadata file, so every phase has a
    // progress line. "--progress-after 0" shows each one at once.
    const std::vector<std::string> common = {"--cell", "1", "--fill", "nearest", "--png", "g.png",
                                             "--meta", "g.json", "--progress-after", "0"};
    struct Case { std::vector<std::string> arguments; std::string typed; std::vector<std::string> shown; };
    // A file's size is known, so its reading reaches 100%. Standard input has no size, so it shows
    // megabytes and a rate instead. The leading '\r' rewrites the line in place.
    const Case cases[] = {
        {{"-i", "p.xyz"}, "",
         {"\rhmapconv: reading p.xyz 100%", "\rhmapconv: filling the empty cells ",
          "\rhmapconv: writing g.png ", "\rhmapconv: writing g.json ",
          "hmapconv: 2 points into 4 x 4 cells, 2 outputs, in "}},
        {{"-i", "-", "--format", "xyz"}, "0 0 5\n3 3 7\n",
         {"\rhmapconv: reading <stdin> 0.0 MB, ", "MB/s",
          "hmapconv: 2 points into 4 x 4 cells, 2 outputs, in "}},
    };
    for (const Case& c : cases) {
        // The second argument is the input name, "p.xyz" or "-".
        SCOPED_TRACE(c.arguments[1]);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), common.begin(), common.end());
        const result r = run(c.typed, arguments, terminalStderr());
        EXPECT_EQ(r.status, 0);
        for (const std::string& part : c.shown) EXPECT_NE(r.err.find(part), std::string::npos) << part << r.err;
        // With -q, even a terminal gets an empty standard error.
        arguments.push_back("-q");
        EXPECT_EQ(run(c.typed, arguments, terminalStderr()).err, "");
    }
    std::vector<std::string> piped = {"-i", "p.xyz"};
    piped.insert(piped.end(), common.begin(), common.end());
    // Without terminalStderr() standard error is a pipe: no '\r' line and no summary.
    const result r = run("", piped);
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" points into "), std::string::npos) << r.err;
}

TEST_F(CommandLine, PointListFromStandardInput) {
    // From standard input the scale must come from -s, and the map still goes to hmap.txt.
    const result r = run(pointList, {"-i", "-", "-s", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(folder / "hmap.txt"), heightMap);
    const result bad = run("a b c\n", {"-i", "-", "-s", "2"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "hmapconv: <stdin>:1: the file ends after 3 of the 13 header words\n");
}

TEST_F(CommandLine, MessagesNameTheGivenInput) {
    writeFile(folder / "mine.txt", pointList + "junk");
    writeFile(folder / "bad.txt", "a b c d e f g h i j k l m 1 1 2 x");
    const result r = run("", {"-i", "bad.txt", "-s", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "hmapconv: bad.txt:1: expected a number, found 'x'\n");
    const result missing = run("", {"-i", "nowhere.txt", "-s", "1"});
    EXPECT_EQ(missing.err, "hmapconv: cannot open 'nowhere.txt': No such file or directory\n");
}

TEST_F(CommandLine, PngAndRaw16HoldTheGridAsSixteenBitLevels) {
    writeFile(folder / "hmapASCII.txt", pointList);
    // A PNG or a raw16 output adds a note on how heights map to 16-bit levels. The text map is
    // still written.
    const result r = run("", {"-s", "2", "--png", "map.png", "--raw16", "map.r16"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "hmapconv: heights -6 to 10 are stored as 0 to 65535\n");
    EXPECT_EQ(readFile(folder / "hmap.txt"), heightMap);
    // Cells 10 0 0 / -6 0 4 over the span -6..10; the cells no point reached
    // are left out of the span and stored as 0.
    const std::vector<std::uint16_t> levels = {65535, 0, 0, 0, 0, 40959};
    // The PNG is 3 pixels wide and 2 high: one pixel per cell, one image row per grid row.
    const decodedPng image = readPng((folder / "map.png").c_str());
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(image.bitDepth, 16);
    EXPECT_EQ(image.colorType, PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(image.samples, levels);
    std::string raw;
    // The raw16 file holds the same levels in row order, two bytes each, low byte first.
    for (const std::uint16_t level : levels) {
        raw += static_cast<char>(level & 0xff);
        raw += static_cast<char>(level >> 8);
    }
    EXPECT_EQ(readFile(folder / "map.r16"), raw);
}

TEST_F(CommandLine, QuietDropsWarningsAndNotesButNotErrors) {
    writeFile(folder / "hmapASCII.txt", pointList + "");
    // Record 1 has x = -2, at or below -1, so it is skipped with a warning. Record 2 is kept.
    writeFile(folder / "skips.txt",
              "a b c d e f g h i j k l m 2\n1 -2 1 0 0 0 0\n2 0 1 0 0 0 0\n");
    // With -q, neither the skip warning nor the PNG's level note is printed.
    EXPECT_EQ(run("", {"-q", "-i", "skips.txt", "-s", "1", "--png", "p.png"}).err, "");
    EXPECT_NE(run("", {"-i", "skips.txt", "-s", "1"}).err, "");
    // --quiet still lets an error through, with its status.
    EXPECT_EQ(run("", {"--quiet", "-i", "missing.txt", "-s", "1"}).err,
              "hmapconv: cannot open 'missing.txt': No such file or directory\n");
}

TEST_F(CommandLine, HelpAndVersion) {
    for (const char* option : {"-h", "--help"}) {
        // Help goes to standard output, starts with the usage line and names each option in the
        // list below.
        const result r = run("", {option});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("usage: hmapconv ", 0), 0u) << r.out;
        for (const char* listed : {"--input", "--output", "--scale", "--png", "--raw16",
                                   "--threads", "--cell", "--extent", "--up", "--combine",
                                   "--empty", "--format", "--columns", "--skip-height",
                                   "--raw32", "--asc", "--tif", "--meta", "--range",
                                   "--pad-to", "--crs", "--quiet", "--help", "--version"}) {
            EXPECT_NE(r.out.find(listed), std::string::npos) << listed;
        }
    }
    // --version prints the name and number alone on standard output.
    const result r = run("", {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "hmapconv 1.2.0\n");
}

TEST_F(CommandLine, UsageErrorsWriteNothing) {
    struct Case { std::vector<std::string> arguments; std::string message; };
    // Each usage error exits with status 2 and prints its message, the usage line and a hint.
    // Nothing is created or changed.
    const Case cases[] = {
        {{"-x"}, "unknown option '-x'"},
        {{"--colour"}, "unknown option '--colour'"},
        // A near or a longer name in the help is suggested, the first on a tie.
        {{"--tiff", "x.tif"}, "unknown option '--tiff'; did you mean --tif?"},
        {{"--registraton", "node"}, "unknown option '--registraton'; did you mean --registration?"},
        {{"--fi", "nearest"}, "unknown option '--fi'; did you mean --fill?"},
        {{"--pgn", "x.png"}, "unknown option '--pgn'; did you mean --png?"},
        {{"--png"}, "option '--png' needs a value"},
        {{"-o"}, "option '-o' needs a value"},
        {{"points.txt"}, "unexpected argument 'points.txt'"},
        {{"-s", "abc"}, "--scale needs a number in the single-precision range, not 'abc'"},
        {{"-s", "1e39"}, "--scale needs a number in the single-precision range, not '1e39'"},
        {{"-i", "-"}, "reading the point list from standard input needs --scale"},
        {{"-o", ""}, "--output needs a file name"},
        {{"-o", "a.txt", "--png", "a.txt"}, "--output and --png name the same file 'a.txt'"},
        {{"--png", "x", "--raw16", "./x"}, "--png and --raw16 name the same file 'x'"},
        {{"-o", "hmapASCII.txt"},
         "--input and --output name the same file 'hmapASCII.txt'"},
        {{"--version=2"}, "option '--version' takes no value"},
        {{"--quiet=1", "-s", "1"}, "option '--quiet' takes no value"},
        {{"--colour=red"}, "unknown option '--colour'"},
        {{"-qx"}, "unknown option '-x'"},
        {{"-i", "/dev/stdin"}, "reading the point list from standard input needs --scale"},
        // Names that do not exist yet, or differ only in how they are spelt.
        {{"-s", "1", "-o", "new.txt", "--png", "./new.txt"},
         "--output and --png name the same file 'new.txt'"},
        {{"-s", "1", "-o", "-", "--png", "-"}, "--output and --png name the same file '-'"},
        {{"-s", "1", "--raw16", "sub/../new.txt", "--png", "new.txt"},
         "--png and --raw16 name the same file 'new.txt'"},
        {{"-s", "1", "-o", "link", "--png", "x"}, "--output and --png name the same file 'link'"},
        {{"-s", "1", "-o", "dangling", "--raw16", "y.png"},
         "--output and --raw16 name the same file 'dangling'"},
        {{"-s", "1", "-o", "/dev/stdout", "--png", "/dev/stdout"},
         "--output and --png name the same file '/dev/stdout'"},
    };
    // Files for the cases: "link" points to x, and "dangling" points to y.png, which does not
    // exist. The clash is found through the link in both.
    writeFile(folder / "hmapASCII.txt", pointList);
    writeFile(folder / "x", "mine");
    fs::create_directory(folder / "sub");
    fs::create_symlink("x", folder / "link");
    fs::create_symlink("y.png", folder / "dangling");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // "2\n" would answer a prompt, so status 2 shows the arguments are checked before anything
        // is read or asked.
        const result r = run("2\n", c.arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "hmapconv: " + c.message +
                             "\nusage: hmapconv [-i FILE] [-o FILE] [-s VALUE] [OPTION]...\nTry 'hmapconv --help' for more.\n");
        EXPECT_EQ(readFile(folder / "hmapASCII.txt"), pointList);
        EXPECT_EQ(readFile(folder / "x"), "mine");
        // "-" is also checked as a literal name: "-o -" must not create a file called "-".
        for (const char* name : {"hmap.txt", "a.txt", "new.txt", "-", "y.png"}) {
            EXPECT_FALSE(fs::exists(folder / name)) << name;
        }
    }
}

// Standard input is compared by the file it is, whatever it is called.
TEST_F(CommandLine, StandardInputIsTheFileItReads) {
    struct Case { std::vector<std::string> arguments; std::string message; };
    const Case cases[] = {
        {{"-i", "/dev/stdin"}, "reading the point list from standard input needs --scale"},
        {{"-i", "-", "-s", "1", "-o", "points.txt"},
         "--input and --output name the same file '<stdin>'"},
        {{"-i", "/dev/stdin", "-s", "1", "--png", "./points.txt"},
         "--input and --png name the same file '/dev/stdin'"},
    };
    writeFile(folder / "points.txt", pointList);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        launch how;
        // The program's standard input is points.txt itself, not text typed by the test.
        how.inputFile = "points.txt";
        const result r = run("", c.arguments, how);
        EXPECT_EQ(r.status, 2);
        // Only the message line is compared; the usage lines after it are checked in
        // UsageErrorsWriteNothing.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "hmapconv: " + c.message);
        EXPECT_EQ(readFile(folder / "points.txt"), pointList);
        EXPECT_FALSE(fs::exists(folder / "hmap.txt"));
    }
}

// Any number of outputs may go to /dev/null.
TEST_F(CommandLine, NullDeviceMayBeNamedMoreThanOnce) {
    writeFile(folder / "hmapASCII.txt", pointList);
    // /dev/null is named twice without a same-file error, and -q keeps standard error empty.
    const result r = run("", {"-s", "2", "-o", "/dev/null", "--png", "/dev/null", "-q"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(CommandLine, HelpAndVersionThatCannotBeWrittenFail) {
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        launch how;
        // Standard output is /dev/full, so printing the help or version fails.
        how.outputFile = "/dev/full";
        const result r = run("", {option}, how);
        EXPECT_EQ(r.status, 1);
        // A failed write to standard output turns a successful --help or --version into status 1.
        EXPECT_EQ(r.err, "hmapconv: cannot write to standard output: No space left on device\n");
    }
}

TEST_F(CommandLine, BadInputLeavesEveryEarlierOutputAlone) {
    // The record holds "3,5", which is not a number, so the read fails.
    writeFile(folder / "hmapASCII.txt", "a b c d e f g h i j k l m 1 1 2 3,5 4 5 6 7\n");
    // Each earlier output holds its own name, so any overwrite would show.
    for (const char* name : {"hmap.txt", "map.png", "map.r16"}) writeFile(folder / name, name);
    const result r = run("", {"-s", "1", "--png", "map.png", "--raw16", "map.r16"});
    EXPECT_EQ(r.status, 1);
    for (const char* name : {"hmap.txt", "map.png", "map.r16"}) {
        EXPECT_EQ(readFile(folder / name), name);
    }
}

TEST_F(CommandLine, EmptyGridMakesNoPng) {
    // The record count is 0, giving a grid of 0 rows and 0 cols.
    writeFile(folder / "hmapASCII.txt", "a b c d e f g h i j k l m 0\n");
    const result r = run("", {"-s", "1", "--png", "map.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "hmapconv: hmapASCII.txt: the grid has 0 rows and 0 cols, and a PNG needs at "
              "least one pixel\n");
    // The PNG check comes before any output is written, so hmap.txt is not created either.
    EXPECT_FALSE(fs::exists(folder / "map.png"));
    EXPECT_FALSE(fs::exists(folder / "hmap.txt"));
    // Without the PNG an empty grid is fine, and so is its raw form.
    EXPECT_EQ(run("", {"-s", "1", "--raw16", "map.r16"}).status, 0);
    EXPECT_EQ(readFile(folder / "map.r16"), "");
}

// An output that cannot be created stops the run before anything is written.
TEST_F(CommandLine, AnOutputThatCannotBeCreatedLeavesTheOthersAlone) {
    writeFile(folder / "hmapASCII.txt", pointList);
    writeFile(folder / "hmap.txt", "earlier map\n");
    writeFile(folder / "map.r16", "earlier raw");
    // The missing folder makes the PNG fail to open before hmap.txt or map.r16 is touched.
    const result r = run("", {"-s", "2", "--raw16", "map.r16", "--png", "missing/map.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "hmapconv: cannot create 'missing/map.png': No such file or directory\n");
    EXPECT_EQ(readFile(folder / "hmap.txt"), "earlier map\n");
    EXPECT_EQ(readFile(folder / "map.r16"), "earlier raw");
}

// A failed write leaves no file where there was none, and never removes a
// device.
TEST_F(CommandLine, FailedWritesLeaveNothingBehind) {
    writeFile(folder / "hmapASCII.txt", pointList);
    struct Case { std::vector<std::string> arguments; rlim_t limit; std::string message; };
    // A write to /dev/full fails in whichever slot it is given. With a 10-byte limit the 21-byte
    // text map fails first. With 30 bytes the text map fits and the PNG fails, so the text map is
    // written before the PNG.
    const Case cases[] = {
        {{"-o", "/dev/full", "--png", "map.png", "--raw16", "map.r16"}, 0,
         "cannot write '/dev/full': No space left on device"},
        {{"--png", "/dev/full", "--raw16", "map.r16"}, 0,
         "cannot write '/dev/full': No space left on device"},
        {{"--raw16", "/dev/full", "--png", "map.png"}, 0,
         "cannot write '/dev/full': No space left on device"},
        {{"--png", "map.png", "--raw16", "map.r16"}, 10,
         "cannot write 'hmap.txt': File too large"},
        {{"--png", "map.png", "--raw16", "map.r16"}, 30,
         "cannot write 'map.png': File too large"},
        {{"--png", "missing/map.png"}, 0,
         "cannot create 'missing/map.png': No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"-s", "2"});
        // Every case gets "-s 2" added, and runs with its own file-size limit.
        const result r = run("", arguments, fileSizeLimit(c.limit));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "hmapconv: " + c.message + "\n");
        for (const char* name : {"hmap.txt", "map.png", "map.r16"}) {
            EXPECT_FALSE(fs::exists(folder / name)) << name;
        }
        // The folder holds only hmapASCII.txt: no output and no temporary file is left.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
}

}  // namespace
