// --fill and --fill-distance run through the built program.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pngfile.h"
#include "tests/support/program.h"

namespace {

// Cells 0,0 = 10, 0,2 = 20 and 2,2 = 40 of a 3 x 3 grid; the others empty.
const std::string pointList =
    "Point Cloud Export Version 1 Fields Index X Y Z R G B\n3\n"
    "1 0.5 10 0.5 0 0 0\n2 0.5 20 2.5 0 0 0\n3 2.5 40 2.5 0 0 0\n";

// Every usage error ends with these two lines after its message, so the expected stderr is the
// program name, the message and this tail.
const std::string usageTail = "\nusage: hmapconv [-i FILE] [-o FILE] [-s VALUE] [OPTION]...\n"
                              "Try 'hmapconv --help' for more.\n";

class FillOptions : public ProgramTest {};

// With -s 2 each height is doubled (10, 20 and 40 become 20, 40 and 80) and 2 is the third header
// line; rows follow x and columns z. The centre cell is about 1.41 from all three points, so the
// tie rule picks row 0, column 0, giving 20.
TEST_F(FillOptions, NearestFillsTheTextMapAndThePng) {
    writeFile(folder / "hmapASCII.txt", pointList);
    const result r = run("", {"-s", "2", "--png", "map.png", "--fill", "nearest"});
    EXPECT_EQ(r.status, 0);
    // Of cells as near, the lowest row, then the lowest column.
    EXPECT_EQ(readFile(folder / "hmap.txt"),
              "3\n3\n2\n\n20 20 40 \n20 20 40 \n20 80 80 \n");
    const decodedPng image = readPng((folder / "map.png").c_str());
    ASSERT_TRUE(image.ok);
    // The PNG stretches 20 to 80 over 0 to 65535 in the same row order as the text, so 40 gives
    // (40 - 20) / 60 * 65535 = 21845.
    const std::vector<std::uint16_t> levels = {0, 0, 21845, 0, 0, 21845, 0, 65535, 65535};
    EXPECT_EQ(image.samples, levels);
    EXPECT_EQ(r.err, "hmapconv: heights 20 to 80 are stored as 0 to 65535\n");
}

// Only cells within one cell of a point are filled: the centre, about 1.41 from every point, and
// row 2, column 0, 2 from the nearest, keep the --empty value -1. Row 1, column 2 ties at 1
// between 20 and 40 and takes the lower row's 20.
TEST_F(FillOptions, DistanceLeavesFartherCellsEmpty) {
    writeFile(folder / "hmapASCII.txt", pointList);
    const result r =
        run("", {"-s", "1", "-q", "--fill", "nearest", "--fill-distance", "1", "--empty", "-1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(folder / "hmap.txt"), "3\n3\n1\n\n10 10 20 \n10 -1 20 \n-1 40 40 \n");
}

TEST_F(FillOptions, NoReachedCellIsAWarning) {
    // The only point sits at x 2.5, z 1.5, so the grid is still 3 rows by 2 columns although
    // --skip-height drops it; idw has no reached cell to fill from, every cell stays 0 and the run
    // still exits 0.
    writeFile(folder / "hmapASCII.txt",
              "Point Cloud Export Version 1 Fields Index X Y Z R G B\n1\n1 2.5 7 1.5 0 0 0\n");
    const result r = run("", {"-s", "1", "--fill", "idw", "--skip-height", "7"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(folder / "hmap.txt"), "3\n2\n1\n\n0 0 \n0 0 \n0 0 \n");
    EXPECT_EQ(r.err,
              "hmapconv: hmapASCII.txt: warning: no cell was reached, so none was filled\n"
              "hmapconv: hmapASCII.txt: warning: skipped 1 point without a height (nan or 7)\n");
}

// Each case must fail with status 2 before any output is touched: hmap.txt keeps its text and
// map.png is never made.
TEST_F(FillOptions, BadOptionsAreUsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The idw limit scales with the cell size: 64 without --cell, and with --cell 0.5,2 it is 128,
    // that is 64 times 2.
    const Case cases[] = {
        {{"--fill", "spline"}, "--fill needs nearest, idw or harmonic, not 'spline'"},
        {{"--fill", "nearest", "--fill-distance", "-1"},
         "--fill-distance needs a finite number of 0 or more, not '-1'"},
        {{"--fill", "nearest", "--fill-distance", "inf"},
         "--fill-distance needs a finite number of 0 or more, not 'inf'"},
        {{"--fill", "nearest", "--fill-distance", "x"},
         "--fill-distance needs a finite number of 0 or more, not 'x'"},
        {{"--fill-distance", "3"}, "--fill-distance needs --fill"},
        {{"--fill", "idw", "--combine", "count"},
         "--fill needs cells of heights, and --combine count makes none"},
        {{"--fill", "nearest", "--combine", "range"},
         "--fill needs cells of heights, and --combine range makes none"},
        {{"--fill", "idw", "--fill-distance", "64.5"},
         "--fill-distance for --fill idw can be at most 64 cells, 64, not 64.5"},
        {{"--fill", "idw", "--cell", "0.5,2", "--fill-distance", "129"},
         "--fill-distance for --fill idw can be at most 64 cells, 128, not 129"},
    };
    writeFile(folder / "hmapASCII.txt", pointList);
    // Seeded once before the loop; since no case may write it, it still holds 'mine' for every
    // later case.
    writeFile(folder / "hmap.txt", "mine");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> arguments = {"-s", "1", "--png", "map.png"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const result r = run("", arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "hmapconv: " + c.message + usageTail);
        EXPECT_EQ(readFile(folder / "hmap.txt"), "mine");
        EXPECT_FALSE(fs::exists(folder / "map.png"));
    }
}

}  // namespace

namespace {

// In world mode the grid note counts the cells reached and filled, and the
// sidecar says how; without --fill, under half reached is a warning.
TEST_F(FillOptions, CoverageIsNotedAndRecorded) {
    // --cell 1 puts the three points in 3 of the 9 cells and idw fills the other 6, so reached,
    // filled and empty sum to 9. No --fill-distance is given, yet the sidecar records a distance
    // of 10.
    writeFile(folder / "hmapASCII.txt", pointList);
    const result filled =
        run("", {"-s", "1", "--cell", "1", "--fill", "idw", "--meta", "map.json"});
    EXPECT_EQ(filled.status, 0);
    EXPECT_EQ(filled.err, "hmapconv: grid 3 rows x 3 cols, cells 1 x 1, lower corner x 0, z 0, "
                          "3 of 9 cells reached (33.3%), 6 filled\n");
    const std::string sidecar = readFile(folder / "map.json");
    for (const char* key : {"\"cellsReached\": 3", "\"cellsFilled\": 6", "\"cellsEmpty\": 0",
                            "\"method\": \"idw\"", "\"distance\": 10"}) {
        EXPECT_NE(sidecar.find(key), std::string::npos) << key;
    }
    // Without --fill the same grid adds a warning after the grid note; with -q stderr is empty
    // altogether.
    const result sparse = run("", {"-s", "1", "--cell", "1"});
    EXPECT_EQ(sparse.err, "hmapconv: grid 3 rows x 3 cols, cells 1 x 1, lower corner x 0, z 0, "
                          "3 of 9 cells reached (33.3%)\n"
                          "hmapconv: hmapASCII.txt: warning: the points reached only 33.3% of "
                          "the cells; a larger --cell makes fewer, or --fill fills the rest\n");
    EXPECT_EQ(run("", {"-s", "1", "--cell", "1", "-q"}).err, "");
}

}  // namespace
