/*
 * Tests the text readers: tokenReader, readPointList on hmapASCII lists, and readValues on XYZ and
 * CSV lists. An hmapASCII list is 13 header words, a record count, then 7-field records whose
 * second to fourth fields become points. Most tests read one text many ways, with small or growing
 * parts, one to three threads, from a file or a pipe. Each way is compared with a single-threaded
 * read in one large part, or with formatted stream input. The points must be bit for bit the same
 * and the first error in the file must be reported with its line.
 */
#include "tests/support/pointlist.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "converter/reading/pointreader.h"
#include "converter/reading/tokenreader.h"
#include "tests/support/textinput.h"

namespace {

// Exactly 13 words, the header length that readPointList skips before the record count.
const std::string header = "a b c d e f g h i j k l m\n";

// Reads text with readPointList's default part size and thread count and returns its error
// message, empty when the read succeeds.
std::string read(const std::string& text, std::vector<pvector>& points) {
    const textFile file(text);
    return readPointList(file.fd(), "hmapASCII.txt", points);
}

TEST(TokenReader, TokensSpanBlocksAndKnowTheirLines) {
    const textFile file("alpha  beta\r\n\n\tgamma-d\n  z");
    tokenReader reader(file.fd(), 8);
    struct Expected { const char* token; long line; };
    for (const Expected& e : {Expected{"alpha", 1}, Expected{"beta", 1},
                              Expected{"gamma-d", 3}, Expected{"z", 4}}) {
        std::string_view token;
        ASSERT_EQ(reader.next(token), tokenStatus::token) << e.token;
        EXPECT_EQ(token, e.token);
        EXPECT_EQ(reader.tokenLine(), e.line) << e.token;
    }
    std::string_view token;
    EXPECT_EQ(reader.next(token), tokenStatus::end);
    // Asked again after the end, the reader keeps reporting end.
    EXPECT_EQ(reader.next(token), tokenStatus::end);
}

TEST(TokenReader, TokenLongerThanTheBlock) {
    // The first word fits in the 8-byte block, but the 16-character one cannot and is refused as
    // too long.
    const textFile file("short 0123456789abcdef");
    tokenReader reader(file.fd(), 8);
    std::string_view token;
    ASSERT_EQ(reader.next(token), tokenStatus::token);
    EXPECT_EQ(reader.next(token), tokenStatus::tooLong);
}

TEST(TokenReader, ReadErrorIsReported) {
    // With the read end closed, only the write end is left, and reading from it fails with an
    // error number the reader keeps.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    tokenReader reader(ends[1], 8);  // a write end cannot be read
    std::string_view token;
    EXPECT_EQ(reader.next(token), tokenStatus::readFailed);
    EXPECT_NE(reader.readError(), 0);
    ::close(ends[1]);
}

TEST(ReadPointList, TakesFieldsTwoToFourWhateverTheLayout) {
    // Header words that look like numbers, records split across lines and
    // several to a line, CRLF and tabs, and junk after the last record.
    const std::string text =
        "1 2 3\r\n4 5 6 7 8\n9\t10 11 12 13\r\n2\n"
        "1 0.5 7 0.25\n-3 1e9 2\n"
        "2 1.5 -2 2.75 8 8 8\n"
        "this is not read";
    std::vector<pvector> points;
    ASSERT_EQ(read(text, points), "");
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], pvector(0.5f, 7, 0.25f));
    EXPECT_EQ(points[1], pvector(1.5f, -2, 2.75f));
}

TEST(ReadPointList, ZeroOrNegativeCountReadsNoRecords) {
    for (const char* count : {"0", "-5"}) {
        // Filled beforehand to show that the reader clears the vector instead of appending.
        std::vector<pvector> points{pvector(1, 1, 1)};
        EXPECT_EQ(read(header + count + "\nnot numbers\n", points), "") << count;
        EXPECT_TRUE(points.empty()) << count;
    }
}

