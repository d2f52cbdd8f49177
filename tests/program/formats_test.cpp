// The plain XYZ and CSV point lists: the same points in every layout give
// the same height map, and faults are named with their line.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/program.h"

namespace {

using Formats = ProgramTest;

// Five points, x y height; the last two share a cell and the later wins.
const std::string pointsZUp =
    "Export of five survey points; fields: index x y z nx ny nz\n5\n"
    "1 0.5 0.25 10.5 0 0 0\n2 1.5 0.75 -2 0 0 0\n3 2.25 3.5 7 0 0 0\n"
    "4 0.75 2.5 1e3 0 0 0\n5 0.25 2.75 4.125 0 0 0\n";

const std::string expectedMap = "3\n4\n2\n\n21 0 8.25 0 \n-4 0 0 0 \n0 0 0 14 \n";

TEST_F(Formats, EveryLayoutOfTheSamePointsGivesTheSameHeightMap) {
    struct Case { const char* name; std::string text; std::vector<std::string> options; };
    const Case cases[] = {
        {"points, Z-up", pointsZUp, {"--up", "z"}},
        {"xyz, blanks", "0.5 0.25 10.5\n1.5 0.75 -2\n2.25 3.5 7\n0.75 2.5 1e3\n0.25 2.75 4.125\n",
         {"--format", "xyz"}},
        {"xyz, commas, CRLF, tabs, comments, extra fields, a header",
         "Easting,Northing,Height,Code\r\n# exported\r\n0.5, 0.25 ,10.5,ground\r\n"
         "1.5\t0.75\t-2\r\n\r\n2.25,3.5,7,1,2,3\r\n 0.75 2.5 1e3\r\n0.25,2.75,4.125",
         {"--format", "xyz"}},
        {"csv, usual names in another order",
         "\"id\",\"Z\",\"X\",\"Y\"\n1,10.5,0.5,0.25\n2,-2,1.5,0.75\n3,7,2.25,3.5\n"
         "4,1e3,0.75,2.5\n5,4.125,0.25,2.75\n",
         {"--format", "csv"}},
        {"csv, semicolons and decimal commas",
         "easting;northing;elevation\r\n0,5;0,25;10,5\r\n1,5;0,75;-2\r\n2,25;3,5;7\r\n"
         "0,75;2,5;1e3\r\n0,25;2,75;4,125\r\n",
         {"--format", "csv"}},
        {"csv, --columns by name",
         "a,B,c,d\nq,0.5,10.5,0.25\nq,1.5,-2,0.75\nq,2.25,7,3.5\nq,0.75,1e3,2.5\nq,0.25,4.125,2.75\n",
         {"--format", "csv", "--columns", "b,D,C"}},
        {"csv, --columns by number",
         "a,b,c,d\nq,0.5,10.5,0.25\nq,1.5,-2,0.75\nq,2.25,7,3.5\nq,0.75,1e3,2.5\nq,0.25,4.125,2.75\n",
         {"--format", "csv", "--columns", "2,4,3"}},
    };
    for (const Case& c : cases) {
        for (const char* threads : {"1", "2", "3"}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + threads);
            writeFile(folder / "list.txt", c.text);
            std::vector<std::string> arguments = {"-i", "list.txt", "-s", "2", "-q",
                                                  "--threads", threads};
            arguments.insert(arguments.end(), c.options.begin(), c.options.end());
            const result r = run("", arguments);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(readFile(folder / "hmap.txt"), expectedMap);
        }
    }
}

