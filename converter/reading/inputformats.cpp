#include "converter/reading/inputformats.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <unistd.h>

#include "converter/base/numbers.h"
#include "converter/base/text.h"
#include "converter/reading/csvheader.h"
#include "converter/reading/readfaults.h"
#include "converter/reading/tokenreader.h"

namespace {

constexpr int headerWords = 13;

// Units: words end at whitespace, lines at a line end. A part that ended
// between the two bytes of "\r\n" would count two line ends, so a word ends
// after the '\n' of one, and at a '\r' whose next byte is not known yet only
// when nothing else would end it within a part.

std::size_t firstBlank(const char* text, std::size_t from, std::size_t to) {
    for (; from < to; ++from) {
        if (!isBlankByte(text[from])) continue;
        return text[from] == '\r' && from + 1 < to && text[from + 1] == '\n' ? from + 1 : from;
    }
    return to;
}

std::size_t lastWordEnd(const char* text, std::size_t size) {
    if (size == 0 || text[size - 1] != '\r') return endOfLastBlank(text, size);
    const std::size_t before = endOfLastBlank(text, size - 1);
    return before != 0 ? before : size;
}

// A line ends at "\r\n", or at a '\n' or '\r' alone.
std::size_t lastLineEnd(const char* text, std::size_t size) {
    if (size == 0) return 0;
    if (text[size - 1] == '\n') return size;
    const std::size_t known = size - 1;
    const void* feed = ::memrchr(text, '\n', known);
    const std::size_t after =
        feed == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(feed) - text) + 1;
    const void* ret = ::memrchr(text + after, '\r', known - after);
    return ret == nullptr ? after
                          : static_cast<std::size_t>(static_cast<const char*>(ret) - text) + 1;
}

std::size_t firstLineEnd(const char* text, std::size_t from, std::size_t to) {
    if (from >= to) return to;
    const void* feed = std::memchr(text + from, '\n', to - from);
    const std::size_t limit =
        feed == nullptr ? to : static_cast<std::size_t>(static_cast<const char*>(feed) - text);
    const void* ret = std::memchr(text + from, '\r', limit - from);
    if (ret == nullptr) return limit;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(ret) - text);
    if (at + 1 == to) return to;
    return text[at + 1] == '\n' ? at + 1 : at;
}

// The parsers count '\n' alone as a line end: a lone '\r' becomes one,
// and the '\r' of "\r\n" stays as a blank at the end of its line.
void settleLineEnds(char* text, std::size_t size) {
    char* at = static_cast<char*>(std::memchr(text, '\r', size));
    char* const end = text + size;
    while (at != nullptr) {
        if (at + 1 == end || at[1] != '\n') *at = '\n';
        ++at;
        at = static_cast<char*>(std::memchr(at, '\r', static_cast<std::size_t>(end - at)));
    }
}

constexpr unitBoundary wordEnds{"word", ' ', lastWordEnd, firstBlank, true, settleLineEnds};
constexpr unitBoundary lineEnds{"line", '\n', lastLineEnd, firstLineEnd, true, settleLineEnds};

// Reads the first bytes of the input (those read already, then fd's) into
// start.unread, without a UTF-8 byte-order mark. A UTF-16 or UTF-32 mark is
// an error: there every character takes two or four bytes, and no word of
// the list would read as a number.
std::string skipByteOrderMark(int fd, std::string_view fileName, const inputStart& read,
                              partsStart& start) {
    std::string first(read.bytes);
    start.inputEnded = read.ended;
    if (std::string error = readAtLeast(fd, fileName, 4, first, start.inputEnded); !error.empty()) {
        return error;
    }
    start.bytesRead = first.size();
    // UTF-32 LE begins as UTF-16 LE does, so it is tried first.
    struct mark {
        std::string_view bytes;
        const char* encoding;
        const char* iconvName;
    };
    static constexpr mark marks[] = {
        {{"\xFF\xFE\0\0", 4}, "UTF-32 (little-endian)", "UTF-32LE"},
        {{"\0\0\xFE\xFF", 4}, "UTF-32 (big-endian)", "UTF-32BE"},
        {"\xFF\xFE", "UTF-16 (little-endian)", "UTF-16LE"},
        {"\xFE\xFF", "UTF-16 (big-endian)", "UTF-16BE"},
    };
    for (const mark& m : marks) {
        if (first.starts_with(m.bytes)) {
            return place(fileName, 1) + "the text is " + m.encoding +
                   ", which is not read; convert it to UTF-8 first, e.g. with 'iconv -f " +
                   m.iconvName + " -t UTF-8'";
        }
    }
    const std::string_view utf8Mark = "\xEF\xBB\xBF";
    start.unread.assign(std::string_view(first).starts_with(utf8Mark)
                            ? std::string_view(first).substr(utf8Mark.size())
                            : std::string_view(first));
    return {};
}

