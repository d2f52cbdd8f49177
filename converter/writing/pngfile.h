#pragma once

#include <cstdint>
#include <functional>
#include <string>

class outputFile;

// How a PNG's pixels are stored.
struct pngLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 8;
    bool rgb = false;  // three samples a pixel, else one of grey
    int compressionLevel = -1;  // zlib's 0..9; -1 for the library's default
};

// Appends a PNG of layout to output. line(i) gives line i's bytes as PNG
// stores them (16-bit samples most significant byte first); the lines are
// asked for in order, and each pointer need only live until the next call.
// Returns what went wrong inside the PNG library, or an empty string;
// failures to write are left in output's error(). Memory the library runs
// out of is thrown as std::bad_alloc.
std::string appendPng(outputFile& output, const pngLayout& layout,
                      const std::function<const unsigned char*(std::int64_t)>& line);

// The lines of one thread's blocks of appendPngOnThreads, as line(i) of
// appendPng: asked for in order, though the thread may skip ahead.
using pngLines = std::function<const unsigned char*(std::int64_t)>;

// Appends the PNG of layout that appendPng would, but for how its data is
// compressed: rows are filtered and deflated in blocks on up to `threads`
// threads, and joined into one zlib stream, the same for any number of
// threads. makeLines(blockLines) gives each thread its own lines, for blocks
// of at most blockLines lines. Throws std::bad_alloc.
void appendPngOnThreads(outputFile& output, const pngLayout& layout, int threads,
                        const std::function<pngLines(std::int64_t)>& makeLines);