TEST(ReadPointList, BadInputNamesFileLineAndToken) {
    struct Case { std::string text; std::string message; };
    const Case cases[] = {
        {"", "hmapASCII.txt:1: the file ends after 0 of the 13 header words"},
        {"a b c\nd e", "hmapASCII.txt:2: the file ends after 5 of the 13 header words"},
        {header, "hmapASCII.txt:1: the file ends before the record count"},
        {header + "3.0\n",
         "hmapASCII.txt:2: expected the record count, a whole number, found '3.0'"},
        {header + "12x\n",
         "hmapASCII.txt:2: expected the record count, a whole number, found '12x'"},
        {header + "99999999999\n",
         "hmapASCII.txt:2: record count '99999999999' is beyond the 32-bit range"},
        {header + "2\n1 2 3 4 5 6 7\n\n1 2 3\n",
         "hmapASCII.txt:5: the file ends in record 2 of 2"},
        {header + "3\n1 2 3 4 5 6 7\n", "hmapASCII.txt:3: the file ends after 1 of 3 records"},
        {header + "2\n1 2 3 4 5 6 7\n\n1 2 12,5 4 5 6 7\n",
         "hmapASCII.txt:5: expected a number, found '12,5'"},
        {header + "1\n1 2 3 4 5 6 nan\n", "hmapASCII.txt:3: expected a number, found 'nan'"},
        {header + "1\n1 2 3 1.5abc 5 6 7\n",
         "hmapASCII.txt:3: expected a number, found '1.5abc'"},
        {header + "1\n1 2 1e39 4 5 6 7\n",
         "hmapASCII.txt:3: number '1e39' is beyond the single-precision range"},
        {header + "1\n1 2 3 " + std::string(60, '7') + "x 5 6 7\n",
         "hmapASCII.txt:3: expected a number, found '" + std::string(40, '7') + "...'"},
        // Raw, as the run escapes every message once, where it prints it.
        {header + "1\n1 2 3 \x01\xff 5 6 7\n", "hmapASCII.txt:3: expected a number, found '\x01\xff'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<pvector> points;
        EXPECT_EQ(read(c.text, points), c.message);
    }
}

// Many small parts, so that workers often claim a part the moment it is
// filled: every point must still arrive, once and in order.
TEST(ReadPointList, EveryPartArrivesInOrderWhateverTheThreads) {
    // Field 2 of record i is i, so the first coordinate of each point shows whether it arrived in
    // place. At 256 bytes a part holds a few dozen records.
    std::string text = header + "3000\n";
    for (int i = 0; i < 3000; ++i) text += std::to_string(i) + " " + std::to_string(i) + " 1 2 0 0 0\n";
    for (int threads : {2, 3}) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(testing::Message() << threads << " threads, round " << round);
            const textFile file(text);
            std::vector<pvector> points;
            ASSERT_EQ(readPointList(file.fd(), "hmapASCII.txt", points, 256, threads), "");
            ASSERT_EQ(points.size(), 3000u);
            for (std::size_t i = 0; i < points.size(); ++i) {
                ASSERT_EQ(points[i][0], static_cast<float>(i));
            }
        }
    }
}

// A point list as untidy as real ones: header and records spread over lines
// and several to a line, CRLF and tabs, numbers spelled in every way that
// formatted input takes. Word i is preceded by gaps[i]; gaps.back() ends it.
struct messyList {
    // The 13 header words, the count, then 7 fields per record.
    std::vector<std::string> words;
    // One more than words: gaps[i] precedes words[i] and the last one ends the text.
    std::vector<std::string> gaps;

    explicit messyList(int records) {
        std::mt19937_64 random(9);
        static const char* const gapChoices[] = {" ", " ", " ", "  ", "\t", " \t", "\n",
                                                 "\r\n", " \r\n\t", "\n\n"};
        const auto gap = [&random] { return gapChoices[random() % 10]; };
        for (const char* word : {"HMAP", "ascii", "1.0", "x", "y", "z", "-", "12,5", "nan",
                                 "cells", "0", "grid:", "v2"}) {
            // A third of the header words start a new line; the others take a random gap.
            add(word, random() % 3 == 0 ? "\n" : gap());
        }
        // The count always starts a line, with a CRLF before it.
        add(std::to_string(records), "\r\n");
        for (int record = 0; record < records; ++record) {
            for (int field = 0; field < 7; ++field) add(number(random), gap());
        }
        // The text may end without a line end after the last field.
        gaps.push_back(random() % 2 ? "\n" : "");
    }

