// The grid options run through the built program: cell size, extent, Z-up
// input, combining and the empty value, each against height maps worked out
// by hand.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/program.h"

namespace {

// The warning of a run whose points reached under half of the grid.
std::string fewReached(const char* percent) {
    // Returns the text only, meant to follow the grid note in the expected standard error; percent
    // must match the program's one-decimal form, e.g. "33.3" for 4 of 12 cells.
    return programNote(std::string("points.txt: warning: the points reached only ") + percent +
                       "% of the cells; a larger --cell makes fewer, or --fill fills the rest");
}

// A reference, so it names pointsHeader itself rather than holding a copy of its text.
const std::string& header = pointsHeader;
constexpr auto pointList = pointListOf;
constexpr auto note = programNote;

// Every test here writes its list into the fixture's folder and runs the program there, so each
// conversion overwrites the files of the one before.
class GridOptions : public ProgramTest {
protected:
    // The result of one conversion: the exit status, all of standard error, and the text of
    // map.txt.
    struct outcome {
        int status;
        std::string err;
        std::string map;  // empty when none was written
    };

    // Converts list (as points.txt, to map.txt) with the given arguments.
    outcome convert(const std::string& list, std::vector<std::string> arguments) {
        // The list is rewritten on each call, so a row never sees the points of the row before it.
        writeFile(folder / "points.txt", list);
        // Without this removal, a run that wrote no map would be read back with the previous row's
        // map and could pass.
        fs::remove(folder / "map.txt");
        // The fixed input and output names go first, so the tables only carry the options under
        // test.
        arguments.insert(arguments.begin(), {"-i", "points.txt", "-o", "map.txt"});
        const result r = run("", arguments);
        // Nothing may reach standard output when the map goes to a file; checking it here covers
        // every conversion made through convert.
        EXPECT_EQ(r.out, "");
        return {r.status, r.err,
                fs::exists(folder / "map.txt") ? readFile(folder / "map.txt") : std::string()};
    }

    // One table row; check always expects status 0, so rows that must fail are written as separate
    // tests.
    struct Case {
        const char* name;
        std::string list;
        std::vector<std::string> arguments;
        std::string map;
        std::string err;
    };

    // The trace names the row in any failure, and all three expectations run even when an earlier
    // one fails.
    void check(const Case& c) {
        SCOPED_TRACE(c.name);
        const outcome o = convert(c.list, c.arguments);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.map, c.map);
        EXPECT_EQ(o.err, c.err);
    }
};

