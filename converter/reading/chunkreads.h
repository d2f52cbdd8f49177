#pragma once

// A part of an input, and the reading of one chunk of a file into it, for
// the part pipeline.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "converter/reading/partpipeline.h"

// A stretch of the input that ends with a unit, and what became of it. Read
// from a pipe, a part is filled and counted on the calling thread and parsed
// by any; read from a file at an offset, it is read, counted and parsed by
// one thread, and its place among the words and lines is found in between,
// in input order (unless the rules parse parts first and count as they do).
struct part {
    enum class state { free, filled, reading, counted, placed, parsing, parsed };
    state now = state::free;
    std::uint64_t sequence = 0;
    std::vector<char> text;
    std::size_t begin = 0;  // where its points start in `text`: after leading units
    std::size_t size = 0;   // where they end
    std::uint64_t words = 0;
    std::uint64_t firstWord = 0;  // counted from the first record's first field
    std::uint64_t firstLine = 1;
    parsedPart parsed;
    // Read at an offset: the units that begin in the chunk of the file at
    // `chunk`.
    std::uint64_t chunk = 0;
    wordCount count;
    std::uint64_t readEnd = 0;  // offset one past the last byte read
    int readFailed = 0;         // errno of a failed read
    bool last = false;          // nothing follows it in the file
    bool longUnit = false;      // its units are followed by one too long
};

// Reads into p the units that begin in its chunk: from the first that
// begins at or after the chunk's start to the end of the one that holds its
// last byte; `base` is where the parts of the file begin. A failed read
// leaves its errno in the part.
void readChunk(int fd, const readerSettings& settings, const partRules& rules, std::uint64_t base,
               part& p);