// The message for a header token that next() did not deliver.
std::string missingToken(tokenStatus status, const tokenReader& reader,
                         std::string_view fileName, const std::string& expected) {
    switch (status) {
    case tokenStatus::readFailed:
        return cannotRead(fileName, reader.readError());
    case tokenStatus::tooLong:
        return place(fileName, static_cast<std::uint64_t>(reader.currentLine())) +
               "a word longer than " + std::to_string(reader.maxTokenLength()) +
               " characters; is this a text point list?";
    default:
        return place(fileName, static_cast<std::uint64_t>(reader.tokenLine())) +
               "the file ends " + expected;
    }
}

// Whether the lines of `text` after its first line end, the first 100 of
// them or all when the text holds the rest of the input, each hold three or
// four numbers, as the lines of an XYZ list do.
bool looksLikeXyzLines(std::string_view text, bool wholeRest) {
    constexpr int linesLooked = 100;
    const lineLayout xyz{};
    std::size_t at = text.find_first_of("\r\n");
    int lines = 0;
    while (at < text.size() && lines < linesLooked) {
        const std::size_t begin = at + 1;
        at = text.find_first_of("\r\n", begin);
        if (at == std::string_view::npos) {
            if (!wholeRest) return false;
            at = text.size();
        }
        const std::string_view line = text.substr(begin, at - begin);
        if (isEmptyOrComment(line)) continue;
        const int fields = xyzFieldCount(line, xyz);
        if (fields != 3 && fields != 4) return false;
        ++lines;
    }
    return lines == linesLooked || (lines > 0 && wholeRest);
}

// The points format's header: 13 words and the record count, which says
// how many words the parts hold.
std::string readPointsHeader(int fd, std::string_view fileName, formatState& state,
                             partsStart& start) {
    const readerSettings& settings = state.settings;
    tokenReader reader(fd, settings.partSize, start.unread, start.bytesRead);
    reader.onBlock = settings.progress;
    std::string_view token;
    tokenStatus status = tokenStatus::token;
    for (int word = 0; word < headerWords; ++word) {
        if ((status = reader.next(token)) != tokenStatus::token) {
            return missingToken(status, reader, fileName,
                                "after " + std::to_string(word) + " of the " +
                                    std::to_string(headerWords) + " header words");
        }
    }
    if ((status = reader.next(token)) != tokenStatus::token) {
        return missingToken(status, reader, fileName, "before the record count");
    }
    const auto countLine = static_cast<std::uint64_t>(reader.tokenLine());
    std::int32_t recordCount = 0;
    switch (parseInt32(token, recordCount)) {
    case numberStatus::ok:
        break;
    case numberStatus::notNumber:
        return place(fileName, countLine) + "expected the record count, a whole number, found " +
               quoted(token);
    case numberStatus::outOfRange:
        return place(fileName, countLine) + "record count " + quoted(token) +
               " is beyond the 32-bit range";
    }
    if (recordCount <= 0) {
        start.endWord = 0;
        return {};
    }
    start.endWord = static_cast<std::uint64_t>(recordCount) *
                    static_cast<std::uint64_t>(settings.layout.fieldsPerRecord);
    if (reader.readError() != 0) return cannotRead(fileName, reader.readError());
    reader.readAhead();
    if (reader.readError() != 0) return cannotRead(fileName, reader.readError());
    state.looksLikeXyz = looksLikeXyzLines(reader.unread(), reader.inputEnded());
    start.unread = reader.unread();
    start.inputEnded = reader.inputEnded();
    start.line = static_cast<std::uint64_t>(reader.currentLine());
    start.lastWordLine = countLine;
    start.bytesRead = reader.bytesSoFar();
    return {};
}

