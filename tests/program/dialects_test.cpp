// The dialects that real exports use: byte-order marks, the three line ends,
// compression, decimal commas, and a list read in the wrong layout. Each reads to the
// same height map, or stops with a message that says what to do.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/compressed.h"
#include "tests/support/program.h"

namespace {

using Dialects = ProgramTest;

// The points of formats_test, each line ending in "\n".
const std::string xyzLines =
    "0.5 0.25 10.5\n1.5 0.75 -2\n2.25 3.5 7\n0.75 2.5 1e3\n0.25 2.75 4.125\n";
// The same five points as a CSV with a header row.
const std::string csvLines = "x,y,z\n0.5,0.25,10.5\n1.5,0.75,-2\n2.25,3.5,7\n0.75,2.5,1e3\n"
                             "0.25,2.75,4.125\n";
// In the points layout the second number is the height, so each xyz triple x y z is given as x z
// y.
const std::string pointsLines = pointListOf(
    {"0.5 10.5 0.25", "1.5 -2 0.75", "2.25 7 3.5", "0.75 1e3 2.5", "0.25 4.125 2.75"});

// At scale 2 the first point gives row 0, col 0 = 21. Two points fall in row 0, col 2: heights 1e3
// and 4.125. That cell holds 8.25, twice 4.125, not 2000.
const std::string expectedMap = "3\n4\n2\n\n21 0 8.25 0 \n-4 0 0 0 \n0 0 0 14 \n";

// Copies text with each '\n' replaced by lineEnd. Other characters, including any '\r' already
// there, are kept as they are.
std::string withLineEnds(const std::string& text, const std::string& lineEnd) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += lineEnd;
        } else {
            out += c;
        }
    }
    return out;
}

TEST_F(Dialects, EveryLineEndAndByteOrderMarkGivesTheSameHeightMap) {
    struct Layout { const char* format; std::string text; };
    const Layout layouts[] = {{"xyz", xyzLines}, {"csv", csvLines}, {"points", pointsLines}};
    // The UTF-8 byte-order mark, put before the first line.
    const std::string utf8Mark = "\xEF\xBB\xBF";
    for (const Layout& layout : layouts) {
        for (const char* lineEnd : {"\n", "\r\n", "\r"}) {
            for (const bool marked : {false, true}) {
                std::string text = withLineEnds(layout.text, lineEnd);
                if (marked) text = utf8Mark + text;
                writeFile(folder / "list.txt", text);
                // One and three threads, so a read split into parts must give the same map.
                for (const char* threads : {"1", "3"}) {
                    SCOPED_TRACE(testing::Message()
                                 << layout.format << ", line end "
                                 << testing::PrintToString(lineEnd)
                                 << (marked ? ", UTF-8 mark" : "") << ", threads " << threads);
                    fs::remove(folder / "hmap.txt");
                    const result r = run("", {"-i", "list.txt", "-s", "2", "-q", "--threads",
                                              threads, "--format", layout.format});
                    EXPECT_EQ(r.status, 0);
                    EXPECT_EQ(r.err, "");
                    EXPECT_EQ(readFile(folder / "hmap.txt"), expectedMap);
                }
            }
        }
    }
}

// Each compression of each layout, with a byte-order mark and CRLF inside,
// from a file (its name saying nothing of the compression) and from
// standard input: the same height map as the text itself.
TEST_F(Dialects, EveryCompressionGivesTheSameHeightMap) {
    struct Layout { const char* format; std::string text; };
    const Layout layouts[] = {{"xyz", xyzLines}, {"csv", csvLines}, {"points", pointsLines}};
    for (const Layout& layout : layouts) {
        for (const compressor& c : compressors) {
            // Each pack holds a UTF-8 mark and CRLF line ends inside the compressed data.
            const std::string packed = c.pack("\xEF\xBB\xBF" + withLineEnds(layout.text, "\r\n"));
            writeFile(folder / "list.txt", packed);
            for (const bool piped : {false, true}) {
                SCOPED_TRACE(testing::Message() << layout.format << ", " << c.name
                                                << (piped ? ", standard input" : ", file"));
                fs::remove(folder / "hmap.txt");
                // Piped runs give the packed bytes as standard input and "-i -". File runs name
                // list.txt, whose name gives no hint of the compression.
                const result r = run(piped ? packed : "",
                                     {"-i", piped ? "-" : "list.txt", "-s", "2", "-q",
                                      "--threads", "3", "--format", layout.format});
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(readFile(folder / "hmap.txt"), expectedMap);
            }
        }
    }
}