    void add(std::string word, std::string before) {
        gaps.push_back(std::move(before));
        words.push_back(std::move(word));
    }

    // Word i of the records, counted from the first record's first field.
    std::string& field(std::size_t i) { return words[14 + i]; }
    std::uint64_t lineOfField(std::size_t i) const {
        std::uint64_t line = 1;
        for (std::size_t g = 0; g <= 14 + i; ++g) {
            for (const char c : gaps[g]) line += c == '\n';
        }
        return line;
    }

    std::string text() const {
        std::string text;
        for (std::size_t i = 0; i < words.size(); ++i) text += gaps[i] + words[i];
        return text + gaps.back();
    }

    // A part of longestWord() + 1 bytes is the smallest that holds every word, as a part of n
    // bytes takes words up to n - 1 characters.
    std::size_t longestWord() const {
        std::size_t longest = 0;
        for (const std::string& word : words) longest = std::max(longest, word.size());
        return longest;
    }

    static std::string number(std::mt19937_64& random) {
        // An integer from -100000 to 1899999 scaled by 2 to the power 0 down to -11, so its binary
        // value is exact.
        const double value = std::ldexp(static_cast<double>(random() % 2000000) - 100000.0,
                                        -static_cast<int>(random() % 12));
        char text[64];
        static const char* const formats[] = {"%e", "%+.3f", "%.0f", "%.9g", "%.2E"};
        const auto choice = random() % 9;
        if (choice < 5) {
            std::snprintf(text, sizeof text, formats[choice], value);
            return text;
        }
        std::string digits;
        // Choices 5 and 6 give 19 or 20 digits, more than a float keeps, so the last digits decide
        // the rounding. Choices 7 and 8 give 1 to 6 digits.
        const std::size_t count = choice == 5 ? 19 : choice == 6 ? 20 : 1 + random() % 6;
        for (std::size_t i = 0; i < count; ++i) digits += static_cast<char>('0' + random() % 10);
        if (choice <= 6) {
            // The dot goes after 1 to 12 digits, and a leading digit may be zero.
            digits.insert(digits.begin() + static_cast<std::ptrdiff_t>(1 + random() % 12), '.');
            return digits;
        }
        // Exponents padded far beyond their value.
        const int exponent = static_cast<int>(random() % 70) - 50;
        // The exponent's digits are zero-padded to ten, as in "-42e-0000000007".
        std::snprintf(text, sizeof text, "%s%se%c%010d", random() % 2 ? "-" : "",
                      digits.c_str(), exponent < 0 ? '-' : '+', std::abs(exponent));
        return text;
    }
};

// The points that formatted stream input reads from text.
std::vector<pvector> streamPoints(const std::string& text) {
    std::istringstream in(text);
    std::string token;
    // The 13 header words are skipped unread, then the count is read as an int.
    for (int i = 0; i < 13; ++i) in >> token;
    int count = 0;
    in >> count;
    std::vector<pvector> points;
    for (int record = 0; record < count; ++record) {
        float fields[7];
        for (float& field : fields) {
            in >> token;
            // Each word is parsed by its own stream and must be consumed whole, so a trailing
            // character fails the expectation.
            std::istringstream number(token);
            EXPECT_TRUE(number >> field && number.peek() == EOF) << token;
        }
        // Zero-based fields 1 to 3 are the second to fourth of each record.
        points.emplace_back(fields[1], fields[2], fields[3]);
    }
    return points;
}

// Compares the bytes, so a sign of zero or a NaN's pattern must match too.
bool sameBits(const pvector& a, const pvector& b) {
    for (int axis = 0; axis < 3; ++axis) {
        const float x = a[axis], y = b[axis];
        if (std::memcmp(&x, &y, sizeof x) != 0) return false;
    }
    return true;
}