TEST_F(GridOptions, CellsOnTheLattice) {
    // A mesh centred on the origin, 25 apart: height 10 * row + col, from -22.
    std::vector<std::string> mesh;
    // x is 25 * i - 50 and z is 25 * j - 50, both -50 to 50; i = 0, j = 0 is (-50, -50) with
    // height -22, and it opens the map, so rows follow x and columns follow z.
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            mesh.push_back(std::to_string(25 * i - 50) + " " + std::to_string(10 * (i - 2) + j - 2) +
                           " " + std::to_string(25 * j - 50));
        }
    }
    // Each map is rows, cols, scale, a blank line, then one line per row with a space after every
    // value; e.g. x 3.5 and 5 with cells of 1 start at 3 and give rows 3, 4 and 5, and 5e300 to
    // -5e300 in cells of 1e300 gives 10 steps, so 11 rows.
    const Case cases[] = {
        {"centred mesh", pointList(mesh), {"-s", "1", "--cell", "25"},
         "5\n5\n1\n\n-22 -21 -20 -19 -18 \n-12 -11 -10 -9 -8 \n-2 -1 0 1 2 \n8 9 10 11 12 \n"
         "18 19 20 21 22 \n",
         note("grid 5 rows x 5 cols, cells 25 x 25, lower corner x -50, z -50, 25 of 25 cells "
              "reached (100.0%)")},
        // 5000000.25 is 5000000 in single precision; in double it is the next
        // quarter-metre cell.
        {"survey in metres, Z-up",
         pointList({"500000 5000000 312.5", "500000 5000000.25 313", "500000.25 5000000.75 314.25",
                    "500000.5 5000000 315"}),
         {"-s", "1", "--up", "z", "--cell", "0.25"},
         "3\n4\n1\n\n312.5 313 0 0 \n0 0 0 314.25 \n315 0 0 0 \n",
         note("grid 3 rows x 4 cols, cells 0.25 x 0.25, lower corner x 500000, y 5000000, 4 of 12 "
              "cells reached (33.3%)") +
             fewReached("33.3")},
        {"--cell 1 starts at the lowest point's cell, not at 0",
         pointList({"3.5 1 7.2", "5 2 7.9"}), {"-s", "1", "--cell", "1"}, "3\n1\n1\n\n1 \n0 \n2 \n",
         note("grid 3 rows x 1 cols, cells 1 x 1, lower corner x 3, z 7, 2 of 3 cells reached "
              "(66.7%)")},
        // Binary-fraction sizes divide exactly: a point on a boundary is in
        // the upper cell, on either side of 0; -0 is 0.
        {"boundaries of half cells",
         pointList({"-1 1 -1", "-0.5 2 0.5", "0 3 0", "1 4 -0"}), {"-s", "1", "--cell", "0.5"},
         "5\n4\n1\n\n1 0 0 0 \n0 0 0 2 \n0 0 3 0 \n0 0 0 0 \n0 0 4 0 \n",
         note("grid 5 rows x 4 cols, cells 0.5 x 0.5, lower corner x -1, z -1, 4 of 20 cells "
              "reached (20.0%)") +
             fewReached("20.0")},
        {"a size per axis", pointList({"-2 1 0.25", "2 2 -0.25", "3.9 3 0"}),
         {"-s", "1", "--cell", "2,0.25"}, "3\n3\n1\n\n0 0 1 \n0 0 0 \n2 3 0 \n",
         note("grid 3 rows x 3 cols, cells 2 x 0.25, lower corner x -2, z -0.25, 3 of 9 cells "
              "reached (33.3%)") +
             fewReached("33.3")},
        // 0.3 / 0.1 is 2.9999999999999996: the lower cell, as documented.
        {"decimal size puts a boundary point in the lower cell", pointList({"0 1 0", "0.3 2 0"}),
         {"-s", "1", "--cell", "0.1"}, "3\n1\n1\n\n1 \n0 \n2 \n",
         note("grid 3 rows x 1 cols, cells 0.1 x 0.1, lower corner x 0, z 0, 2 of 3 cells reached "
              "(66.7%)")},
        {"negative coordinates far from 0", pointList({"-1000.5 1 -3", "-999 2 -2.5"}),
         {"-s", "1", "--cell", "1"}, "3\n1\n1\n\n1 \n0 \n2 \n",
         note("grid 3 rows x 1 cols, cells 1 x 1, lower corner x -1001, z -3, 2 of 3 cells reached "
              "(66.7%)")},
        {"coordinates beyond the float range", pointList({"5e300 1 0", "-5e300 2 0"}),
         {"-s", "1", "--cell", "1e300"}, "11\n1\n1\n\n2 \n0 \n0 \n0 \n0 \n0 \n0 \n0 \n0 \n0 \n1 \n",
         note("grid 11 rows x 1 cols, cells 1e+300 x 1e+300, lower corner x -5e+300, z 0, 2 of 11 "
              "cells reached (18.2%)") +
             fewReached("18.2")},
        {"empty list", pointList({}), {"-s", "1", "--cell", "0.5"}, "0\n0\n1\n\n",
         note("grid 0 rows x 0 cols, cells 0.5 x 0.5, lower corner x 0, z 0, 0 of 0 cells reached "
              "(0.0%)")},
    };
    // Rows run in table order in the same folder; convert clears map.txt before each one.
    for (const Case& c : cases) check(c);
}

