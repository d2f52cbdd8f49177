#include "converter/reading/chunkreads.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace {

// The bytes of a file from one offset on, read into a part.
struct chunkBytes {
    int fd;
    part& into;
    std::uint64_t from;
    std::size_t have = 0;
    bool atEnd = false;

    // Reads on until `want` bytes are in or the file ends; false when a read
    // fails, with its errno in the part.
    bool readTo(std::size_t want) {
        if (into.text.size() < want + scanSlack + 1) into.text.resize(want + scanSlack + 1);
        while (have < want && !atEnd) {
            const ssize_t n =
                ::pread(fd, into.text.data() + have, want - have, static_cast<off_t>(from + have));
            if (n > 0) {
                have += static_cast<std::size_t>(n);
            } else if (n == 0) {
                atEnd = true;
            } else if (errno != EINTR) {
                into.readFailed = errno;
                return false;
            }
        }
        return true;
    }
};

// Finds `end`, one past the end of the unit that begins at `unit` and
// holds no unit end before `scanned`, reading on as it needs; at `unit`
// with the part's longUnit set when the unit is longer than a part may
// be. False when a read fails.
bool findUnitEnd(chunkBytes& bytes, const readerSettings& settings, const partRules& rules,
                 std::size_t unit, std::size_t scanned, std::size_t& end) {
    for (;;) {
        // A unit must end within partSize bytes of its start.
        const std::size_t stop = std::min(bytes.have, unit + settings.partSize);
        const std::size_t at = rules.unit.firstEnd(bytes.into.text.data(), scanned, stop);
        if (at < stop) {
            end = at + 1;
            return true;
        }
        if (bytes.have >= unit + settings.partSize) {
            end = unit;
            bytes.into.longUnit = true;
            return true;
        }
        if (bytes.atEnd) {
            // The last unit ends with the file.
            end = bytes.have;
            if (bytes.have > unit) bytes.into.text[end++] = rules.unit.terminator;
            return true;
        }
        const bool more = bytes.readTo(unit + settings.partSize);
        bytes.into.readEnd = bytes.from + bytes.have;
        if (!more) return false;
    }
}

}  // namespace

void readChunk(int fd, const readerSettings& settings, const partRules& rules, std::uint64_t base,
               part& p) {
    const std::size_t target = std::min(settings.partTarget, settings.partSize);
    chunkBytes bytes{fd, p, p.chunk == base ? p.chunk : p.chunk - 1};
    // Index of the chunk's last byte in p.text.
    const auto last = static_cast<std::size_t>(p.chunk + target - 1 - bytes.from);
    p.begin = p.size = 0;
    p.count = wordCount{};
    p.readFailed = 0;
    p.last = p.longUnit = false;
    const bool read = bytes.readTo(last + 1 + std::min<std::size_t>(4096, settings.partSize));
    p.readEnd = bytes.from + bytes.have;
    if (!read) return;
    // The first unit begins after the first unit end from the byte
    // before the chunk; none before its last byte leaves it empty.
    const std::size_t scanned = std::min(bytes.have, last);
    std::size_t start = 0;
    if (p.chunk != base) {
        // The byte after the chunk's last may tell where a unit ends.
        start = rules.unit.firstEnd(p.text.data(), 0, std::min(bytes.have, last + 1));
        if (start >= scanned) {
            p.last = bytes.atEnd && bytes.have <= last + 1;
            return;
        }
        ++start;
    }
    // The unit that holds the chunk's last byte (or the file's, if that
    // comes first) begins at `unit`.
    const std::size_t unit = start + rules.unit.lastEnd(p.text.data() + start, scanned - start);
    std::size_t end = 0;
    if (!findUnitEnd(bytes, settings, rules, unit, scanned, end)) return;
    p.begin = start;
    p.size = end;
    if (rules.unit.settle != nullptr) rules.unit.settle(p.text.data() + start, end - start);
    if (rules.placedBeforeParsing) p.count = countWords(p.text.data() + start, end - start);
    p.last = bytes.atEnd && end >= bytes.have;
}