// Every part size from the smallest that holds the longest word to a few
// hundred bytes, so that words and records end at every place of a part,
// and the usual size.
std::vector<std::size_t> partSizes(std::size_t longestWord) {
    std::vector<std::size_t> sizes;
    for (std::size_t size = longestWord + 1; size <= 300; ++size) sizes.push_back(size);
    // 1 MiB also runs the usual case, where a whole list fits one part.
    sizes.push_back(std::size_t{1} << 20);
    return sizes;
}

std::string readWith(const textFile& file, std::vector<pvector>& points, std::size_t partSize,
                     int threads) {
    ::lseek(file.fd(), 0, SEEK_SET);
    return readPointList(file.fd(), "hmapASCII.txt", points, partSize, threads);
}

TEST(ReadPointList, SamePointsForEveryPartSizeAndThreadCount) {
    const messyList list(250);
    const std::string text = list.text();
    const std::vector<pvector> expected = streamPoints(text);
    // messyList(250) writes 250 records, so the stream reference must have read them all.
    ASSERT_EQ(expected.size(), 250u);
    const textFile file(text);
    std::vector<pvector> points;
    for (const std::size_t partSize : partSizes(list.longestWord())) {
        for (const int threads : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << partSize << "-byte parts, " << threads
                                            << " threads");
            ASSERT_EQ(readWith(file, points, partSize, threads), "");
            ASSERT_EQ(points.size(), expected.size());
            for (std::size_t i = 0; i < points.size(); ++i) {
                ASSERT_TRUE(sameBits(points[i], expected[i])) << "point " << i;
            }
        }
    }
    // Parts begun smaller than some words, which grow to hold them, from
    // the file and from a pipe.
    for (const bool piped : {false, true}) {
        // The extra argument makes parts start at this many bytes and grow. A target of 1 or 7 is
        // smaller than most words, so almost every part must grow.
        for (const std::size_t target : {1, 7, 40, 123}) {
            for (const int threads : {1, 2, 3}) {
                SCOPED_TRACE(testing::Message() << target << "-byte parts that grow, " << threads
                                                << " threads" << (piped ? ", piped" : ""));
                ::lseek(file.fd(), 0, SEEK_SET);
                // A pipe cannot be rewound, so a new one is made for each read and simply not used
                // in the file runs.
                const pipedText pipe(text);
                ASSERT_EQ(readPointList(piped ? pipe.fd() : file.fd(), "hmapASCII.txt", points,
                                        std::size_t{1} << 20, threads, target),
                          "");
                ASSERT_EQ(points.size(), expected.size());
                for (std::size_t i = 0; i < points.size(); ++i) {
                    ASSERT_TRUE(sameBits(points[i], expected[i])) << "point " << i;
                }
            }
        }
    }
}