TEST_F(GridOptions, ExtentCoversExactlyItsCells) {
    // The extent is XMIN,ZMIN,XMAX,ZMAX, and the lower edges are inside while the upper ones are
    // not: -50 to 50 in cells of 25 makes 4 rows and 4 cols, and points at x 50 or z 50 are
    // skipped. In the clamp row, x 0 and z 0 lie outside, and so does x below -50.
    const Case cases[] = {
        {"centred mesh, the far edges outside",
         pointList({"-50 1 -50", "-25 2 25", "0 3 0", "25 4 49.75", "50 5 0", "0 6 50"}),
         {"-s", "1", "--extent", "-50,-50,50,50", "--cell", "25"},
         "4\n4\n1\n\n1 0 0 0 \n0 0 0 2 \n0 0 3 0 \n0 0 0 4 \n",
         note("grid 4 rows x 4 cols, cells 25 x 25, lower corner x -50, z -50, 4 of 16 cells "
              "reached (25.0%)") +
             fewReached("25.0") +
             note("points.txt: warning: skipped 2 points outside the extent")},
        // -1e-15 - -50 rounds to 50, one cell past the last: it stays in the
        // last cell, as it is inside the extent.
        {"far-edge clamp",
         pointList({"-1e-15 1 -30", "0 2 -30", "-50 3 -50", "-50.0000001 4 -10", "-25 5 -1e-15",
                    "-10 6 0"}),
         {"-s", "1", "--cell", "25", "--extent", "-50,-50,0,0"}, "2\n2\n1\n\n3 0 \n1 5 \n",
         note("grid 2 rows x 2 cols, cells 25 x 25, lower corner x -50, z -50, 3 of 4 cells "
              "reached (75.0%)") +
             note("points.txt: warning: skipped 3 points outside the extent")},
        {"cells of 1 unless --cell", pointList({"10 1 20", "11.5 2 22.9"}),
         {"-s", "1", "--extent", "10,20,12,23"}, "2\n3\n1\n\n1 0 0 \n0 0 2 \n",
         note("grid 2 rows x 3 cols, cells 1 x 1, lower corner x 10, z 20, 2 of 6 cells reached "
              "(33.3%)") +
             fewReached("33.3")},
        // 0.3 / 0.1 is within 1e-9 of 3.
        {"decimal size, nearly whole", pointList({"0.2 1 0"}),
         {"-s", "1", "--extent", "0,0,0.3,0.1", "--cell", "0.1"}, "3\n1\n1\n\n0 \n0 \n1 \n",
         note("grid 3 rows x 1 cols, cells 0.1 x 0.1, lower corner x 0, z 0, 1 of 3 cells reached "
              "(33.3%)") +
             fewReached("33.3")},
        {"a list with no point gives the whole grid, empty",
         pointList({}), {"-s", "1", "--extent", "0,0,1,1.5", "--cell", "0.5", "--empty", "nan"},
         "2\n3\n1\n\nnan nan nan \nnan nan nan \n",
         note("grid 2 rows x 3 cols, cells 0.5 x 0.5, lower corner x 0, z 0, 0 of 6 cells reached "
              "(0.0%)") +
             fewReached("0.0")},
    };
    // Rows are independent; a failure in one does not stop the others.
    for (const Case& c : cases) check(c);
}

// Heights in input order: cell 0 gets -0 5 0 -2 5 3, cell 1 0 -0, cell 2 -0
// -0, cell 3 nothing, cell 4 1.5, cell 5 3e38 -3e38.
TEST_F(GridOptions, CombineModes) {
    // Every x is 0, so all points share one row, and z 0 to 5 spreads them over 6 columns; z 3 has
    // no point.
    const std::string list =
        pointList({"0 -0 0", "0 0 1", "0 5 0", "0 -0 2", "0 0 0", "0 -0 1", "0 -2 0", "0 1.5 4",
                   "0 3e38 5", "0 5 0", "0 -0 2", "0 3 0", "0 -3e38 5"});
    // The scale text is also what the map echoes as its third line.
    struct Mode { const char* mode; const char* scale; std::string cells; };
    // Traced for cell 0 (-0 5 0 -2 5 3): first -0, last 3, min -2, max 5, count 6, range 5 - -2 =
    // 7. With scale -2, min is 4, not -10, so the scale follows combining; empty cell 3 prints 0,
    // not -0, so it is not scaled; count is never scaled.
    const Mode modes[] = {
        {"last", "1", "3 -0 -0 0 1.5 -3e+38 "},
        {"first", "1", "-0 0 -0 0 1.5 3e+38 "},
        {"min", "1", "-2 0 -0 0 1.5 -3e+38 "},
        {"max", "1", "5 0 -0 0 1.5 3e+38 "},
        // 11 / 6 rounded to float; 0 + -0 is 0, but -0 + -0 stays -0.
        {"mean", "1", "1.83333 0 -0 0 1.5 0 "},
        {"count", "1", "6 2 2 0 1 2 "},
        // 3e38 - -3e38 overflows float.
        {"range", "1", "7 0 0 0 0 inf "},
        // A negative scale applies after combining; empty cells stay 0.
        {"last", "-2", "-6 0 0 0 -3 inf "},
        {"first", "-2", "0 -0 0 0 -3 -inf "},
        {"min", "-2", "4 -0 0 0 -3 inf "},
        {"max", "-2", "-10 -0 0 0 -3 -inf "},
        {"mean", "-2", "-3.66667 -0 0 0 -3 -0 "},
        {"count", "-2", "6 2 2 0 1 2 "},
        {"range", "-2", "-14 -0 -0 0 -0 -inf "},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(std::string(m.mode) + " with scale " + m.scale);
        // No --cell or --extent is passed, so no grid note is printed, and err is expected empty
        // without -q.
        const outcome o = convert(list, {"-s", m.scale, "--combine", m.mode});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        // Rows, cols and scale head the map, then the six cells on one line.
        EXPECT_EQ(o.map, "1\n6\n" + std::string(m.scale) + "\n\n" + m.cells + "\n");
    }
}

