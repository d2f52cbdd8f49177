// The plain XYZ and CSV point lists: the same points in every layout give
// the same height map, and faults are named with their line.

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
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

// Each layout runs with one, two and three threads and must give expectedMap with nothing on
// stderr, since -q is passed.
TEST_F(Formats, EveryLayoutOfTheSamePointsGivesTheSameHeightMap) {
    struct Case { const char* name; std::string text; std::vector<std::string> options; };
    // --columns by name matches the header without regard to case (b, D and C pick B, d and c), by
    // number counts from 1, and both give x, y and the height in that order; the other CSV cases
    // rely on header names and separators alone, including quoted fields that hold commas, tabs
    // and doubled quotes.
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
        {"csv, a German total station's export",
         "Punkt;Rechtswert;Hochwert;H\xC3\xB6he;Code\r\n1;0,5;0,25;10,5;GR\r\n2;1,5;0,75;-2;GR\r\n"
         "3;2,25;3,5;7;BA\r\n4;0,75;2,5;1e3;BA\r\n5;0,25;2,75;4,125;GR\r\n",
         {"--format", "csv"}},
        {"csv, an id column and elev",
         "id,x,y,elev\n1,0.5,0.25,10.5\n2,1.5,0.75,-2\n3,2.25,3.5,7\n4,0.75,2.5,1e3\n"
         "5,0.25,2.75,4.125\n",
         {"--format", "csv"}},
        {"csv, a spreadsheet's quotes around every field, northing first",
         "\"Northing\",\"Easting\",\"Elevation\"\n\"0.25\",\"0.5\",\"10.5\"\n\"0.75\",\"1.5\",\"-2\"\n"
         "\"3.5\",\"2.25\",\"7\"\n\"2.5\",\"0.75\",\"1e3\"\n\"2.75\",\"0.25\",\"4.125\"\n",
         {"--format", "csv"}},
        {"csv, separators and quotes inside quotes",
         "code,x,y,z\n\"a,7,8,9,b\",0.5,0.25,10.5\n\"\"\"q\"\", 1\" ,1.5,0.75, \"-2\" \n"
         "\",\",2.25,3.5,7\nq,0.75,2.5,1e3\n\"x\ty\",0.25,2.75,4.125\n",
         {"--format", "csv"}},
        {"csv, tabs and decimal commas, units in the names",
         "E (m)\tN (m)\tZ [m]\tnote, long\n0,5\t0,25\t10,5\ta, b\n1,5\t0,75\t-2\t\n"
         "2,25\t3,5\t\"7\"\t\n0,75\t2,5\t1e3\t\n0,25\t2,75\t4,125\t\n",
         {"--format", "csv"}},
    };
    for (const Case& c : cases) {
        for (const char* threads : {"1", "2", "3"}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + threads);
            // Every case and thread count shares list.txt, so it is written again before each run.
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
    // The two text lines before the first number count as header lines, while the blank line and
    // the # line are passed over uncounted. NaN and the --skip-height value -9999 drop two points,
    // yet those points at x 1 still give the grid its second row, which stays 0.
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
    // Even with the NaN point skipped, -q leaves stderr empty; -o q.txt keeps the first run's
    // hmap.txt.
    EXPECT_EQ(run("", {"-i", "list.xyz", "--format", "xyz", "-s", "1", "-q", "-o", "q.txt"}).err,
              "");
}

