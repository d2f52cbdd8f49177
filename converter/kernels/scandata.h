#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "converter/base/numbers.h"

// What the scanning kernels read and write: the layouts of records and
// lines, the counts of a part's words, and a part's parsed points.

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

// Lines of plain point lists, one point a line: XYZ (fields between blanks,
// tabs or commas) and CSV (fields between one separator character).
struct lineLayout {
    // ',', ';' or a tab for CSV; 0 for XYZ, where a run of blanks, with at
    // most one comma in it, separates two fields.
    char separator = 0;
    // With ';' or a tab between fields a comma in a number is its decimal
    // point.
    bool decimalComma = false;
    // The columns (from 0) of the first horizontal axis, the second and the
    // height.
    int columns[3] = {0, 1, 2};
    bool doubleHorizontal = false;
};
