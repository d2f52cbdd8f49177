#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "converter/base/numbers.h"

// Scanning a part of a point list: counting its words and lines, and turning
// its records into values. Whitespace is what formatted input skips: blanks,
// tabs, line ends, vertical tabs and form feeds. Each entry uses the widest
// SIMD that the CPU offers, chosen once, at the first call.

// Bytes that must be readable past the end of a part handed to these
// functions; their contents do not matter.
inline constexpr std::size_t scanSlack = 64;

// What a field of a record is for. Every field must be a number; only the
// first horizontal coordinate, the height and the second horizontal
// coordinate are kept.
enum class fieldRole : std::uint8_t { ignored, first, height, second };

struct recordLayout {
    int fieldsPerRecord = 7;
    fieldRole roles[8] = {fieldRole::ignored, fieldRole::first,   fieldRole::height,
                          fieldRole::second,  fieldRole::ignored, fieldRole::ignored,
                          fieldRole::ignored, fieldRole::ignored};
    // The horizontal coordinates correctly rounded to double rather than to
    // float (world coordinates).
    bool doubleHorizontal = false;
};

struct wordCount {
    std::uint64_t words = 0;
    std::uint64_t lineEnds = 0;
    // Line ends before the last word's first character, when there is one.
    std::uint64_t lineEndsBeforeLastWord = 0;
};

// Words and line ends in data[0, size).
wordCount countWords(const char* data, std::size_t size);

// Offset one past the last whitespace byte in data[0, size), or 0 when there
// is none.
std::size_t endOfLastBlank(const char* data, std::size_t size);

// The values of one record as far as they have been read.
struct partialRecord {
    double first = 0.0;
    double second = 0.0;
    float height = 0.0f;
    int fields = 0;  // fields read, counted from the record's first
};

// A part's records. `head` holds the fields that finish a record that began
// in an earlier part, `tail` those of the record the part ends inside.
struct parsedPart {
    partialRecord head;
    // The whole records: the first `records` entries of each.
    std::size_t records = 0;
    std::vector<double> first, second;
    std::vector<float> height;
    std::vector<std::uint32_t> cells;  // for the reader's locate
    partialRecord tail;
    // In the whole part, counted by the line formats' parsing when no line
    // fails.
    std::uint64_t lineEnds = 0;
    // The first word that is not a number, if any; the records before it are
    // complete, nothing after it is.
    bool failed = false;
    numberStatus failure = numberStatus::ok;
    std::string badWord;
    std::uint64_t lineEndsBeforeBadWord = 0;
    bool badWordIsHorizontalDouble = false;
    std::string problem;  // a fault of the line rather than of a number
    // The reader's room: where the words are, and bitmaps of the bytes.
    std::vector<std::uint32_t> wordStarts, wordEnds, lineEndPositions;
    std::vector<std::uint64_t> notPlainBits, unusualBits, pointBits;
};

// Parses the `words` words of data[0, size), which ends in whitespace, as
// the words numbered firstWord onward of the records (word 0 is field 1 of
// record 1); words numbered endWord or later are not read.
void parseRecords(const char* data, std::size_t size, std::uint64_t words,
                  std::uint64_t firstWord, std::uint64_t endWord, const recordLayout& layout,
                  parsedPart& out);

// Lines of plain point lists, one point a line: XYZ (fields between blanks,
// tabs or commas) and CSV (fields between one separator character).
struct lineLayout {
    // ',' or ';' for CSV; 0 for XYZ, where a run of blanks, with at most one
    // comma in it, separates two fields.
    char separator = 0;
    // With ';' between fields a comma in a number is its decimal point.
    bool decimalComma = false;
    // The columns (from 0) of the first horizontal axis, the second and the
    // height.
    int columns[3] = {0, 1, 2};
    bool doubleHorizontal = false;
};

// Parses the lines of data[0, size), which ends with a line end, into points.
// Empty lines and lines that start with '#' are skipped. A line that does not
// hold the needed columns as numbers is an error; "nan" in any letter case is
// a number. On an error, `problem` says what is wrong when it is not a bad
// number.
void parseLines(const char* data, std::size_t size, const lineLayout& layout, parsedPart& out);

// Whether a line (without its line end) is empty or a comment, which the
// line formats skip.
bool isEmptyOrComment(std::string_view line);

// Whether a line (without its line end) holds numbers in the columns that
// layout needs; for telling header lines from points.
bool isPointLine(std::string_view line, const lineLayout& layout);

// The instruction set in use: "avx512", "avx2", "sse2" or "portable".
const char* scanLevel();

// For tests: forces the instruction set from now on; false when the CPU lacks it.
enum class scanSet { portable, sse2, avx2, avx512 };
bool useScanSet(scanSet set);