// Steps over the lines of text[begin, size), which ends with a line end,
// while `skip(line, error)` holds, counting them in skippedLines. The first
// line it does not skip begins the points, unless it sets `error`.
template <class lineTest>
std::string skipLines(const char* text, std::size_t size, std::size_t& begin,
                      std::uint64_t& skippedLines, bool& begun, lineTest skip) {
    while (begin < size) {
        const auto* lineEnd =
            static_cast<const char*>(std::memchr(text + begin, '\n', size - begin));
        const std::string_view line(text + begin, static_cast<std::size_t>(lineEnd - text) - begin);
        std::string error;
        if (!skip(line, error)) {
            begun = error.empty();
            return error;
        }
        begin = static_cast<std::size_t>(lineEnd - text) + 1;
        ++skippedLines;
    }
    return {};
}

// XYZ: lines whose first three fields are not all numbers are header lines;
// empty lines and comments are skipped, not counted. A line of one or two
// numbers, or of decimal commas, is an error rather than a header.
std::string skipXyzHeader(const char* text, std::size_t size, std::size_t& begin,
                          std::uint64_t& skippedLines, bool& begun, formatState& state) {
    return skipLines(text, size, begin, skippedLines, begun,
                     [&state](std::string_view line, std::string& error) {
                         if (isEmptyOrComment(line)) return true;
                         error = xyzLineFault(line, state.lines);
                         if (!error.empty() || isPointLine(line, state.lines)) return false;
                         ++state.headerLines;
                         return true;
                     });
}

// CSV: the first line is the header row, whatever it holds; then empty
// lines and comments until the first point.
std::string skipCsvHeader(const char* text, std::size_t size, std::size_t& begin,
                          std::uint64_t& skippedLines, bool& begun, formatState& state) {
    return skipLines(text, size, begin, skippedLines, begun,
                     [&state](std::string_view line, std::string& error) {
                         if (state.headerRowRead) return isEmptyOrComment(line);
                         error = readHeaderRow(line, state.settings.columns, state.lines,
                                               state.columnNames);
                         state.headerRowRead = error.empty();
                         return state.headerRowRead;
                     });
}

void parseRecordPart(const partText& text, const formatState& state, parsedPart& out) {
    parseRecords(text.data, text.size, text.words, text.firstWord, text.endWord,
                 state.settings.layout, out);
}

void parseLinePart(const partText& text, const formatState& state, parsedPart& out) {
    parseLines(text.data, text.size, state.lines, out);
}

// Copies the fields of `from` that follow those `into` holds.
void completeRecord(partialRecord& into, const partialRecord& from, const recordLayout& layout) {
    for (int field = into.fields; field < into.fields + from.fields; ++field) {
        switch (layout.roles[field]) {
        case fieldRole::first:
            into.first = from.first;
            break;
        case fieldRole::height:
            into.height = from.height;
            break;
        case fieldRole::second:
            into.second = from.second;
            break;
        case fieldRole::ignored:
            break;
        }
    }
    into.fields += from.fields;
}

// Hands on the part's whole records.
void handWhole(const parsedPart& parsed, formatState& state) {
    if (parsed.records > 0) {
        state.take(pointBatch{parsed.first.data(), parsed.height.data(), parsed.second.data(),
                              parsed.records,
                              state.settings.locate ? parsed.cells.data() : nullptr});
    }
}

// Hands on the part's records, the first joined to the one that the parts
// before began; keeps the one it ends inside for the next.
void handRecords(const parsedPart& parsed, formatState& state) {
    partialRecord& pending = state.pending;
    const recordLayout& layout = state.settings.layout;
    if (parsed.head.fields > 0) {
        completeRecord(pending, parsed.head, layout);
        if (pending.fields == layout.fieldsPerRecord) {
            state.take(pointBatch{&pending.first, &pending.height, &pending.second, 1});
            pending = partialRecord{};
        }
    }
    handWhole(parsed, state);
    if (parsed.tail.fields > 0) pending = parsed.tail;
}

// The points format ends after the counted records.
std::string recordsEnded(std::string_view fileName, const partsTally& tally,
                         const formatState& state) {
    if (tally.words >= tally.endWord) return {};
    const auto fields = static_cast<std::uint64_t>(state.settings.layout.fieldsPerRecord);
    const std::uint64_t records = tally.endWord / fields;
    const std::uint64_t complete = tally.words / fields;
    const std::string of = " of " + std::to_string(records);
    return place(fileName, tally.lastWordLine) + "the file ends " +
           (tally.words % fields == 0 ? "after " + std::to_string(complete) + of + " records"
                                      : "in record " + std::to_string(complete + 1) + of);
}

// A line format must hold a point.
std::string somePoint(std::string_view fileName, const partsTally& tally, const formatState&) {
    if (tally.points == 0) return std::string(fileName) + ": the file holds no point";
    return {};
}

