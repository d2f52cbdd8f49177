/*
 * Parses a text point list read from a descriptor: thirteen header words whose text is skipped, a
 * record count, then that many records of seven numbers each, keeping the second to fourth of each
 * record as a point. Tokens come from tokenReader::next. Each failure returns a message naming the
 * file and line instead of throwing. An empty string means success, with points then holding one
 * point per record.
 */
#include "converter/pointlist.h"

#include <algorithm>
#include <cstring>

#include "converter/numbers.h"
#include "converter/tokenreader.h"

namespace {

constexpr int headerWords = 13;
constexpr int fieldsPerRecord = 7;
// The shortest record: seven one-character numbers, each after a blank.
constexpr std::int64_t shortestRecordBytes = 2 * fieldsPerRecord;

// Builds the "file:line: " prefix that every parse message starts with.
std::string place(std::string_view fileName, long line) {
    return std::string(fileName) + ":" + std::to_string(line) + ": ";
}

// The message for a token that next() did not deliver.
std::string missingToken(tokenStatus status, const tokenReader& reader,
                         std::string_view fileName, const std::string& expected) {
    // A read failure reports the system error, and an overlong word is placed at the reader's
    // current line. Any other status is told as the file ending as expected describes, at the
    // reader's token line.
    switch (status) {
    case tokenStatus::readFailed:
        return "cannot read '" + std::string(fileName) + "': " + std::strerror(reader.readError());
    case tokenStatus::tooLong:
        return place(fileName, reader.currentLine()) + "a word longer than " +
               std::to_string(reader.maxTokenLength()) +
               " characters; is this a text point list?";
    default:
        return place(fileName, reader.tokenLine()) + "the file ends " + expected;
    }
}

}  // namespace

std::string readPointList(int fd, std::string_view fileName, std::int64_t fileSize,
                          std::vector<pvector>& points,
                          const std::function<void(std::uint64_t)>& progress,
                          std::size_t blockSize) {
    tokenReader reader(fd, blockSize);
    reader.onBlock = progress;
    std::string_view token;
    tokenStatus status = tokenStatus::token;

    // Only the number of header words is checked; their text is never parsed.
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
    std::int32_t recordCount = 0;
    // A word that is not a whole number and a count beyond 32 bits get different messages.
    switch (parseInt32(token, recordCount)) {
    case numberStatus::ok:
        break;
    case numberStatus::notNumber:
        return place(fileName, reader.tokenLine()) +
               "expected the record count, a whole number, found " + quoted(token);
    case numberStatus::outOfRange:
        return place(fileName, reader.tokenLine()) + "record count " + quoted(token) +
               " is beyond the 32-bit range";
    }

    points.clear();
    // A pipe has no size: there the list grows as records arrive.
    if (recordCount > 0 && fileSize >= 0) {
        // The reservation is capped by what the file can hold. With 1,000 bytes and a count of
        // 1,000,000, 1000 / 14 + 1 = 72 points are reserved, so an inflated count cannot force a
        // huge allocation.
        points.reserve(static_cast<std::size_t>(
            std::min<std::int64_t>(recordCount, fileSize / shortestRecordBytes + 1)));
    }

    // Fields 2 to 4 are the point; the others need only be numbers.
    float point[3] = {};
    // A zero or negative count reads no records and returns success with an empty list.
    for (std::int32_t record = 0; record < recordCount; ++record) {
        for (int field = 0; field < fieldsPerRecord; ++field) {
            if ((status = reader.next(token)) != tokenStatus::token) {
                const std::string of = " of " + std::to_string(recordCount);
                // A missing first field means the file ended between records, after `record`
                // complete ones. A missing later field means record + 1, counted from one, is cut
                // short.
                return missingToken(status, reader, fileName,
                                    field == 0
                                        ? "after " + std::to_string(record) + of + " records"
                                        : "in record " + std::to_string(record + 1) + of);
            }
            // Field indexes 1 to 3 fill point[0] to point[2]. The other four only go through
            // checkFloat, which validates without storing.
            const bool kept = field >= 1 && field <= 3;
            switch (kept ? parseFloat(token, point[field - 1]) : checkFloat(token)) {
            case numberStatus::ok:
                break;
            case numberStatus::notNumber:
                return place(fileName, reader.tokenLine()) + "expected a number, found " +
                       quoted(token);
            case numberStatus::outOfRange:
                return place(fileName, reader.tokenLine()) + "number " + quoted(token) +
                       " is beyond the single-precision range";
            }
        }
        // point is reused across records, but each record overwrites all three entries before
        // this, so no value carries over.
        points.emplace_back(point[0], point[1], point[2]);
    }
    return {};
}
