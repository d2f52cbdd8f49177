#pragma once

#include <string>

// A text compressed as the usual tools write it, through the same
// libraries: one gzip member, zstd frame, xz stream or bzip2 stream.

struct compressor {
    const char* name;  // as messages name it: "gzip", "zstd", "xz", "bzip2"
    const char* ending;  // of a file's name: ".gz", ".zst", ".xz", ".bz2"
    std::string (*pack)(const std::string& text);
};

extern const compressor compressors[4];
