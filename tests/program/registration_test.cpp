// Cells centred on nodes (--registration node) and grids sized by their
// number of cells (--size), through the built program.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/program.h"

namespace {

// The warning of a run whose points reached under half of the grid.
std::string fewReached(const char* percent) {
    // The percent comes in as text, such as "11.1" for 1 of 9 cells, so it matches the one-decimal
    // figure the grid note prints beside it.
    return programNote(std::string("points.txt: warning: the points reached only ") + percent +
                       "% of the cells; a larger --cell makes fewer, or --fill fills the rest");
}

// Every usage error ends with these two lines after its message; the leading newline closes the
// message's own line, so a whole standard error can be compared as one string.
const std::string usageLines =
    "\nusage: hmapconv [-i FILE] [-o FILE] [-s VALUE] [OPTION]...\n"
    "Try 'hmapconv --help' for more.\n";
constexpr auto pointList = pointListOf;
constexpr auto note = programNote;

class Registration : public ProgramTest {
protected:
    // The list is the content of points.txt, the arguments follow the fixed ones, and the map and
    // err are the whole expected map.txt and standard error; err is empty for runs given -q.
    struct Case {
        const char* name;
        std::string list;
        std::vector<std::string> arguments;
        std::string map;
        std::string err;
    };

    // Converts c.list (as points.txt, to map.txt) and checks the map and
    // the notes.
    void check(const Case& c) {
        SCOPED_TRACE(c.name);
        writeFile(folder / "points.txt", c.list);
        // Removing the map first means the map read afterwards can only be this case's.
        fs::remove(folder / "map.txt");
        // -s gives the scaling constant on the command line, so no prompt waits on the empty
        // standard input that run is given.
        std::vector<std::string> arguments = {"-i", "points.txt", "-o", "map.txt", "-s", "1"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const result r = run("", arguments);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(readFile(folder / "map.txt"), c.map);
        EXPECT_EQ(r.err, c.err);
    }
};

// A mesh exported with a vertex on every cell boundary: 513 x 513 vertices
// 1.953125 apart from -500 to 500, printed with six digits as exporters do.
// Every node is reached, each by its own vertex.
TEST_F(Registration, MeshVerticesOnCellBoundariesReachEveryNode) {
    // 513 vertices span 512 gaps: 1000 / 512 = 1.953125, so the last vertex is exactly 500.
    constexpr int side = 513;
    // The map begins with rows, columns and scale; then row i lists heights for j = 0..512, each
    // followed by a space. Rows therefore follow the first coordinate and columns the second.
    std::string mesh, expected = "513\n513\n1\n\n";
    char line[100];
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            // %.6g rounds most coordinates, for example -500 + 1.953125 = -498.046875 printed as
            // -498.047, so each vertex sits slightly off its node and must still land on its own
            // one. The height i*1000+j is distinct per vertex, so any node that took a neighbour's
            // vertex shows a wrong number.
            std::snprintf(line, sizeof line, "%.6g %.6g %d\n", -500 + i * 1.953125,
                          -500 + j * 1.953125, i * 1000 + j);
            mesh += line;
            expected += std::to_string(i * 1000 + j) + " ";
        }
        expected += "\n";
    }
    writeFile(folder / "mesh.xyz", mesh);
    // --empty nan would mark unreached cells in map.txt; the ASCII grid cannot hold nan, so its
    // note names -9999 even though every cell is reached.
    const std::vector<std::string> base = {"-i", "mesh.xyz", "--format", "xyz", "-s", "1",
                                           "--empty", "nan", "--registration", "node"};
    struct Grid { std::vector<std::string> options; };
    // Both grids must give the same nodes: explicit spacing and extent, or --size 513, where the
    // spacing follows from the points' bounds as (500 - -500) / (513 - 1) = 1.953125.
    const Grid grids[] = {{{"--cell", "1.953125", "--extent", "-500,-500,500,500"}},
                          {{"--size", "513"}}};
    for (const Grid& grid : grids) {
        SCOPED_TRACE(testing::PrintToString(grid.options));
        std::vector<std::string> arguments = base;
        arguments.insert(arguments.end(), grid.options.begin(), grid.options.end());
        arguments.insert(arguments.end(), {"-o", "map.txt", "--asc", "map.asc"});
        const result r = run("", arguments);
        EXPECT_EQ(r.status, 0);
        // 263169 is 513 x 513.
        EXPECT_EQ(r.err, note("grid 513 rows x 513 cols, nodes 1.953125 x 1.953125 apart, first "
                              "node x -500, y -500, 263169 of 263169 cells reached (100.0%)") +
                             note("map.asc: cells that no point reached hold -9999, as its "
                                  "no-data value must be a finite number, not nan"));
        // EXPECT_TRUE keeps a failure from printing both maps of 263169 numbers.
        EXPECT_TRUE(readFile(folder / "map.txt") == expected);
        // Node registration gives centre coordinates rather than corners. The first values, 512
        // and 1512, are heights of i 0, j 512 and i 1, j 512: the grid's first row is the highest
        // second coordinate, running along the first.
        const std::string ascHead =
            "ncols 513\nnrows 513\nxllcenter -500\nyllcenter -500\ncellsize 1.953125\n"
            "NODATA_value -9999\n512 1512 ";
        EXPECT_EQ(readFile(folder / "map.asc").substr(0, ascHead.size()), ascHead);
    }
}