// A compressed list cut short stops the run and leaves the height map of
// an earlier run as it was.
TEST_F(Dialects, ATruncatedCompressedListChangesNothing) {
    std::string text;
    // 20000 lines, so the packed data is long and two thirds of it is a cut-off stream.
    for (int i = 0; i < 20000; ++i) text += std::to_string(i % 40) + " " + std::to_string(i / 40) + " 1\n";
    writeFile(folder / "hmap.txt", "earlier\n");
    for (const compressor& c : compressors) {
        SCOPED_TRACE(c.name);
        const std::string packed = c.pack(text);
        const std::string name = std::string("survey.xyz") + c.ending;
        // The file's name ends in the compressor's usual ending; only its first two thirds are
        // written.
        writeFile(folder / name, packed.substr(0, packed.size() * 2 / 3));
        const result r = run("", {"-i", name, "-s", "1", "-q"});
        EXPECT_EQ(r.status, 1);
        // The error names the file and the compression and exits 1. hmap.txt keeps its earlier
        // text.
        EXPECT_EQ(r.err, "hmapconv: " + name + ": the " + c.name + " data is truncated\n");
        EXPECT_EQ(readFile(folder / "hmap.txt"), "earlier\n");
    }
}

// A thousand points whose lines end in a bare '\r', read in parts by
// several threads, are a thousand points, and a bad word is named by its
// line whatever the line ends, in the points layout's header too.
TEST_F(Dialects, LinesEndingInReturnsAreCountedAsLines) {
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        // Points cover a 40 x 25 grid, one per cell, so each of the 1000 cells is reached once.
        text += std::to_string(i % 40) + " " + std::to_string(i / 40) + " 1\n";
    }
    for (const char* lineEnd : {"\r", "\r\n"}) {
        SCOPED_TRACE(testing::PrintToString(lineEnd));
        writeFile(folder / "list.txt", withLineEnds(text, lineEnd));
        const result r =
            run("", {"-i", "list.txt", "--format", "xyz", "-s", "1", "--threads", "2"});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find("1000 of 1000 cells reached"), std::string::npos) << r.err;

        // The bad line is the 1001st, so a wrong line count would show in the message.
        writeFile(folder / "bad.txt", withLineEnds(text + "1 2 three\n" + text, lineEnd));
        const result bad =
            run("", {"-i", "bad.txt", "--format", "xyz", "-s", "1", "--threads", "2"});
        EXPECT_EQ(bad.status, 1);
        EXPECT_EQ(bad.err, "hmapconv: bad.txt:1001: expected a number, found 'three'\n");

        writeFile(folder / "count.txt",
                  withLineEnds("a b c\nd e f g h i j k l m\n\nfive\n", lineEnd));
        // This run reads count.txt in the points layout, the default when no --format is given.
        const result count = run("", {"-i", "count.txt", "-s", "1"});
        EXPECT_EQ(count.status, 1);
        EXPECT_EQ(count.err, "hmapconv: count.txt:4: expected the record count, a whole number, "
                             "found 'five'\n");
    }
}

TEST_F(Dialects, OtherByteOrderMarksAreNamedWithHowToConvert) {
    struct Case { std::string mark; std::string encoding; const char* iconvName; };
    const Case cases[] = {
        {std::string("\xFF\xFE\0\0", 4), "UTF-32 (little-endian)", "UTF-32LE"},
        {std::string("\0\0\xFE\xFF", 4), "UTF-32 (big-endian)", "UTF-32BE"},
        {"\xFF\xFE", "UTF-16 (little-endian)", "UTF-16LE"},
        {"\xFE\xFF", "UTF-16 (big-endian)", "UTF-16BE"},
    };
    writeFile(folder / "hmap.txt", "an earlier height map\n");
    for (const Case& c : cases) {
        for (const char* format : {"points", "xyz", "csv"}) {
            SCOPED_TRACE(c.encoding + ", " + format);
            writeFile(folder / "list.txt", c.mark + std::string("1\0 \0002\0 \0003\0\n\0", 12));
            const result r = run("", {"-i", "list.txt", "-s", "1", "--format", format});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "hmapconv: list.txt:1: the text is " + c.encoding +
                                 ", which is not read; convert it to UTF-8 first, e.g. with "
                                 "'iconv -f " + c.iconvName + " -t UTF-8'\n");
            // The unread encoding is an error, and the earlier map is kept.
            EXPECT_EQ(readFile(folder / "hmap.txt"), "an earlier height map\n");
        }
    }
}