// However the list is split, the fault reported is the first in the file,
// at its line, as a single reader with one large part finds it.
TEST(ReadPointList, FirstFaultOfTheFileWhateverTheSplit) {
    const std::size_t records = 250;
    // 403 characters: longer than any part from partSizes up to 300, so reading it there is an
    // error of its own.
    const std::string longNumber = "0." + std::string(400, '0') + "1";
    struct Case {
        const char* what;
        // A field index counts from the first record's first field, so 7 * r + f is field f of
        // record r.
        std::vector<std::pair<std::size_t, std::string>> plant;  // field, word
        std::size_t faultField;  // where the expected message's line is
        std::string message;     // after "hmapASCII.txt:LINE: "
        // The number of record fields kept; fewer than 7 * records cuts the file inside a record.
        std::size_t keepFields = 7 * records;
    };
    const Case cases[] = {
        {"a comma, then nan", {{7 * 180 + 2, "12,5"}, {7 * 220 + 1, "nan"}}, 7 * 180 + 2,
         "expected a number, found '12,5'"},
        {"out of range in an unused field", {{7 * 150 + 5, "1e39"}, {7 * 151, "x"}}, 7 * 150 + 5,
         "number '1e39' is beyond the single-precision range"},
        {"nan first in a record", {{7 * 199, "nan"}, {7 * 199 + 3, "1e40"}}, 7 * 199,
         "expected a number, found 'nan'"},
        {"the file ends inside a record", {}, 7 * 201 + 3, "the file ends in record 202 of 250",
         7 * 201 + 4},
        {"a bad word, then one longer than a part",
         {{7 * 170 + 3, "12,5"}, {7 * 170 + 5, longNumber}},
         7 * 170 + 3,
         "expected a number, found '12,5'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messyList list(static_cast<int>(records));
        // Measured before planting, so part sizes too small for the 403-character word are among
        // those tried.
        const std::size_t longest = list.longestWord();
        for (const auto& [field, word] : c.plant) list.field(field) = word;
        list.words.resize(14 + c.keepFields);
        // Keeps one gap more than words, the gap that ends the text.
        list.gaps.resize(14 + c.keepFields + 1);
        const std::string expected = "hmapASCII.txt:" +
                                     std::to_string(list.lineOfField(c.faultField)) + ": " +
                                     c.message;
        const textFile file(list.text());
        std::vector<pvector> points;
        for (const std::size_t partSize : partSizes(longest)) {
            for (const int threads : {1, 2, 3}) {
                ASSERT_EQ(readWith(file, points, partSize, threads), expected)
                    << partSize << "-byte parts, " << threads << " threads";
            }
        }
        // Piped input is tried with fewer sizes, since each read needs a new pipe.
        for (const std::size_t partSize : {longest + 1, longest + 50, std::size_t{300}}) {
            for (const int threads : {1, 2}) {
                const pipedText pipe(list.text());
                ASSERT_EQ(readPointList(pipe.fd(), "hmapASCII.txt", points, partSize, threads),
                          expected)
                    << partSize << "-byte parts, " << threads << " threads, piped";
            }
        }
    }
}

TEST(ReadPointList, WordLongerThanAPartNamesItsLine) {
    messyList list(100);
    const std::size_t longest = list.longestWord();
    // 200 characters need a 201-byte part, so every size tried here is too small.
    list.field(7 * 60 + 2) = std::string(200, '5');
    const std::string prefix =
        "hmapASCII.txt:" + std::to_string(list.lineOfField(7 * 60 + 2)) + ": a word longer than ";
    const textFile file(list.text());
    std::vector<pvector> points;
    for (std::size_t partSize = longest + 1; partSize <= 200; ++partSize) {
        for (const int threads : {1, 2, 3}) {
            ASSERT_EQ(readWith(file, points, partSize, threads),
                      prefix + std::to_string(partSize - 1) +
                          " characters; is this a text point list?")
                << partSize << "-byte parts, " << threads << " threads";
        }
    }
}

TEST(ReadPointList, CountBeyondTheFileReservesOnlyWhatFits) {
    std::vector<pvector> points;
    EXPECT_EQ(read(header + "2000000000\n1 2 3 4 5 6 7\n", points),
              "hmapASCII.txt:3: the file ends after 1 of 2000000000 records");
    // The capacity stays below 100, so the vector was not sized from the count alone.
    EXPECT_LT(points.capacity(), 100u);
}

// XYZ and CSV lists, read whole as they are split: header lines, comments,
// CRLF, commas and extra fields, from a file (read at offsets once the
// header lines are behind) and from a pipe.
valuesRead readLines(int fd, listFormat format, std::size_t partTarget, std::size_t partSize,
                     int threads) {
    readerSettings settings;
    settings.format = format;
    // Values come back as doubles, three per point, compared below with memcmp.
    settings.lines.doubleHorizontal = true;
    settings.threads = threads;
    settings.partTarget = partTarget;
    settings.partSize = partSize;
    return readValues(fd, "survey.xyz", settings);
}

std::string surveyLines(listFormat format, int points) {
    std::mt19937_64 random(5);
    // The CSV header is quoted, with semicolon separators. The XYZ text starts with a title, a
    // column line, a comment and a blank line, and the test expects 2 header lines for it and 0
    // for CSV.
    std::string text = format == listFormat::csv ? "\"Easting\";Northing;\"Height\";code\r\n"
                                                 : "Survey export\nx y z\n# by hand\n\n";
    for (int i = 0; i < points; ++i) {
        char line[160];
        const double x = 512000.0 + static_cast<double>(random() % 100000) / 100.0;
        const double y = 6001000.0 + static_cast<double>(random() % 100000) / 1000.0;
        const double z = static_cast<double>(random() % 200000) / 1000.0 - 50.0;
        if (format == listFormat::csv) {
            std::snprintf(line, sizeof line, "%.2f;%.3f;%.3f;P%d%s", x, y, z, i,
                          random() % 4 == 0 ? "\r\n" : "\n");
            // CSV numbers use decimal commas, so "512345.67" becomes "512345,67" while the
            // semicolons separate fields.
            for (char* c = line; *c != 0; ++c) *c = *c == '.' ? ',' : *c;
        } else {
            // The XYZ lines mix space and comma separators, CRLF, leading and inner tabs, a
            // trailing word, an exponent and two extra fields.
            static const char* const forms[] = {"%.2f %.3f %.3f\n", "%.2f, %.3f, %.3f\r\n",
                                                "  %.2f\t%.3f\t%.3f ground\n", "%.2f %.3f %.6e\n",
                                                "%.2f,%.3f,%.3f,7,7\n"};
            std::snprintf(line, sizeof line, forms[random() % 5], x, y, z);
        }
        text += line;
        // About one point in 17 is followed by a blank line, and in XYZ also by a comment.
        if (random() % 17 == 0) text += format == listFormat::csv ? "\n" : "# a note\n\n";
    }
    return text;
}

TEST(ReadPoints, LinesReadTheSameWhateverTheSplitAndSource) {
    const std::string badLine = "512000.5 6001000.25 high\n";
    for (const listFormat format : {listFormat::xyz, listFormat::csv}) {
        std::string text = surveyLines(format, 400);
        for (const bool faulty : {false, true}) {
            SCOPED_TRACE(testing::Message() << (format == listFormat::csv ? "csv" : "xyz")
                                            << (faulty ? " with a bad line" : ""));
            std::string input = text;
            std::uint64_t badLineNumber = 0;
            if (faulty) {
                // After the 300th line: an error with its line, whatever the
                // split.
                std::size_t at = 0;
                for (int line = 0; line < 300; ++line) at = input.find('\n', at) + 1;
                badLineNumber = 301;
                input.insert(at, format == listFormat::csv ? "512000,5;6001000,25;high;A\n"
                                                           : badLine);
            }
            const textFile whole(input);
            // The reference is one thread with 1 MiB parts, which reads the whole text as one
            // part.
            const valuesRead expected =
                readLines(whole.fd(), format, std::size_t{1} << 20, std::size_t{1} << 20, 1);
            if (faulty) {
                // rfind from position 0 checks only that the message starts this way.
                EXPECT_EQ(expected.error.rfind("survey.xyz:" + std::to_string(badLineNumber) +
                                                   ": expected a number, found 'high'",
                                               0),
                          0u)
                    << expected.error;
            } else {
                EXPECT_EQ(expected.error, "");
                EXPECT_EQ(expected.values.size(), 3u * 400u);
                EXPECT_EQ(expected.headerLines, format == listFormat::csv ? 0u : 2u);
            }
            for (const bool piped : {false, true}) {
                for (const std::size_t target : {1, 7, 40, 123, 1000}) {
                    for (const int threads : {1, 2, 3}) {
                        SCOPED_TRACE(testing::Message() << target << "-byte parts, " << threads
                                                        << " threads" << (piped ? ", piped" : ""));
                        const textFile file(input);
                        const pipedText pipe(input);
                        const valuesRead got = readLines(piped ? pipe.fd() : file.fd(), format,
                                                        target, 200, threads);
                        EXPECT_EQ(got.error, expected.error);
                        EXPECT_EQ(got.headerLines, expected.headerLines);
                        ASSERT_EQ(got.values.size(), expected.values.size());
                        // Bytes are compared, so every double must be exactly the reference's.
                        EXPECT_EQ(std::memcmp(got.values.data(), expected.values.data(),
                                              got.values.size() * sizeof(double)),
                                  0);
                    }
                }
            }
        }
    }
}

// Quotes hold separators and quotes, never a line end: a quote left open is
// an error on its own line, wherever the parts begin.
TEST(ReadPoints, CsvQuotesReadTheSameWhateverTheSplit) {
    // The header's last field holds a separator and doubled quotes. Each record is like
    // "1,25;\"1,5\" ; \"-1\";\"P1; \"\"a\"\"\"", so a quoted number may be followed by a space.
    std::string text = "\"Easting\";\"Northing\";\"Height\";\"code; \"\"kind\"\"\"\n";
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(i);
        text += n + ",25;\"" + std::to_string(i % 7) + ",5\" ; \"-" + n + "\";\"P" + n +
                "; \"\"a\"\"\"\n";
    }
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "a quote left open on line 151" : "quotes closed");
        std::string input = text;
        if (open) {
            std::size_t at = 0;
            for (int line = 0; line < 150; ++line) at = input.find('\n', at) + 1;
            // The doubled quote stays inside the quote, so the quote opened before P is still open
            // at the line end.
            input.insert(at, "1;2;3;\"P; \"\"b\n");
        }
        const textFile whole(input);
        const valuesRead expected =
            readLines(whole.fd(), listFormat::csv, std::size_t{1} << 20, std::size_t{1} << 20, 1);
        EXPECT_EQ(expected.error, open ? "survey.xyz:151: a line end inside quotes" : "");
        EXPECT_EQ(expected.values.size(), 3u * (open ? 149u : 200u));
        if (expected.values.size() >= 6) {
            EXPECT_EQ(expected.values[3], 1.25);  // the first horizontal axis
            EXPECT_EQ(expected.values[4], -1.0);  // the height
            EXPECT_EQ(expected.values[5], 1.5);
        }
        for (const std::size_t target : {1, 7, 40, 123}) {
            for (const int threads : {1, 2, 3}) {
                SCOPED_TRACE(testing::Message() << target << "-byte parts, " << threads
                                                << " threads");
                const textFile file(input);
                const valuesRead got = readLines(file.fd(), listFormat::csv, target, 200, threads);
                EXPECT_EQ(got.error, expected.error);
                EXPECT_EQ(got.values, expected.values);
            }
        }
    }
}