TEST_F(Registration, NodesTakeTheNearestPointsHalvesGoingUp) {
    // Fields are x, height and z. With nodes 0.5 apart at 0, 0.5 and 1, x 0.25 lies halfway and
    // goes up to 0.5, sharing it with 0.74, while 0.75 goes up to 1; with cells from -0.5, 0.25
    // has a cell to itself and 0.74 shares the last with 0.75.
    const std::string lattice = pointList({"-0.25 1 0", "0.25 2 0.2", "0.74 3 0.1", "0.75 4 0"});
    const std::string nodeNote = note("grid 3 rows x 1 cols, nodes 0.5 x 0.5 apart, first node x "
                                      "0, z 0, 3 of 3 cells reached (100.0%)");
    const std::string cellNote =
        note("grid 3 rows x 1 cols, cells 0.5 x 0.5, lower corner x -0.5, z 0, 3 of 3 cells "
             "reached (100.0%)");
    // The gridline and pixel cases expect exactly what node and cell give.
    const Case cases[] = {
        {"node", lattice, {"--registration", "node", "--cell", "0.5"}, "3\n1\n1\n\n1 \n3 \n4 \n",
         nodeNote},
        {"gridline", lattice, {"--cell", "0.5", "--registration", "gridline"},
         "3\n1\n1\n\n1 \n3 \n4 \n", nodeNote},
        {"cell", lattice, {"--registration", "cell", "--cell", "0.5"}, "3\n1\n1\n\n1 \n2 \n4 \n",
         cellNote},
        {"pixel", lattice, {"--registration", "pixel", "--cell", "0.5"}, "3\n1\n1\n\n1 \n2 \n4 \n",
         cellNote},
        // Nodes 0, 1 and 2 along each axis: half a cell outside is kept, and
        // only the points beyond count as outside.
        {"extent",
         pointList({"-0.5 1 0", "-0.51 2 0", "2.49 3 1.5", "2.5 4 0", "1 5 2.49", "0 6 -0.6"}),
         {"--registration", "node", "--extent", "0,0,2,2", "-q"},
         "3\n3\n1\n\n1 0 0 \n0 0 5 \n0 0 3 \n", ""},
        {"extent, notes", pointList({"-0.5 1 7", "-0.51 0 2", "2.5 0 4", "1 2.5 5"}),
         {"--registration", "node", "--extent", "0,0,2,2", "--cell", "1", "--up", "z"},
         "3\n3\n1\n\n0 7 0 \n0 0 0 \n0 0 0 \n",
         note("grid 3 rows x 3 cols, nodes 1 x 1 apart, first node x 0, y 0, 1 of 9 cells reached "
              "(11.1%)") +
             fewReached("11.1") +
             note("points.txt: warning: skipped 3 points outside the extent")},
    };
    for (const Case& c : cases) check(c);
}

