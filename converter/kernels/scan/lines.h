#pragma once

// The lines of a part in the line formats (XYZ and CSV), one point a line.
// The usual XYZ line goes through the word index; every other line goes to
// the line reader.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "converter/kernels/scan/linereader.h"
#include "converter/kernels/scan/recordreader.h"

namespace {

// XYZ lines through the word index: a line of three words whose bytes are
// all of the plain form is converted at once; any other line (commas,
// comments, more fields, other spellings) goes to the line reader above.
template <class simd>
void parseXyzLinesWith(const char* data, std::size_t size, const lineLayout& layout,
                       parsedPart& out) {
    const std::size_t blocks = (size + 63) / 64;
    // A run holds at most 64 line ends a block.
    prepareIndex(out, size, indexRunBlocks * 64 + 64 + 1);
    std::uint32_t* const starts = out.wordStarts.data();
    std::uint32_t* const ends = out.wordEnds.data();
    std::uint32_t* const lineEnds = out.lineEndPositions.data();
    const fieldRole roles[8] = {fieldRole::first, fieldRole::second, fieldRole::height};
    const recordReader<simd> reader(data, out, roles, layout.doubleHorizontal);
    wordIndex state;
    std::size_t startCount = 0, endCount = 0, lineCount = 0;
    std::uint64_t linesBefore = 0;  // lines of the runs before
    std::size_t lineStart = 0;
    std::size_t records = 0;
    partialRecord record;
    bool longLine = false;  // the next line has words no longer kept
    for (std::size_t block = 0; block < blocks; block += indexRunBlocks) {
        const std::size_t runEnd = std::min(blocks, block + indexRunBlocks);
        for (std::size_t b = block; b < runEnd; ++b) {
            const std::size_t base = b * 64;
            indexBlock<simd>(data, size, base, state, starts, startCount, ends, endCount,
                             out.notPlainBits.data(), out.unusualBits.data(),
                             out.pointBits.data());
            std::uint64_t blank = 0, lineEnd = 0;
            simd::classify(data + base, blank, lineEnd);
            if (size - base < 64) lineEnd &= (std::uint64_t{1} << (size - base)) - 1;
            simd::appendPositions(lineEnds, lineCount, lineEnd, static_cast<std::uint32_t>(base));
        }
        // Room for a record from every line of the run.
        if (out.height.size() < records + lineCount) {
            const std::size_t grown = std::max<std::size_t>(4096, 2 * (records + lineCount));
            out.first.resize(grown);
            out.second.resize(grown);
            out.height.resize(grown);
        }
        std::size_t w = 0, l = 0;
        for (; l < lineCount; ++l) {
            const std::size_t stop = lineEnds[l];
            bool quick = false;
            if (!longLine && startCount - w >= 3 && starts[w + 2] < stop &&
                (startCount - w == 3 || starts[w + 3] > stop)) {
                const std::uint32_t* const s = starts + w;
                const std::uint32_t* const e = ends + w;
                // x, y and z: the first, the second and the height.
                static constexpr int keptAt[3] = {0, 2, 1};
                if (noneSet(reader.notPlainBits, s[0], e[2])) {
                    quick = reader.template quickKept<false>(s, e, keptAt, record);
                } else if (noneSet(reader.unusualBits, s[0], e[2])) {
                    quick = reader.template quickKept<true>(s, e, keptAt, record);
                }
            }
            if (quick) {
                keepRecord(out, records, record);
                w += 3;
            } else {
                const std::string_view line(data + lineStart, stop - lineStart);
                if (!skippedLine(line)) {
                    if (!readLine(line, layout, record, out)) {
                        out.lineEndsBeforeBadWord = linesBefore + l;
                        out.records = records;
                        return;
                    }
                    keepRecord(out, records, record);
                }
                while (w < startCount && starts[w] < stop) ++w;
            }
            longLine = false;
            lineStart = stop + 1;
        }
        linesBefore += lineCount;
        lineCount = 0;
        // The words of the line still to end. Once it has four, the line
        // reader takes it, and only a word still open is kept, so that a
        // long line needs no more room.
        const std::size_t pendingStarts = startCount - w, pendingEnds = endCount - w;
        if (pendingStarts >= 4) {
            starts[0] = starts[startCount - 1];
            startCount = pendingStarts > pendingEnds ? 1 : 0;
            endCount = 0;
            longLine = true;
        } else {
            std::copy(starts + w, starts + startCount, starts);
            startCount = pendingStarts;
            std::copy(ends + w, ends + endCount, ends);
            endCount = pendingEnds;
        }
    }
    out.records = records;
    out.lineEnds = linesBefore;
}

template <class simd>
void parseLinesWith(const char* data, std::size_t size, const lineLayout& layout,
                    parsedPart& out) {
    out.head = out.tail = partialRecord{};
    out.failed = false;
    out.problem.clear();
    if (layout.separator == 0 && layout.columns[0] == 0 && layout.columns[1] == 1 &&
        layout.columns[2] == 2) {
        return parseXyzLinesWith<simd>(data, size, layout, out);
    }
    std::size_t records = 0;
    const char* p = data;
    const char* const end = data + size;
    std::uint64_t lineEnds = 0;
    partialRecord record;
    while (p < end) {
        if (records == out.height.size()) {
            const std::size_t grown = std::max<std::size_t>(4096, 2 * records);
            out.first.resize(grown);
            out.second.resize(grown);
            out.height.resize(grown);
        }
        const char* const lineEnd =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* const stop = lineEnd != nullptr ? lineEnd : end;
        const std::string_view line(p, static_cast<std::size_t>(stop - p));
        if (!skippedLine(line)) {
            if (!readLine(line, layout, record, out)) {
                out.lineEndsBeforeBadWord = lineEnds;
                break;
            }
            keepRecord(out, records, record);
        }
        ++lineEnds;
        p = stop + 1;
    }
    out.records = records;
    out.lineEnds = lineEnds;
}

}  // namespace
