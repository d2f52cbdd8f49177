#pragma once

// The records of a part: a fixed number of words each, across line ends.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "converter/kernels/scan/recordreader.h"

namespace {

// Where a record's fields are, when each kept one is there once: a record
// whose bytes are all of the plain form then needs only them converted.
struct recordShape {
    int fields = 0;
    bool wholeRecords = false;
    int keptAt[3] = {};  // the first, the height, the second
    int ignoredAt[8] = {};
    int ignoredCount = 0;

    recordShape(const fieldRole* roles, int fieldsPerRecord) : fields(fieldsPerRecord) {
        int firstAt = -1, heightAt = -1, secondAt = -1, kept = 0;
        for (int f = 0; f < fields; ++f) {
            if (roles[f] == fieldRole::first) firstAt = f, ++kept;
            if (roles[f] == fieldRole::height) heightAt = f, ++kept;
            if (roles[f] == fieldRole::second) secondAt = f, ++kept;
            if (roles[f] == fieldRole::ignored) ignoredAt[ignoredCount++] = f;
        }
        wholeRecords = kept == 3 && firstAt >= 0 && heightAt >= 0 && secondAt >= 0;
        keptAt[0] = firstAt;
        keptAt[1] = heightAt;
        keptAt[2] = secondAt;
    }
};

// A whole record whose words start at s and end at e, read at once when
// none of its bytes is unusual: then only the kept fields are converted.
// False when it must be read field by field.
template <class simd>
[[gnu::always_inline]] inline bool quickRecord(const recordReader<simd>& reader,
                                               const recordShape& shape, const std::uint32_t* s,
                                               const std::uint32_t* e, partialRecord& record) {
    const int fields = shape.fields;
    // Words below 32 characters, so that the ignored ones lie inside the
    // float range when they have no exponent.
    std::uint32_t lengths = 0;
    for (int f = 0; f < fields; ++f) lengths |= e[f] - s[f];
    if (lengths >= 32) return false;
    if (noneSet(reader.notPlainBits, s[0], e[fields - 1])) {
        return reader.template quickKept<false>(s, e, shape.keptAt, record);
    }
    if (!noneSet(reader.unusualBits, s[0], e[fields - 1])) return false;
    bool whole = reader.template quickKept<true>(s, e, shape.keptAt, record);
    // An ignored field with an exponent must lie inside the float range.
    for (int k = 0; k < shape.ignoredCount && whole; ++k) {
        const int f = shape.ignoredAt[k];
        // Under 32 characters: one read of the bitmap.
        if (bitsOf(reader.notPlainBits, s[f], e[f] - s[f]) == 0) continue;
        whole = reader.quickInRange(s[f], e[f]);
    }
    return whole;
}

// The part's columns, which prepareRecords has made room in.
struct recordColumns {
    double* first;
    float* height;
    double* second;

    [[gnu::always_inline]] void keep(std::size_t& records, const partialRecord& record) const {
        first[records] = record.first;
        height[records] = record.height;
        second[records] = record.second;
        ++records;
    }
};

// Room in the part's columns for every record of `words` words.
inline recordColumns prepareRecords(parsedPart& out, std::uint64_t words, int fields) {
    out.head = out.tail = partialRecord{};
    out.failed = false;
    const auto most = static_cast<std::size_t>(words / static_cast<std::uint64_t>(fields) + 1);
    if (out.height.size() < most) {
        out.first.resize(most);
        out.second.resize(most);
        out.height.resize(most);
    }
    return {out.first.data(), out.height.data(), out.second.data()};
}

template <class simd>
void parseRecordsWith(const char* data, std::size_t size, std::uint64_t words,
                      std::uint64_t firstWord, std::uint64_t endWord, const recordLayout& layout,
                      parsedPart& out) {
    const int fields = layout.fieldsPerRecord;
    const recordColumns columns = prepareRecords(out, words, fields);
    const std::size_t blocks = (size + 63) / 64;
    // A run holds at most 32 words a block, and the run before may leave
    // the words of a record begun and one word still to end.
    prepareIndex(out, size, indexRunBlocks * 32 + 64 + 8);
    std::uint32_t* const starts = out.wordStarts.data();
    std::uint32_t* const ends = out.wordEnds.data();
    const recordReader<simd> reader(data, out, layout.roles, layout.doubleHorizontal);
    const recordShape shape(reader.roles, fields);

    std::size_t records = 0;
    int field = static_cast<int>(firstWord % static_cast<std::uint64_t>(fields));
    bool inHead = field != 0;  // finishing a record that an earlier part began
    partialRecord record;
    const std::uint64_t wordsToRead = std::min(words, endWord > firstWord ? endWord - firstWord : 0);
    const auto perRecord = static_cast<std::size_t>(fields);

    wordIndex state;
    std::size_t startCount = 0, endCount = 0;
    std::uint64_t n = 0;
    for (std::size_t block = 0; block < blocks && n < wordsToRead; block += indexRunBlocks) {
        const std::size_t runEnd = std::min(blocks, block + indexRunBlocks);
        for (std::size_t b = block; b < runEnd; ++b) {
            indexBlock<simd>(data, size, b * 64, state, starts, startCount, ends, endCount,
                             out.notPlainBits.data(), out.unusualBits.data(),
                             out.pointBits.data());
        }
        std::size_t i = 0;
        const auto wordsHere = static_cast<std::size_t>(
            std::min<std::uint64_t>(endCount, wordsToRead - n));
        // A record that the next run ends waits for it, to be read whole,
        // unless no words are to come.
        const bool moreToCome = runEnd < blocks && n + endCount < wordsToRead;
        while (i < wordsHere) {
            if (field == 0 && shape.wholeRecords) {
                if (wordsHere - i < perRecord && moreToCome) break;
                if (wordsHere - i >= perRecord &&
                    quickRecord(reader, shape, starts + i, ends + i, record)) {
                    columns.keep(records, record);
                    i += perRecord;
                    continue;
                }
            }
            if (!reader.field(starts[i], ends[i], reader.roles[field], record)) break;
            ++i;
            ++record.fields;
            if (++field == fields) {
                if (inHead) {
                    out.head = record;
                    inHead = false;
                } else {
                    columns.keep(records, record);
                }
                record = partialRecord{};
                field = 0;
            }
        }
        n += i;
        if (out.failed) break;
        // The words not read yet, ended or not.
        std::copy(starts + i, starts + startCount, starts);
        std::copy(ends + i, ends + endCount, ends);
        startCount -= i;
        endCount -= i;
    }
    if (inHead) {
        // The record that an earlier part began does not end in this part.
        out.head = record;
        out.records = 0;
        return;
    }
    out.records = records;
    if (!out.failed) out.tail = record;
}

}  // namespace