// The cells' size follows from the extent, or from the bounds of the points
// that have a height; the highest point is in the last cell.
TEST_F(Registration, SizeGivesTheNumberOfCells) {
    // Fields are x, height and z; the -9999 point has no height only where --skip-height names it.
    const std::string list =
        pointList({"1 5 10", "3 6 12", "-50 -9999 -50", "2.5 7 11.2", "2 8 11"});
    const Case cases[] = {
        {"extent", list, {"--size", "4", "--extent", "0,10,4,12", "-q"},
         "4\n4\n1\n\n0 0 0 0 \n5 0 0 0 \n0 0 8 0 \n0 0 0 0 \n", ""},
        {"extent, two sizes", list, {"--size", "2,4", "--extent", "0,10,4,12"},
         "2\n4\n1\n\n5 0 0 0 \n0 0 8 0 \n",
         note("grid 2 rows x 4 cols, cells 2 x 0.5, lower corner x 0, z 10, 2 of 8 cells reached "
              "(25.0%)") +
             fewReached("25.0") +
             note("points.txt: warning: skipped 2 points outside the extent")},
        {"extent, nodes", list, {"--size", "3,2", "--extent", "1,10,3,12", "--registration", "node"},
         "3\n2\n1\n\n5 0 \n0 8 \n0 7 \n",
         note("grid 3 rows x 2 cols, nodes 1 x 2 apart, first node x 1, z 10, 3 of 6 cells reached "
              "(50.0%)") +
             note("points.txt: warning: skipped 1 point outside the extent")},
        {"bounds", list, {"--size", "2", "--skip-height", "-9999"}, "2\n2\n1\n\n5 0 \n0 8 \n",
         note("grid 2 rows x 2 cols, cells 1 x 1, lower corner x 1, z 10, 2 of 4 cells reached "
              "(50.0%)") +
             note("points.txt: warning: skipped 1 point without a height (nan or -9999)")},
        {"bounds, nodes", list, {"--size", "3", "--skip-height", "-9999", "--registration", "node",
                                 "-q"},
         "3\n3\n1\n\n5 0 0 \n0 8 0 \n0 7 6 \n", ""},
    };
    for (const Case& c : cases) check(c);
}

// Standard input redirected from a file is read twice from where it
// started, not from the file's start.
TEST_F(Registration, SizeReadsStandardInputTwiceFromWhereItStarted) {
    // The shell's read consumes the first line before exec, so the program's input starts at 1 10
    // 5. Reading again from the file's start would let the 500 500 point widen the bounds beyond x
    // 1..3, y 10..12.
    writeFile(folder / "points.xyz", "500 500 9\n1 10 5\n3 12 6\n");
    const std::string command = "cd '" + folder.string() + "' && (read skipped; exec '" +
                                HMAPCONV_PATH +
                                "' -i - -o map.txt -s 1 --format xyz --size 2) "
                                "<points.xyz 2>err.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(readFile(folder / "map.txt"), "2\n2\n1\n\n5 0 \n0 6 \n");
    EXPECT_EQ(readFile(folder / "err.txt"),
              note("grid 2 rows x 2 cols, cells 1 x 1, lower corner x 1, y 10, 2 of 4 cells "
                   "reached (50.0%)"));
}

