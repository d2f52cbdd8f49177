#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "converter/kernels/scandata.h"

// Scanning a part of a point list: counting its words and lines, and turning
// its records into values. Whitespace is what formatted input skips: blanks,
// tabs, line ends, vertical tabs and form feeds. Each entry runs the kernels
// of the instruction set that kernels() has chosen.

// Words and line ends in data[0, size).
wordCount countWords(const char* data, std::size_t size);

// Offset one past the last whitespace byte in data[0, size), or 0 when there
// is none.
std::size_t endOfLastBlank(const char* data, std::size_t size);

// Parses the `words` words of data[0, size), which ends in whitespace, as
// the words numbered firstWord onward of the records (word 0 is field 1 of
// record 1); words numbered endWord or later are not read.
void parseRecords(const char* data, std::size_t size, std::uint64_t words,
                  std::uint64_t firstWord, std::uint64_t endWord, const recordLayout& layout,
                  parsedPart& out);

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

// The number of fields of an XYZ line when each is a number, else -1.
int xyzFieldCount(std::string_view line, const lineLayout& layout);

// What is wrong with an XYZ line before the first point, which is neither
// a point nor a header line (a header line holds a field that is not a
// number); empty when nothing is.
std::string xyzLineFault(std::string_view line, const lineLayout& layout);

// The instruction set in use: "avx512", "avx2", "sse2" or "portable".
const char* scanLevel();