TEST_F(Dialects, XyzLinesThatAreNeitherPointsNorHeadersStopTheRun) {
    struct Case { std::string text; std::string message; };
    const Case cases[] = {
        {pointsLines,
         "list.txt:2: the line holds 1 field; is this the points layout? --format points "
         "reads it"},
        {"x y z\n512300 5403100\n",
         "list.txt:2: the line holds 2 fields; is this the points layout? --format points "
         "reads it"},
        {"easting northing height\n512300,5 5403100,5 312,1\n",
         "list.txt:2: '512300,5 5403100,5 312,1' looks like numbers with decimal commas, which "
         "--decimal-comma reads"},
        {"512300.5 5403100.5 312.1\r\n 512300,5  5403100,5 312,1\r\n",
         "list.txt:2: '512300,5  5403100,5 312,1' looks like numbers with decimal commas, which "
         "--decimal-comma reads"},
    };
    for (const Case& c : cases) {
        for (const char* threads : {"1", "2"}) {
            SCOPED_TRACE(c.message + ", threads " + threads);
            writeFile(folder / "list.txt", c.text);
            const result r = run("", {"-i", "list.txt", "--format", "xyz", "-s", "1", "--threads",
                                      threads});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "hmapconv: " + c.message + "\n");
            EXPECT_FALSE(fs::exists(folder / "hmap.txt"));
        }
    }
}

TEST_F(Dialects, DecimalCommaReadsCommasAsDecimalPoints) {
    // A header of words, and fields split by spaces, tabs or semicolons with blanks around them.
    // The trailing word "ground" follows three numbers. With --decimal-comma it reads to the map
    // of the other layouts.
    const std::string text = "Rechtswert Hochwert H\n0,5 0,25 10,5\n1,5\t0,75\t-2\n2,25;3,5;7\n"
                             "0,75 ; 2,5 ; 1e3\n0,25 2,75 4,125 ground\n";
    writeFile(folder / "list.txt", text);
    const result r = run("", {"-i", "list.txt", "--format", "xyz", "--decimal-comma", "-s", "2",
                              "-q"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(folder / "hmap.txt"), expectedMap);
}

// The warning is for a user who names a list; the bare run reads
// hmapASCII.txt as it always has, and says nothing.
TEST_F(Dialects, PointsLayoutThatLooksLikeXyzIsWarnedOfWhenNamed) {
    // Read in the points layout, the first 13 words form the header and "7" is the record count.
    // The lines that follow hold three numbers each.
    std::string xyz = "x y z height nx ny nz 1 2 3 4 5 6 7\n";
    for (int i = 0; i < 120; ++i) xyz += std::to_string(i) + " 1 2\n";
    struct Case { std::string text; bool warned; };
    // Warned: lines of three or four numbers. Not warned: real point lists, or a record on one
    // long line.
    const Case cases[] = {
        {xyz, true},
        {"a b c d e f g h i j k l m\n2\n1 2 3\n1 2 3 4\n5 6 7\n8 9 10 11\n", true},
        {pointsLines, false},
        {"a b c d e f g h i j k l m\n2\n1 2 3\n1 2 3 4 5 6 7 8 9 10 11\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        writeFile(folder / "list.txt", c.text);
        const result named = run("", {"-i", "list.txt", "-s", "1", "-o", "named.txt"});
        const std::string warning =
            "hmapconv: list.txt: the lines after the header hold three or four numbers each, as "
            "in an xyz list; --format xyz reads it\n";
        EXPECT_EQ(named.err.find(warning) != std::string::npos, c.warned) << named.err;
        // -q drops the warning.
        EXPECT_EQ(run("", {"-i", "list.txt", "-s", "1", "-q", "-o", "quiet.txt"}).err, "");
        writeFile(folder / "hmapASCII.txt", c.text);
        // The bare run reads the same text as hmapASCII.txt with "1" typed. Nothing mentioning xyz
        // may reach standard error.
        EXPECT_EQ(run("1\n", {}).err.find("xyz"), std::string::npos);
    }
}

}  // namespace