TEST_F(Formats, HeaderLinesAreCountedAndHolesSkipped) {
    writeFile(folder / "list.xyz",
              "Survey 12\nx y z\n\n# from the field book\n0 0 5\n1 1 NaN\n1 0 -9999\n0 1 6\n");
    const result r = run("", {"-i", "list.xyz", "--format", "xyz", "-s", "1", "--skip-height",
                              "-9999"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "hmapconv: list.xyz: skipped 2 header lines\n"
              "hmapconv: grid 2 rows x 2 cols, cells 1 x 1, lower corner x 0, y 0, 2 of 4 cells "
              "reached (50.0%)\n"
              "hmapconv: list.xyz: warning: skipped 2 points without a height (nan or -9999)\n");
    EXPECT_EQ(readFile(folder / "hmap.txt"), "2\n2\n1\n\n5 6 \n0 0 \n");
    EXPECT_EQ(run("", {"-i", "list.xyz", "--format", "xyz", "-s", "1", "-q", "-o", "q.txt"}).err,
              "");
}

// Every fault stops the run with the file and line, and leaves an earlier
// height map alone.
TEST_F(Formats, FaultsNameTheirLine) {
    struct Case { const char* format; std::string text; std::vector<std::string> extra; std::string message; };
    const Case cases[] = {
        {"xyz", "x y z\n0 0 1\n1 2\n", {}, "list:3: expected x, y and z, found 2 fields"},
        {"xyz", "0 0 1\n1,,2\n", {}, "list:2: field 2 is empty"},
        {"xyz", "0 0 1\n1 2 3 ground,\n", {}, "list:2: field 5 is empty"},
        {"xyz", "0 0 1\nheight 1 2\n", {}, "list:2: expected a number, found 'height'"},
        {"xyz", "0 0 1\n0 0 1e39\n", {}, "list:2: number '1e39' is beyond the single-precision range"},
        {"xyz", "x y z\n\n# nothing\n", {}, "list: the file holds no point"},
        {"csv", "x,y,z\n1,2,3\n4,,6\n", {}, "list:3: field 2 is empty"},
        {"csv", "x,y,z\n1,2,3\n4,5\n", {}, "list:3: expected 3 columns, found 2"},
        {"csv", "x,y,z\n", {}, "list: the file holds no point"},
        {"csv", "x,y,z\n1,2,3\n", {"--columns", "x,y,height"},
         "list:1: --columns names 'height', which the header does not have"},
        {"csv", "x,y,z\n1,2,3\n", {"--columns", "1,2,4"},
         "list:1: --columns asks for column 4, and the header has 3"},
    };
    for (const Case& c : cases) {
        for (const char* threads : {"1", "2"}) {
            SCOPED_TRACE(c.message + std::string(", threads ") + threads);
            writeFile(folder / "hmap.txt", "an earlier height map\n");
            writeFile(folder / "list", c.text);
            std::vector<std::string> arguments = {"-i", "list", "--format", c.format, "-s", "1",
                                                  "--threads", threads};
            arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
            const result r = run("", arguments);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "hmapconv: " + c.message + "\n");
            EXPECT_EQ(readFile(folder / "hmap.txt"), "an earlier height map\n");
        }
    }
}

TEST_F(Formats, OptionsThatDoNotFitTheFormatAreUsageErrors) {
    writeFile(folder / "list", "0 0 1\n");
    struct Case { std::vector<std::string> arguments; std::string message; };
    const Case cases[] = {
        {{"--format", "las"}, "--format needs points, xyz or csv, not 'las'"},
        {{"--format", "xyz", "--up", "z"},
         "--up is for the points format; in xyz and csv the height is the third value"},
        {{"--format", "xyz", "--columns", "x,y,z"}, "--columns is for --format csv"},
        {{"--format", "csv", "--decimal-comma"},
         "--decimal-comma is for --format xyz; csv takes decimal commas with semicolons"},
        {{"--decimal-comma"},
         "--decimal-comma is for --format xyz; csv takes decimal commas with semicolons"},
        {{"--format", "csv", "--columns", "x,y"},
         "--columns needs X,Y,H: three column names or numbers, not 'x,y'"},
        {{"--format", "xyz", "--skip-height", "none"},
         "--skip-height needs a number in the single-precision range, not 'none'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> arguments = {"-i", "list", "-s", "1"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const result r = run("", arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "hmapconv: " + c.message);
        EXPECT_FALSE(fs::exists(folder / "hmap.txt"));
    }
}

// Points cross every part boundary of the parallel reader: the same bytes
// with one thread and with three, in world mode too.
TEST_F(Formats, ThreadCountsGiveTheSameBytes) {
    std::string text = "x y z\n";
    for (int i = 0; i < 100000; ++i) {
        text += std::to_string(i % 997) + "." + std::to_string(i % 13) + " " +
                std::to_string((i * 7) % 613) + ".5 " + std::to_string(i % 101) + ".25\n";
    }
    writeFile(folder / "big.xyz", text);
    for (const char* cell : {"", "0.5"}) {
        std::string first;
        for (const char* threads : {"1", "2", "3"}) {
            SCOPED_TRACE(std::string("--cell '") + cell + "', threads " + threads);
            std::vector<std::string> arguments = {"-i", "big.xyz", "--format", "xyz", "-s", "1",
                                                  "-q", "--threads", threads, "--combine", "mean"};
            if (*cell != '\0') arguments.insert(arguments.end(), {"--cell", cell});
            ASSERT_EQ(run("", arguments).status, 0);
            const std::string map = readFile(folder / "hmap.txt");
            if (first.empty()) first = map;
            EXPECT_EQ(map, first);
        }
    }
}

}  // namespace