TEST_F(Registration, PointsWithoutWidthNameExtent) {
    struct Case { std::string list; std::vector<std::string> arguments; std::string message; };
    // Each list leaves no area: equal x, a single z once the heightless point is skipped, equal y
    // with --up z, or no point at all.
    const Case cases[] = {
        {pointList({"1 5 10", "1 6 12"}), {},
         "points.txt: the points span no width along x; --extent gives the grid an area"},
        {pointList({"1 5 10", "2 6 10", "7 -9999 11"}), {"--skip-height", "-9999"},
         "points.txt: the points span no width along z; --extent gives the grid an area"},
        {pointList({"1 10 5", "2 10 6"}), {"--up", "z", "--registration", "node"},
         "points.txt: the points span no width along y; --extent gives the grid an area"},
        {pointList({}), {},
         "points.txt: no point has a height to find the bounds of; --extent gives the grid an "
         "area"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        writeFile(folder / "points.txt", c.list);
        std::vector<std::string> arguments = {"-i", "points.txt", "-o", "map.txt", "-s", "1",
                                              "--size", "4"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const result r = run("", arguments);
        // A fault found after reading ends with status 1, without the usage lines of the status-2
        // errors below.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, note(c.message));
        EXPECT_FALSE(fs::exists(folder / "map.txt"));
    }
}

TEST_F(Registration, BadCombinationsAreUsageErrors) {
    // The name of the input, quoted in parentheses, is appended after the trailing space.
    const std::string pipe =
        "--size needs --extent when the points come from a pipe, a FIFO or a device, not a "
        "regular file ";
    struct Bad { std::vector<std::string> arguments; std::string message; };
    const Bad cases[] = {
        {{"--registration", "node"}, "--registration node needs --cell, --extent or --size"},
        {{"--registration", "nodes", "--cell", "1"},
         "--registration needs cell, node, pixel or gridline, not 'nodes'"},
        {{"--registration", "Node"}, "--registration needs cell, node, pixel or gridline, not 'Node'"},
        {{"--size", "4", "--cell", "1"}, "--size and --cell both set the cells' size; give one"},
        {{"--size", "0"}, "--size needs N or NX,NZ, whole numbers above 0, not '0'"},
        {{"--size", "4,0"}, "--size needs N or NX,NZ, whole numbers above 0, not '4,0'"},
        {{"--size", "2.5"}, "--size needs N or NX,NZ, whole numbers above 0, not '2.5'"},
        {{"--size", "1,2,3"}, "--size needs N or NX,NZ, whole numbers above 0, not '1,2,3'"},
        {{"--size", "1", "--registration", "node"},
         "--size needs at least 2 nodes along each axis with --registration node"},
        {{"--registration", "gridline", "--size", "5,1", "--extent", "0,0,1,1"},
         "--size needs at least 2 nodes along each axis with --registration node"},
        {{"--registration", "node", "--cell", "0.3", "--extent", "0,0,1,1"},
         "--extent must be a whole number of cells along each axis; with cells of 0.3 x 0.3 it "
         "is 3.3333333333333335 x 3.3333333333333335"},
        {{"-i", "-", "--size", "4"}, pipe + "('<stdin>')"},
        {{"-i", "fifo", "--size", "4"}, pipe + "('fifo')"},
    };
    writeFile(folder / "points.txt", pointList({"0 1 0"}));
    // Nothing writes to this FIFO, so the run must refuse it from what kind of file it is.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> arguments = {"-i", "points.txt", "-o", "map.txt", "-s", "1"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const result r = run("", arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "hmapconv: " + c.message + usageLines);
        EXPECT_FALSE(fs::exists(folder / "map.txt"));
    }
    // With an extent the list may come from a pipe.
    const result piped = run(pointList({"0.5 3 0.5"}), {"-i", "-", "-o", "map.txt", "-s", "1", "-q",
                                                        "--size", "2", "--extent", "0,0,1,1"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(readFile(folder / "map.txt"), "2\n2\n1\n\n0 0 \n0 3 \n");
}

}  // namespace