const inputFormat formatTable[] = {
    {.name = "points",
     .format = listFormat::points,
     .nameEndings = {},
     .readHeader = readPointsHeader,
     .parts = {.unit = wordEnds,
               .placedBeforeParsing = true,
               .skipLeading = nullptr,
               .parse = parseRecordPart,
               .handOn = handRecords,
               .checkEnd = recordsEnded}},
    {.name = "xyz",
     .format = listFormat::xyz,
     .nameEndings = {".xyz"},
     .readHeader = nullptr,
     .parts = {.unit = lineEnds,
               .placedBeforeParsing = false,
               .skipLeading = skipXyzHeader,
               .parse = parseLinePart,
               .handOn = handWhole,
               .checkEnd = somePoint}},
    {.name = "csv",
     .format = listFormat::csv,
     .nameEndings = {".csv", ".tsv"},
     .readHeader = nullptr,
     .parts = {.unit = lineEnds,
               .placedBeforeParsing = false,
               .skipLeading = skipCsvHeader,
               .parse = parseLinePart,
               .handOn = handWhole,
               .checkEnd = somePoint}},
};

}  // namespace

std::span<const inputFormat> inputFormats() { return formatTable; }

const inputFormat* findFormat(std::string_view name) {
    for (const inputFormat& row : formatTable) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

const inputFormat& formatOf(listFormat format) {
    const auto* row = std::find_if(std::begin(formatTable), std::end(formatTable),
                                   [format](const inputFormat& r) { return r.format == format; });
    // clang-format off
    assert(row != std::end(formatTable));
    // clang-format on
    return *row;
}

namespace {

// Whether text ends in `ending`, a lower-case ASCII ending, in any case; and
// if so, text without it.
bool endsIn(std::string_view& text, std::string_view ending) {
    if (text.size() <= ending.size()) return false;
    const std::string_view tail = text.substr(text.size() - ending.size());
    for (std::size_t i = 0; i < ending.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(tail[i])) != ending[i]) return false;
    }
    text.remove_suffix(ending.size());
    return true;
}

}  // namespace

const inputFormat* formatFromName(std::string_view fileName) {
    // Compression only hides the format's ending; reading it is another matter.
    for (const std::string_view compressed : {".gz", ".zst", ".xz", ".bz2"}) {
        if (endsIn(fileName, compressed)) break;
    }
    for (const inputFormat& row : formatTable) {
        for (const std::string_view ending : row.nameEndings) {
            std::string_view name = fileName;
            if (!ending.empty() && endsIn(name, ending)) return &row;
        }
    }
    return nullptr;
}

std::string readAtLeast(int fd, std::string_view fileName, std::size_t count, std::string& bytes,
                        bool& ended) {
    while (bytes.size() < count && !ended) {
        char more[16];
        const ssize_t n = ::read(fd, more, std::min(sizeof more, count - bytes.size()));
        if (n > 0) {
            bytes.append(more, static_cast<std::size_t>(n));
        } else if (n == 0) {
            ended = true;
        } else if (errno != EINTR) {
            return cannotRead(fileName, errno);
        }
    }
    return {};
}

std::string readFormat(int fd, std::string_view fileName, const inputFormat& format,
                       const readerSettings& settings,
                       const std::function<void(const pointBatch&)>& take, readSummary* summary,
                       const inputStart& read) {
    // Every part but the first is read from an offset; a slower way for
    // such a format would go unnoticed.
    if (!format.parts.unit.foundFromAnyOffset) {
        return "the " + std::string(format.name) + " format is not read: where its " +
               format.parts.unit.name + "s end cannot be found from any offset";
    }
    formatState state{settings, take, settings.lines};
    partsStart start;
    if (std::string error = skipByteOrderMark(fd, fileName, read, start); !error.empty()) {
        return error;
    }
    if (format.readHeader != nullptr) {
        if (std::string error = format.readHeader(fd, fileName, state, start); !error.empty()) {
            return error;
        }
        if (start.endWord == 0) return {};
    }
    std::string error = readParts(fd, fileName, settings, format.parts, state, start);
    if (summary != nullptr) {
        summary->headerLines = state.headerLines;
        std::copy(std::begin(state.lines.columns), std::end(state.lines.columns),
                  std::begin(summary->columns));
        summary->columnNames = state.columnNames;
        summary->looksLikeXyz = state.looksLikeXyz;
    }
    return error;
}
