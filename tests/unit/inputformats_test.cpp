/*
 * Checks the table of input formats from outside: each row reads a shared fixture to the same
 * twelve values, and the tests vary part size, thread count, source (file or pipe), line ends and
 * byte-order mark, and instruction set. The other tests cover looking rows up by name, refusing a
 * row whose part boundaries cannot be found, and choosing a format from a file name. readAs fixes
 * everything but the format, threads and part target, so any difference in the result comes from
 * splitting alone.
 */
#include "converter/reading/inputformats.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/instructionsets.h"
#include "tests/support/pointlist.h"
#include "tests/support/textinput.h"

namespace {

// The same four points in each format, with what splits them badly: header
// lines, comments, CRLF, quotes, and records spread over lines or several to
// a line.
struct fixture {
    // Which row of the format table the text is read with; fixtureOf matches on this.
    listFormat format;
    std::string text;
    // The count readValues must report in valuesRead::headerLines; for xyz it is the two lines
    // before the comment, and the comment and blank lines are not counted.
    std::uint64_t headerLines;
};

// In the points text each record is seven words and words two to four are the point, so "9 -4
// 5.25" and "6 9 9 9" make one record across a CRLF and a tab. The last line holds two records. In
// xyz the third column is the height.
const fixture fixtures[] = {
    {listFormat::points,
     "HMAP a b c d e f g h i j k l\n4\n9 1.5 2 3 9 9 9\r\n9 -4 5.25\n6 9\t9 9\n"
     "9 7 8 9 9 9 9 9 10 11 12 9 9 9\n",
     0},
    {listFormat::xyz, "survey\nx y z\n# note\n\n1.5 3 2\r\n-4, 6, 5.25\n7\t9\t8\n\n10 12 11\n", 2},
    {listFormat::csv, "\"x\",y,\"z\"\r\n1.5,\"3\",2\n-4,6,5.25\r\n# note\n7,9,8\n\"10\", 12 ,\"11\"",
     0},
};

// First, height and second of each point.
const std::vector<double> fixturePoints = {1.5, 2, 3, -4, 5.25, 6, 7, 8, 9, 10, 11, 12};

// partSize stays at 64 while partTarget varies, and "list.txt" is the name error messages start
// with, as in "list.txt:7: ...".
valuesRead readAs(const inputFormat& format, int fd, std::size_t partTarget, int threads) {
    readerSettings settings;
    settings.format = format.format;
    settings.threads = threads;
    settings.partTarget = partTarget;
    settings.partSize = 64;
    return readValues(fd, "list.txt", settings);
}

// Returns nullptr for a format with no fixture, which the reading test turns into a failure rather
// than a crash.
const fixture* fixtureOf(const inputFormat& format) {
    for (const fixture& f : fixtures) {
        if (f.format == format.format) return &f;
    }
    return nullptr;
}

// Lookup is exact and case-sensitive ("XYZ" and "" find nothing), and findFormat and formatOf must
// return the table's own row, not a copy.
TEST(InputFormats, NamedInHelpOrderAndFoundByNameAndKind) {
    std::vector<std::string_view> names;
    for (const inputFormat& row : inputFormats()) {
        names.push_back(row.name);
        EXPECT_EQ(findFormat(row.name), &row);
        EXPECT_EQ(&formatOf(row.format), &row);
    }
    EXPECT_EQ(names, (std::vector<std::string_view>{"points", "xyz", "csv"}));
    EXPECT_EQ(findFormat("XYZ"), nullptr);
    EXPECT_EQ(findFormat(""), nullptr);
}

// Every row reads its fixture to the same points, whatever the threads, the
// part size and the source: a file, read at offsets, or a pipe.
TEST(InputFormats, EveryRowReadsTheSamePointsWhateverTheSplitAndSource) {
    for (const inputFormat& row : inputFormats()) {
        SCOPED_TRACE(row.name);
        const fixture* f = fixtureOf(row);
        ASSERT_NE(f, nullptr) << "a row without a fixture";
        for (const bool piped : {false, true}) {
            // Targets run from a single byte, smaller than any word, to 2^18, more than the whole
            // text, so there are splits inside words, inside CRLF pairs and none at all.
            for (const std::size_t target : {std::size_t{1}, std::size_t{5}, std::size_t{16},
                                             std::size_t{1} << 18}) {
                for (const int threads : {1, 3}) {
                    SCOPED_TRACE(testing::Message() << target << "-byte parts, " << threads
                                                    << " threads" << (piped ? ", piped" : ""));
                    // Both sources are made on every pass although only one is read, so each pass
                    // starts from fresh descriptors at offset 0.
                    const textFile file(f->text);
                    const pipedText pipe(f->text);
                    const valuesRead got =
                        readAs(row, piped ? pipe.fd() : file.fd(), target, threads);
                    EXPECT_EQ(got.error, "");
                    EXPECT_EQ(got.values, fixturePoints);
                    EXPECT_EQ(got.headerLines, f->headerLines);
                }
            }
        }
    }
}

// The same lines with each kind of line end, and a UTF-8 byte-order mark or
// not, in every format: a "\r\n" or a lone '\r' at a part's end is still
// one line end, under every instruction set. The bad word's line says each
// was counted once.
TEST(InputFormats, EveryLineEndReadsTheSamePointsAndLines) {
    // badMessage holds line numbers that count the header, blank lines and the comment. For points
    // that is HMAP (1), "2" (2), the record (3), blank (4), "9 4" (5) and the bad word (6).
    struct Lines { std::string_view format; std::string points, bad, badMessage; };
    const Lines cases[] = {
        {"xyz", "x y z\n1.5 3 2\n-4, 6, 5.25\n\n7\t9\t8\n10 12 11\n",
         "x y z\n1.5 3 2\n\n\n# note\n\n7 8 nine\n", "list.txt:7: expected a number, found 'nine'"},
        {"csv", "x,y,z\n1.5,3,2\n-4,6,5.25\n\n7,9,8\n10,12,11\n",
         "x,y,z\n1.5,3,2\n\n\n# note\n\n7,8,nine\n", "list.txt:7: expected a number, found 'nine'"},
        {"points",
         "HMAP a b c d e f g h i j k l\n4\n9 1.5 2 3 9 9 9\n\n9 -4 5.25\n6 9\t9 9\n"
         "9 7 8 9 9 9 9 9 10 11 12 9 9 9\n",
         "HMAP a b c d e f g h i j k l\n2\n9 1 2 3 9 9 9\n\n9 4\n5 nine 9 9 9\n",
         "list.txt:6: expected a number, found 'nine'"},
    };
    // Puts lineEnd in place of every '\n', so all three variants keep the same line count and the
    // expected line numbers still hold.
    const auto withLineEnd = [](const std::string& text, std::string_view lineEnd) {
        std::string out;
        for (const char c : text) out += c == '\n' ? std::string(lineEnd) : std::string(1, c);
        return out;
    };
    forEachInstructionSet([&] {
        for (const Lines& lines : cases) {
            const inputFormat& row = *findFormat(lines.format);
            for (const std::string_view lineEnd : {"\n", "\r\n", "\r"}) {
                // Without a mark and with the UTF-8 byte-order mark; the mark must not shift the
                // first line's number or break its first word.
                for (const std::string_view mark : {"", "\xEF\xBB\xBF"}) {
                    const std::string text = std::string(mark) + withLineEnd(lines.points, lineEnd);
                    const std::string bad = std::string(mark) + withLineEnd(lines.bad, lineEnd);
                    for (const std::size_t target :
                         {std::size_t{1}, std::size_t{6}, std::size_t{16}}) {
                        for (const int threads : {1, 3}) {
                            SCOPED_TRACE(testing::Message()
                                         << row.name << ", " << testing::PrintToString(lineEnd)
                                         << (mark.empty() ? "" : ", marked") << ", " << target
                                         << "-byte parts, " << threads << " threads");
                            const textFile file(text);
                            const pipedText pipe(text);
                            for (const int fd : {file.fd(), pipe.fd()}) {
                                const valuesRead got = readAs(row, fd, target, threads);
                                EXPECT_EQ(got.error, "");
                                EXPECT_EQ(got.values, fixturePoints);
                            }
                            // The bad text is read only from a file; its error must name the same
                            // line at every split and thread count.
                            const textFile badFile(bad);
                            EXPECT_EQ(readAs(row, badFile.fd(), target, threads).error,
                                      lines.badMessage);
                        }
                    }
                }
            }
        }
    });
}

// Every part but the first is read from an offset, so a row must promise
// that its units' ends can be found from there; one that does not is
// refused before anything is read, not read some slower way.
TEST(InputFormats, RowWhoseUnitEndsCannotBeFoundFromAnOffsetIsRefused) {
    struct Case { std::string_view name; std::string message; };
    const Case cases[] = {
        {"points",
         "the points format is not read: where its words end cannot be found from any offset"},
        {"csv", "the csv format is not read: where its lines end cannot be found from any offset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of the row is changed, so the shared table keeps its promise for the other tests.
        inputFormat row = *findFormat(c.name);
        row.parts.unit.foundFromAnyOffset = false;
        const textFile file(fixtureOf(row)->text);
        readerSettings settings;
        bool took = false;
        // readFormat returns the refusal as its message; took staying false shows the callback
        // never got a batch.
        EXPECT_EQ(readFormat(file.fd(), "list.txt", row, settings,
                             [&took](const pointBatch&) { took = true; }),
                  c.message);
        EXPECT_FALSE(took);
        // The descriptor's offset is still 0, so the refusal came before any read.
        EXPECT_EQ(::lseek(file.fd(), 0, SEEK_CUR), 0);
    }
}

TEST(FormatFromName, NamesEndingInAFormatAreReadInIt) {
    struct Case { const char* name; const char* format; };
    // The extension is matched case-insensitively, tsv is read as csv, and at most one compression
    // suffix (gz, zst, xz, bz2) may follow it. Two suffixes, zip, a trailing .txt or a space, a
    // bare or dot-only name, an underscore, or an extension on a directory all give nullptr.
    const Case cases[] = {
        {"survey.xyz", "xyz"},        {"SURVEY.XYZ", "xyz"},      {"a/b.Xyz", "xyz"},
        {"points.csv", "csv"},        {"tabs.tsv", "csv"},        {"TABS.TSV", "csv"},
        {"survey.XYZ.gz", "xyz"},     {"p.csv.zst", "csv"},       {"p.xyz.xz", "xyz"},
        {"p.tsv.BZ2", "csv"},         {"hmapASCII.txt", nullptr}, {"survey.xyz.txt", nullptr},
        {"survey.gz", nullptr},       {"xyz", nullptr},           {".xyz", nullptr},
        {"p.xyz.gz.gz", nullptr},     {"p.xyz.zip", nullptr},     {"survey_xyz", nullptr},
        {"folder.xyz/list", nullptr}, {"p.xyz ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const inputFormat* row = formatFromName(c.name);
        if (c.format == nullptr) {
            EXPECT_EQ(row, nullptr);
        } else {
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->name, c.format);
        }
    }
}

}  // namespace