TEST(ReadPoints, LineLongerThanAPartNamesItsLine) {
    std::string text = "x y z\n";
    for (int i = 0; i < 50; ++i) text += std::to_string(i) + " 2 3\n";
    text += "1 2 3 " + std::string(300, 'a') + "\n4 5 6\n";
    for (const bool piped : {false, true}) {
        for (const std::size_t target : {1, 40, 1000}) {
            for (const int threads : {1, 2}) {
                SCOPED_TRACE(testing::Message() << target << "-byte parts, " << threads
                                                << " threads" << (piped ? ", piped" : ""));
                const textFile file(text);
                const pipedText pipe(text);
                EXPECT_EQ(readLines(piped ? pipe.fd() : file.fd(), listFormat::xyz, target, 200,
                                    threads)
                              .error,
                          "survey.xyz:52: a line longer than 199 characters; is this a text "
                          "point list?");
            }
        }
    }
    // A fault after the long line is never reached, though a thread may
    // parse the part that holds it before the long line is found.
    std::string faultAfter = "x y z\n";
    for (int i = 0; i < 20; ++i) faultAfter += "4 5 6\n";
    faultAfter += "1 2 3 " + std::string(200, 'a') + "\n7 8 nine\n";
    for (int i = 0; i < 20; ++i) faultAfter += "4 5 6\n";
    for (int trial = 0; trial < 200; ++trial) {
        // Targets of 16, 40, 64, 88 and 112 bytes, repeated 40 times each with three threads, so
        // different parts race to be parsed first.
        const std::size_t target = 16 + static_cast<std::size_t>(trial % 5) * 24;
        SCOPED_TRACE(testing::Message() << target << "-byte parts");
        const textFile file(faultAfter);
        EXPECT_EQ(readLines(file.fd(), listFormat::xyz, target, 200, 3).error,
                  "survey.xyz:22: a line longer than 199 characters; is this a text point list?");
    }
}

}  // namespace