// Every CSV run says which columns it read, unless told to be quiet; of two
// --columns the last counts.
TEST_F(Formats, CsvRunsNoteTheColumnsTheyRead) {
    // Semicolons separate the fields and 2,5 uses a decimal comma; with no --columns the header
    // names choose columns 2, 3 and 4.
    writeFile(folder / "list.csv", "Punkt;Rechtswert;Hochwert;H\xC3\xB6he [m]\n1;0;0;2,5\n");
    struct Case { std::vector<std::string> extra; std::string note; };
    const Case cases[] = {
        {{}, "list.csv: x, y and the height from columns 2 (Rechtswert), 3 (Hochwert) and 4 "
             "(H\xC3\xB6he [m])"},
        {{"--columns", "1,2,3", "--columns", "4,3,2"},
         "list.csv: x, y and the height from columns 4 (H\xC3\xB6he [m]), 3 (Hochwert) and 2 "
         "(Rechtswert)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        std::vector<std::string> arguments = {"-i", "list.csv", "--format", "csv", "-s", "1"};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const result r = run("", arguments);
        EXPECT_EQ(r.status, 0);
        // Only the first stderr line is compared, and it must be the column note.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), programNote(c.note));
        // The same arguments with -q print nothing at all.
        arguments.push_back("-q");
        EXPECT_EQ(run("", arguments).err, "");
    }
}

// Every fault stops the run with the file and line, and leaves an earlier
// height map alone.
TEST_F(Formats, FaultsNameTheirLine) {
    struct Case { const char* format; std::string text; std::vector<std::string> extra; std::string message; };
    // A trailing comma still makes an empty field past the third, 1e39 exceeds the largest float
    // of about 3.4e38, and in a comma list a quoted '1,5' stays one field that does not read as a
    // number.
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
        {"csv", "E,N,H\n1,2,3\n", {"--columns", "E,1,H"},
         "list:1: --columns 'E' and '1' are both column 1; x, y and the height need three "
         "different columns"},
        {"csv", "Punkt;RW;HW;H\xC3\xB6he;Code\n1;2;3;4;A\n", {},
         "list:1: the header names no column for x or y (1: Punkt, 2: RW, 3: HW, 4: H\xC3\xB6he, "
         "5: Code); say which to read with --columns, such as --columns 1,2,H\xC3\xB6he"},
        {"csv", "x y z\n1 2 3\n", {},
         "list:1: the header names no column for x, y or the height (1: x y z); a CSV list "
         "needs three columns; for x y z lines, use --format xyz"},
        {"csv", "x,y,z\n1,2,3\n4,\"5,6\n7,8,9\n", {}, "list:3: a line end inside quotes"},
        {"csv", "x,y,z\n1,2,3,12\" pipe\n", {}, "list:2: a line end inside quotes"},
        {"csv", "x,y,z\n1,2,\"3\"4\n", {}, "list:2: field 3 goes on after its closing quote"},
        {"csv", "x,y,z\n\"1,5\",2,3\n", {}, "list:2: expected a number, found '1,5'"},
    };
    // Each case runs with one and two threads, and both must report the same line and message.
    for (const Case& c : cases) {
        for (const char* threads : {"1", "2"}) {
            SCOPED_TRACE(c.message + std::string(", threads ") + threads);
            // Rewritten before every run, so each check compares against this text and not a map
            // an earlier case might have left.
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

// Without --format the input's name picks the format, and says so; any
// other name keeps the points layout, and --format always wins.
TEST_F(Formats, TheFormatComesFromTheInputsName) {
    const std::string xyz = "0.5 0.25 10.5\n1.5 0.75 -2\n2.25 3.5 7\n0.75 2.5 1e3\n0.25 2.75 4.125\n";
    const std::string csv = "x,y,z\n0.5,0.25,10.5\n1.5,0.75,-2\n2.25,3.5,7\n0.75,2.5,1e3\n"
                            "0.25,2.75,4.125\n";
    struct Case { const char* name; std::string text; const char* format; };
    const Case cases[] = {
        {"survey.xyz", xyz, "xyz"}, {"SURVEY.XYZ", xyz, "xyz"}, {"points.Csv", csv, "csv"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder / c.name, c.text);
        const result r = run("", {"-i", c.name, "-s", "2", "-o", "m.txt"});
        EXPECT_EQ(r.status, 0);
        // The first stderr line says which format the name chose; the -q run below drops it.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
                  std::string("hmapconv: reading ") + c.name + " as " + c.format +
                      " (from its name)\n");
        EXPECT_EQ(readFile(folder / "m.txt"), expectedMap);
        EXPECT_EQ(run("", {"-i", c.name, "-s", "2", "-o", "q.txt", "-q"}).err, "");
        EXPECT_EQ(readFile(folder / "q.txt"), expectedMap);
    }

    // A .xyz name holding points text reads correctly once --format points overrides the name.
    writeFile(folder / "export.xyz", pointsZUp);
    const result points = run("", {"-i", "export.xyz", "-s", "2", "-q", "--format", "points",
                                   "--up", "z"});
    EXPECT_EQ(points.status, 0);
    EXPECT_EQ(points.err, "");
    EXPECT_EQ(readFile(folder / "hmap.txt"), expectedMap);

    // Without --format the .xyz name picks xyz, so --up is a usage error whose first line also
    // says how the format was chosen and how to override it.
    const result up = run("", {"-i", "export.xyz", "-s", "2", "--up", "z"});
    EXPECT_EQ(up.status, 2);
    EXPECT_EQ(up.err.substr(0, up.err.find('\n')),
              "hmapconv: --up is for the points format; in xyz and csv the height is the third "
              "value; export.xyz is read as xyz from its name, and --format points reads it as "
              "points");

    writeFile(folder / "hmapASCII.txt", pointsZUp);
    // Without -i the input is hmapASCII.txt, whose name picks no format, so it is read as points,
    // --up z is accepted and nothing is printed even without -q.
    const result plain = run("", {"-s", "2", "--up", "z"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "");
}

TEST_F(Formats, OptionsThatDoNotFitTheFormatAreUsageErrors) {
    // The name 'list' has no extension, so without --format it is read as points; that is why
    // --decimal-comma alone is still refused.
    writeFile(folder / "list", "0 0 1\n");
    struct Case { std::vector<std::string> arguments; std::string message; };
    // Column names are compared without regard to case, so E and e are one column in 'E,e,H'.
    const Case cases[] = {
        {{"--format", "las"}, "--format needs points, xyz or csv, not 'las'"},
        {{"--format", "xyz", "--up", "z"},
         "--up is for the points format; in xyz and csv the height is the third value"},
        {{"--format", "xyz", "--columns", "x,y,z"}, "--columns is for --format csv"},
        {{"--format", "csv", "--decimal-comma"},
         "--decimal-comma is for --format xyz; csv takes decimal commas between tabs or semicolons"},
        {{"--decimal-comma"},
         "--decimal-comma is for --format xyz; csv takes decimal commas between tabs or semicolons"},
        {{"--format", "csv", "--columns", "x,y"},
         "--columns needs X,Y,H: three column names or numbers, not 'x,y'"},
        {{"--format", "csv", "--columns", "E,e,H"},
         "--columns gives one column two roles in 'E,e,H'; x, y and the height need three "
         "different columns"},
        {{"--format", "csv", "--columns", "2,2,3"},
         "--columns gives one column two roles in '2,2,3'; x, y and the height need three "
         "different columns"},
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
        // No case may create hmap.txt, so each usage error stops before any map is written.
        EXPECT_FALSE(fs::exists(folder / "hmap.txt"));
    }
}

// Points cross every part boundary of the parallel reader: the same bytes
// with one thread and with three, in world mode too.
TEST_F(Formats, ThreadCountsGiveTheSameBytes) {
    // A header line and 100000 points built from the loop index, so every run reads identical
    // bytes.
    std::string text = "x y z\n";
    for (int i = 0; i < 100000; ++i) {
        text += std::to_string(i % 997) + "." + std::to_string(i % 13) + " " +
                std::to_string((i * 7) % 613) + ".5 " + std::to_string(i % 101) + ".25\n";
    }
    writeFile(folder / "big.xyz", text);
    // Each cell setting is checked on its own, with and without --cell; --combine mean makes each
    // cell depend on every point in it rather than only the last.
    for (const char* cell : {"", "0.5"}) {
        std::string first;
        for (const char* threads : {"1", "2", "3"}) {
            SCOPED_TRACE(std::string("--cell '") + cell + "', threads " + threads);
            std::vector<std::string> arguments = {"-i", "big.xyz", "--format", "xyz", "-s", "1",
                                                  "-q", "--threads", threads, "--combine", "mean"};
            if (*cell != '\0') arguments.insert(arguments.end(), {"--cell", cell});
            ASSERT_EQ(run("", arguments).status, 0);
            const std::string map = readFile(folder / "hmap.txt");
            // An empty first means no reference yet, so the first thread count's map becomes it
            // and the others must equal it byte for byte.
            if (first.empty()) first = map;
            EXPECT_EQ(map, first);
        }
    }
}

// On a machine whose cores are all busy, the default threads stand aside
// for the calling thread, which reuses one part and one block; what they
// leave is read and written in order all the same.
TEST_F(Formats, ACrowdedMachineGivesTheSameBytes) {
    // Twice the points of the thread test and no header line, all read with --cell 0.5 and
    // --combine mean.
    std::string text;
    for (int i = 0; i < 200000; ++i) {
        text += std::to_string(i % 997) + "." + std::to_string(i % 13) + " " +
                std::to_string((i * 7) % 613) + ".5 " + std::to_string(i % 101) + ".25\n";
    }
    writeFile(folder / "big.xyz", text);
    const std::vector<std::string> arguments = {"-i", "big.xyz", "--format", "xyz", "-s", "1",
                                                "-q", "--cell", "0.5", "--combine", "mean"};
    std::vector<std::string> alone = arguments;
    alone.insert(alone.end(), {"--threads", "1"});
    // The single-thread run, made before any core is busy, is the reference for every crowded
    // round.
    ASSERT_EQ(run("", alone).status, 0);
    const std::string expected = readFile(folder / "hmap.txt");

    std::atomic<bool> stop{false};
    std::vector<std::thread> loops;
    // hardware_concurrency may return 0 when it cannot tell, so at least one busy thread is
    // started.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned k = 0; k < cores; ++k) {
        loops.emplace_back([&stop] {
            // Each thread spins until stop is set; relaxed loads suffice because the flag carries
            // no other data.
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    }
    // With as many threads as cores, the default.
    for (int round = 0; round < 3; ++round) {
        // No --threads here, so the program picks its default while every core is busy.
        const int status = run("", arguments).status;
        if (status != 0 || readFile(folder / "hmap.txt") != expected) {
            ADD_FAILURE() << "round " << round << ": status " << status;
            // One failure is enough to report, so the remaining rounds are skipped.
            break;
        }
    }
    // The spinning threads must be stopped and joined before the vector is destroyed, since
    // destroying a joinable std::thread calls std::terminate.
    stop = true;
    for (std::thread& t : loops) t.join();
}

}  // namespace