// Counts stay unscaled at scale 2.5 and print as whole numbers, while --empty 1234567 prints as
// 1.23457e+06, so counts take a different way to text. 1000001 is below 2^24, so a float holds it
// exactly.
TEST_F(GridOptions, CountsAreWholeNumbersPastAMillion) {
    // Built by hand rather than with pointList; every line has seven zero fields, so all points
    // fall in the single cell.
    std::string list = header + "1000001\n";
    for (int i = 0; i < 1000001; ++i) list += "0 0 0 0 0 0 0\n";
    // -q hides the notes, so only the status and the map are checked.
    const outcome o = convert(list, {"-s", "2.5", "-q", "--combine", "count", "--cell", "1"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.map, "1\n1\n2.5\n\n1000001 \n");
}

TEST_F(GridOptions, UpZIsTheSameAsSwappingTheFields) {
    struct point { const char* x; const char* up; const char* second; };
    // Each point gives a horizontal x, an up value and a second horizontal coordinate, placed in
    // either field order below.
    const point points[] = {{"0", "1", "-2"}, {"1", "2", "0.5"},   {"2.5", "3", "1"},
                            {"1", "-7", "1.5"}, {"0.25", "9", "-0.5"}, {"0.75", "4", "1.25"}};
    std::vector<std::string> zUp, yUp;
    for (const point& p : points) {
        zUp.push_back(std::string(p.x) + " " + p.second + " " + p.up);
        yUp.push_back(std::string(p.x) + " " + p.up + " " + p.second);
    }
    // An empty entry runs with the defaults; the others add a cell size, an extent with a cell
    // size, and mean combining.
    const std::vector<std::string> grids[] = {
        {}, {"--cell", "0.5"}, {"--extent", "0,-1,3,2", "--cell", "0.5"}, {"--combine", "mean"}};
    for (const std::vector<std::string>& grid : grids) {
        SCOPED_TRACE(testing::PrintToString(grid));
        std::vector<std::string> arguments = {"-s", "2", "-q"};
        arguments.insert(arguments.end(), grid.begin(), grid.end());
        // The swapped-field list runs first, before --up z is appended, so only the Z-up run
        // carries it.
        const outcome swapped = convert(pointList(yUp), arguments);
        arguments.insert(arguments.end(), {"--up", "z"});
        const outcome asZUp = convert(pointList(zUp), arguments);
        EXPECT_EQ(asZUp.status, 0);
        // Guards against both runs failing alike, which would make two empty maps compare equal.
        EXPECT_NE(asZUp.map, "");
        EXPECT_EQ(asZUp.map, swapped.map);
    }
}

TEST_F(GridOptions, EmptyCellsHoldTheEmptyValueUnscaled) {
    // With cells of 1 these make 2 rows (x 0 to 1) and 3 cols (z 0 to 2); scale 2 turns heights 3
    // and 4 into 6 and 8.
    const std::string list = pointList({"0 3 0", "1 4 2"});
    struct Value { std::vector<std::string> arguments; std::string map; };
    // Names of nan and inf are read in any case and printed in lower case; -3.5 stays -3.5 at
    // scale 2, so empty cells are never scaled, and with count the reached cells hold 1.
    const Value values[] = {
        {{"--empty", "nan"}, "6 nan nan \nnan nan 8 \n"},
        {{"--empty", "NaN"}, "6 nan nan \nnan nan 8 \n"},
        {{"--empty", "inf"}, "6 inf inf \ninf inf 8 \n"},
        {{"--empty", "-INF"}, "6 -inf -inf \n-inf -inf 8 \n"},
        {{"--empty", "-3.5"}, "6 -3.5 -3.5 \n-3.5 -3.5 8 \n"},
        {{"--empty", "1234567"}, "6 1.23457e+06 1.23457e+06 \n1.23457e+06 1.23457e+06 8 \n"},
        {{"--empty", "-1", "--combine", "count"}, "1 -1 -1 \n-1 -1 1 \n"},
        {{"--empty", "nan", "--cell", "1", "-q"}, "6 nan nan \nnan nan 8 \n"},
    };
    for (const Value& v : values) {
        SCOPED_TRACE(testing::PrintToString(v.arguments));
        std::vector<std::string> arguments = {"-s", "2"};
        arguments.insert(arguments.end(), v.arguments.begin(), v.arguments.end());
        const outcome o = convert(list, arguments);
        EXPECT_EQ(o.status, 0);
        // Empty even without -q: only the one row with --cell would print a grid note, and it
        // passes -q.
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.map, "2\n3\n2\n\n" + v.map);
    }
}

