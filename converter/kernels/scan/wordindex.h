#pragma once

// The word index: where the words of a part start and end, and which of
// their bytes are not of the plain number form, as bitmaps of 64 bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "converter/kernels/scan/plainnumbers.h"
#include "converter/kernels/scandata.h"

namespace {

// Where the words of a part are, found 64 bytes at a time: a bit per byte
// for whitespace, digits, points and signs gives every word's start and end
// at once, and marks the bytes that do not belong to a number of the plain
// form [+-]digits[.digits][(e|E)[+-]digits]. A word without such a mark is
// a number of that form; only the fields that are kept are then converted,
// and every other word goes to the full reader.
struct wordIndex {
    std::uint64_t previousBlank = 1;  // the part begins after whitespace
    std::uint64_t previousDigit = 0;
    std::uint64_t previousExponent = 0;
    std::uint64_t pointCarry = 0;
    std::uint64_t exponentCarry = 0;
};

// ~runs + marks + carry, which leaves the bit after a second mark in a run
// set and, for a run with one mark, clears the bits after it; see indexBlock.
inline std::uint64_t addToRuns(std::uint64_t runs, std::uint64_t marks, std::uint64_t& carry) {
    std::uint64_t sum = 0;
    const bool carried = __builtin_add_overflow(runs, marks, &sum);
    const bool carriedAgain = __builtin_add_overflow(sum, carry, &sum);
    carry = std::uint64_t{carried || carriedAgain};
    return sum;
}

template <class simd>
inline void indexBlock(const char* data, std::size_t size, std::size_t base, wordIndex& state,
                       std::uint32_t* starts, std::size_t& startCount, std::uint32_t* ends,
                       std::size_t& endCount, std::uint64_t* notPlainBits,
                       std::uint64_t* unusualBits, std::uint64_t* pointBits) {
    std::uint64_t blank = 0, digit = 0, point = 0, sign = 0;
    simd::classifyNumbers(data + base, blank, digit, point, sign);
    std::uint64_t inside = ~std::uint64_t{0};
    if (size - base < 64) {
        inside = (std::uint64_t{1} << (size - base)) - 1;
        blank |= ~inside;
        digit &= inside;
        point &= inside;
        sign &= inside;
    }
    const std::uint64_t blankBefore = (blank << 1) | state.previousBlank;
    const std::uint64_t wordStart = ~blank & blankBefore;
    const std::uint64_t wordEnd = blank & ~blankBefore;
    const std::uint64_t digitBefore = (digit << 1) | state.previousDigit;
    // The byte after the block is readable: parts have slack past their end.
    const char next = data[base + 64];
    const std::uint64_t digitAfter = (digit >> 1) | (std::uint64_t{isDecimalDigit(next)} << 63);
    // The plain form: a sign begins the word, a digit or point follows it,
    // and a point has a digit on at least one side ("12.", ".5").
    std::uint64_t notPlain = ~(blank | digit | point | sign);
    notPlain |= point & ~(digitBefore | digitAfter);
    // A second point in a word: each point's bit, added to the word's run
    // of non-blank bits, carries to the blank after the word, and the bit
    // of a second point is left set. (A carry that a faulty word passes on
    // marks the next word too, which only slows it down.)
    notPlain |= addToRuns(~blank, point, state.pointCarry) & point;
    const std::uint64_t pointAfter = (point >> 1) | (std::uint64_t{next == '.'} << 63);
    const std::uint64_t misplacedSign = sign & ~(wordStart & (digitAfter | pointAfter));
    std::uint64_t unusual = notPlain | misplacedSign;
    std::uint64_t exponent = 0;
    if ((notPlain | state.previousExponent | state.exponentCarry) != 0) {
        // Perhaps an exponent: its letter has a digit before it and a digit
        // or sign after it, a sign may follow it, and the bits between a
        // word's one exponent and its end are cleared by the same sum as for
        // points, so that a point or a second exponent there shows.
        exponent = simd::exponentMask(data + base) & inside;
        const std::uint64_t exponentBefore = (exponent << 1) | state.previousExponent;
        const std::uint64_t signAfter =
            (sign >> 1) | (std::uint64_t{next == '-' || next == '+'} << 63);
        const std::uint64_t signPlace =
            (wordStart & (digitAfter | pointAfter)) | (exponentBefore & digitAfter);
        unusual = (notPlain & ~exponent) | (sign & ~signPlace);
        unusual |= exponent & ~(digitBefore & (digitAfter | signAfter));
        const std::uint64_t exponentSum = addToRuns(~blank, exponentBefore, state.exponentCarry);
        unusual |= exponentSum & exponentBefore;
        unusual |= point & ~blank & ~exponentSum;
    }
    // In a word with no unusual byte, the bytes that are not plain are its
    // exponent letter and sign.
    notPlainBits[base / 64] = notPlain | misplacedSign;
    unusualBits[base / 64] = unusual;
    pointBits[base / 64] = point;
    state.previousBlank = blank >> 63;
    state.previousDigit = digit >> 63;
    state.previousExponent = exponent >> 63;
    const auto at = static_cast<std::uint32_t>(base);
    simd::appendPositions(starts, startCount, wordStart, at);
    simd::appendPositions(ends, endCount, wordEnd, at);
}

// The `length` bits of a per-byte bitmap from byte `start`; length below 64.
inline std::uint64_t bitsOf(const std::uint64_t* map, std::size_t start, std::size_t length) {
    const std::size_t word = start / 64, offset = start % 64;
    const std::uint64_t bits = (map[word] >> offset) | ((map[word + 1] << 1) << (63 - offset));
    return bits & ((std::uint64_t{1} << length) - 1);
}

// Whether a per-byte bitmap has no bit set in bytes [start, end), end > start.
inline bool noneSet(const std::uint64_t* map, std::size_t start, std::size_t end) {
    std::size_t word = start / 64;
    const std::size_t last = (end - 1) / 64;
    std::uint64_t bits = map[word] & (~std::uint64_t{0} << (start % 64));
    while (word < last) {
        if (bits != 0) return false;
        bits = map[++word];
    }
    return (bits & (~std::uint64_t{0} >> (63 - (end - 1) % 64))) == 0;
}

// The bytes of a part indexed before its words are read, in runs of this
// many blocks of 64, so that the positions stay in the nearest cache.
constexpr std::size_t indexRunBlocks = 32;

// The reader's room for a part of `size` bytes, with room for `positions`
// word and line positions in a run.
inline void prepareIndex(parsedPart& out, std::size_t size, std::size_t positions) {
    const std::size_t blocks = (size + 63) / 64;
    if (out.unusualBits.size() < blocks + 2) {
        out.notPlainBits.resize(blocks + 2);
        out.unusualBits.resize(blocks + 2);
        out.pointBits.resize(blocks + 2);
    }
    if (out.wordStarts.size() < positions) {
        out.wordStarts.resize(positions);
        out.wordEnds.resize(positions);
        out.lineEndPositions.resize(positions);
    }
}

}  // namespace
