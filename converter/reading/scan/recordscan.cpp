/*
 * Forwards each scan entry to the matching member of the kernel table that kernels() returns, and
 * answers questions about single lines through the line helpers skippedLine, readLine and
 * numberFieldCount.
 */
#include "converter/reading/scan/recordscan.h"

#include "converter/kernels/kernels.h"
#include "converter/kernels/scan/linereader.h"

wordCount countWords(const char* data, std::size_t size) {
    return kernels().countWords(data, size);
}

std::size_t endOfLastBlank(const char* data, std::size_t size) {
    // An empty part is answered with 0 before the kernel is called.
    if (size == 0) return 0;
    return kernels().endOfLastBlank(data, size);
}

void parseRecords(const char* data, std::size_t size, std::uint64_t words,
                  std::uint64_t firstWord, std::uint64_t endWord, const recordLayout& layout,
                  parsedPart& out) {
    kernels().parseRecords(data, size, words, firstWord, endWord, layout, out);
}

void parseLines(const char* data, std::size_t size, const lineLayout& layout, parsedPart& out) {
    kernels().parseLines(data, size, layout, out);
}

bool isEmptyOrComment(std::string_view line) { return skippedLine(line); }

bool isPointLine(std::string_view line, const lineLayout& layout) {
    // readLine needs a part and a record to note results in; these scratch ones are dropped, so
    // asking changes nothing for the caller.
    parsedPart scratch;
    partialRecord record;
    return !skippedLine(line) && readLine(line, layout, record, scratch);
}

int xyzFieldCount(std::string_view line, const lineLayout& layout) {
    return numberFieldCount(line, layout);
}

std::string xyzLineFault(std::string_view line, const lineLayout& layout) {
    // Without the decimal-comma option, a line that looks like it uses decimal commas is reported
    // as that first.
    if (!layout.decimalComma && looksLikeDecimalCommas(line)) return decimalCommaProblem(line);
    const int fields = numberFieldCount(line, layout);
    // One or two numeric fields point to the points layout: two fields gives "the line holds 2
    // fields; ...". Any other count, -1 included, gives an empty message.
    if (fields == 1 || fields == 2) {
        return "the line holds " + std::to_string(fields) + (fields == 1 ? " field" : " fields") +
               "; is this the points layout? --format points reads it";
    }
    return {};
}

const char* scanLevel() { return kernels().name; }