// Cells that no point reached are outside the 16-bit range and level 0,
// whatever --empty says.
TEST_F(GridOptions, SixteenBitOutputsLeaveEmptyCellsOut) {
    const outcome o =
        convert(pointList({"0 3 0", "1 4 2"}), {"-s", "2", "--empty", "100", "--raw16", "map.r16"});
    EXPECT_EQ(o.status, 0);
    // The range comes from reached cells only; the empty value of 100 does not widen it.
    EXPECT_EQ(o.err, note("heights 6 to 8 are stored as 0 to 65535"));
    EXPECT_EQ(readFile(folder / "map.r16"), std::string("\0\0\0\0\0\0\0\0\0\0\xff\xff", 12));
}

TEST_F(GridOptions, SkippedPointsAreExplainedInTheWordsOfTheMode) {
    // Y-up reads these as (x, z) = (-1, 0), (0, 0), (0, -1); with --up z the second field is y, so
    // y 1, 2 and 3 are outside the extent's y range of -1 to 1.
    const std::string list = pointList({"-1 1 0", "0 2 0", "0 3 -1"});
    // The lower corner x of -0.5 is the extent's XMIN; the rest of the note depends on the mode.
    const std::string world = "grid 1 rows x 2 cols, cells 1 x 1, lower corner x -0.5, ";
    struct Mode { std::vector<std::string> arguments; std::string err; };
    // Without an extent, points at or below -1 on a horizontal axis are skipped, and the warning
    // names the mode's horizontal axes: x and z, or x and y with --up z. Later lines carry their
    // own program prefix, as note wraps the whole string once.
    const Mode modes[] = {
        {{}, "points.txt: warning: skipped 2 points with x or z at or below -1, which select no "
             "cell"},
        {{"--up", "z"}, "points.txt: warning: skipped 1 point with x or y at or below -1, which "
                        "select no cell"},
        {{"--combine", "max"}, "points.txt: warning: skipped 2 points with x or z at or below "
                               "-1, which select no cell"},
        {{"--extent", "-0.5,-1,0.5,1"},
         world + "z -1, 2 of 2 cells reached (100.0%)\nhmapconv: points.txt: warning: skipped 1 "
                 "point outside the extent"},
        {{"--extent", "-0.5,-1,0.5,1", "--up", "z"},
         world + "y -1, 0 of 2 cells reached (0.0%)\nhmapconv: points.txt: warning: the points "
                 "reached only 0.0% of the cells; a larger --cell makes fewer, or --fill fills "
                 "the rest\nhmapconv: points.txt: warning: skipped 3 points outside the extent"},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(testing::PrintToString(m.arguments));
        std::vector<std::string> arguments = {"-s", "1"};
        arguments.insert(arguments.end(), m.arguments.begin(), m.arguments.end());
        const outcome o = convert(list, arguments);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, note(m.err));
    }
}

TEST_F(GridOptions, QuietDropsTheWorldNoteAndTheWarning) {
    // With --up z the first point is x 0.5, y 1, height 0.5; in cells of 0.5 from 0 that is row 1,
    // col 2 of a 2 x 3 grid, and the second point is outside.
    const std::string list = pointList({"0.5 1 0.5", "9 1 9"});
    const std::vector<std::string> arguments = {"-s", "1", "--extent", "0,0,1,1.5", "--cell",
                                                "0.5", "--up", "z"};
    // Without -q the grid note, the coverage warning for 1 of 6 cells and the skip warning appear
    // in that order.
    EXPECT_EQ(convert(list, arguments).err,
              note("grid 2 rows x 3 cols, cells 0.5 x 0.5, lower corner x 0, y 0, 1 of 6 cells "
                   "reached (16.7%)") +
             fewReached("16.7") +
                  note("points.txt: warning: skipped 1 point outside the extent"));
    std::vector<std::string> quietly = arguments;
    quietly.push_back("-q");
    const outcome quiet = convert(list, quietly);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    // -q changes standard error only; the map is the same either way.
    EXPECT_EQ(quiet.map, "2\n3\n1\n\n0 0 0 \n0 0 0.5 \n");
}

TEST_F(GridOptions, GridsPastTheLimitsSuggestALargerCell) {
    // Checked case by case: x 0 to 2000 in cells of 0.001 needs 2000001 rows; 100000 x 100000
    // keeps each axis under its limit but exceeds the cell total; 32768 x 32769 is 1073774592,
    // just past 32768 x 32768.
    const std::string limits =
        ", more than the limit of 1048576 rows, 1048576 cols and 1073741824 cells; a larger "
        "--cell makes fewer\n";
    struct Limit { std::vector<std::string> arguments; std::string message; };
    const Limit cases[] = {
        {{"--cell", "0.001"},
         "points.txt: the points need a grid of 2000001 rows and 1 cols of cells 0.001 x 0.001"},
        {{"--cell", "0.001,1000"},
         "points.txt: the points need a grid of 2000001 rows and 1 cols of cells 0.001 x 1000"},
        {{"--extent", "0,0,100000,100000"},
         "points.txt: the extent needs a grid of 100000 rows and 100000 cols of cells 1 x 1"},
        {{"--extent", "0,0,2048,2048.0625", "--cell", "0.0625"},
         "points.txt: the extent needs a grid of 32768 rows and 32769 cols of cells 0.0625 x "
         "0.0625"},
    };
    // Written once before the loop and read after every case: a refused grid must leave the
    // existing map as it was.
    writeFile(folder / "map.txt", "an earlier map\n");
    for (const Limit& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> arguments = {"-i", "points.txt", "-o", "map.txt", "-s", "1"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // Two points 2000 apart on x and at the same z, so the row count grows with the cell size
        // while the cols stay 1.
        writeFile(folder / "points.txt", pointList({"0 1 0", "2000 1 0"}));
        const result r = run("", arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "hmapconv: " + c.message + limits);
        EXPECT_EQ(readFile(folder / "map.txt"), "an earlier map\n");
    }
}

TEST_F(GridOptions, BadValuesAreUsageErrors) {
    struct Bad { std::vector<std::string> arguments; std::string message; };
    // Usage errors exit with 2, unlike the status 1 of grids past the limits; 1 / 0.3 prints in
    // full as 3.3333333333333335, so the reason for the refusal is visible.
    const Bad cases[] = {
        {{"--cell", "0"}, "--cell needs sizes greater than 0, not '0'"},
        {{"--cell", "-1"}, "--cell needs sizes greater than 0, not '-1'"},
        {{"--cell", "1,-0.5"}, "--cell needs sizes greater than 0, not '1,-0.5'"},
        {{"--cell", "1,2,3"}, "--cell needs SIZE or SX,SZ, finite numbers, not '1,2,3'"},
        {{"--cell", "abc"}, "--cell needs SIZE or SX,SZ, finite numbers, not 'abc'"},
        {{"--cell", "inf"}, "--cell needs SIZE or SX,SZ, finite numbers, not 'inf'"},
        {{"--cell", "1,"}, "--cell needs SIZE or SX,SZ, finite numbers, not '1,'"},
        {{"--cell", "1e400"}, "--cell needs SIZE or SX,SZ, finite numbers, not '1e400'"},
        {{"--extent", "1,2,3"},
         "--extent needs XMIN,ZMIN,XMAX,ZMAX, four finite numbers, not '1,2,3'"},
        {{"--extent", "0,0,nan,1"},
         "--extent needs XMIN,ZMIN,XMAX,ZMAX, four finite numbers, not '0,0,nan,1'"},
        {{"--extent", "0,0,0,5"},
         "--extent needs XMAX above XMIN and ZMAX above ZMIN, not '0,0,0,5'"},
        {{"--extent", "0,5,1,4"},
         "--extent needs XMAX above XMIN and ZMAX above ZMIN, not '0,5,1,4'"},
        {{"--extent", "0,0,1,1", "--cell", "0.3"},
         "--extent must be a whole number of cells along each axis; with cells of 0.3 x 0.3 it "
         "is 3.3333333333333335 x 3.3333333333333335"},
        {{"--cell", "0.5,0.3", "--extent", "0,0,1,1"},
         "--extent must be a whole number of cells along each axis; with cells of 0.5 x 0.3 it "
         "is 2 x 3.3333333333333335"},
        {{"--up", "x"}, "--up needs y or z, not 'x'"},
        {{"--up", "Z"}, "--up needs y or z, not 'Z'"},
        {{"--combine", "median"},
         "--combine needs last, first, min, max, mean, count or range, not 'median'"},
        {{"--empty", "abc"},
         "--empty needs a number in the single-precision range, nan, inf or -inf, not 'abc'"},
        {{"--empty", "1e39"},
         "--empty needs a number in the single-precision range, nan, inf or -inf, not '1e39'"},
        {{"--empty"}, "option '--empty' needs a value"},
    };
    // Written once; no case may create map.txt, so the check after each run covers all the cases
    // before it.
    writeFile(folder / "points.txt", pointList({"0 1 0"}));
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> arguments = {"-i", "points.txt", "-o", "map.txt", "-s", "1"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const result r = run("", arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "hmapconv: " + c.message +
                             "\nusage: hmapconv [-i FILE] [-o FILE] [-s VALUE] [OPTION]...\n"
                             "Try 'hmapconv --help' for more.\n");
        EXPECT_FALSE(fs::exists(folder / "map.txt"));
    }
}

// A list of three parts of the reader, with many points to a cell in an
// order that every mode but max and count can see; on a lattice, and in an
// extent that leaves points out, whose cells the reader's threads find.
TEST_F(GridOptions, SameMapForEveryThreadCount) {
    // The second field spans -10 to 10.02 and the fourth -9.99 to 9.99; at cells of 0.5 these give
    // the 41 rows and 40 cols expected, and the extent gives 13 / 0.5 = 26 and 9.5 / 0.5 = 19.
    std::string list = header + "70000\n";
    for (std::int64_t i = 0; i < 70000; ++i) {
        list += std::to_string(i) + " " + std::to_string(i * 7919 % 2003 - 1000) + "e-2 " +
                std::to_string(i * 104729 % 4001 - 2000) + "e-3 " +
                std::to_string(i * 6007 % 1999 - 999) + "e-2 0 0 0\n";
    }
    // Keeps the list above 2 MiB, so a smaller point count cannot quietly shrink it below that
    // size.
    ASSERT_GT(list.size(), std::size_t{2} << 20);
    writeFile(folder / "points.txt", list);
    struct Grid { std::vector<std::string> options; std::string size; };
    const Grid grids[] = {{{}, "41\n40\n"}, {{"--extent", "-6,-4.5,7,5"}, "26\n19\n"}};
    for (const Grid& grid : grids) {
        for (const char* mode : {"last", "first", "min", "max", "mean", "count", "range"}) {
            // The one-thread map is the reference for the other thread counts.
            std::string maps[3];
            for (int threads = 1; threads <= 3; ++threads) {
                SCOPED_TRACE(std::string(mode) + ", " + grid.size + ", " +
                             std::to_string(threads) + " threads");
                const std::string map = "map" + std::to_string(threads) + ".txt";
                // A negative scale makes min and max swap after scaling, so a thread order that
                // changed combining would show.
                std::vector<std::string> arguments = {
                    "-i", "points.txt", "-o", map, "-s", "-1.5", "-q", "--cell", "0.5",
                    "--combine", mode, "--threads", std::to_string(threads)};
                arguments.insert(arguments.end(), grid.options.begin(), grid.options.end());
                const result r = run("", arguments);
                EXPECT_EQ(r.status, 0);
                maps[threads - 1] = readFile(folder / map);
                // Checks the rows and cols too, so thread counts that agree on a wrong grid still
                // fail.
                EXPECT_EQ(maps[threads - 1].substr(0, grid.size.size()), grid.size);
                // EXPECT_TRUE avoids printing two multi-megabyte maps when they differ.
                EXPECT_TRUE(maps[threads - 1] == maps[0]);
            }
        }
    }
}

}  // namespace
