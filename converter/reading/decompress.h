#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

// Compressed input: recognised by the bytes it starts with, decompressed on
// a thread of its own into a pipe, which the reader then reads as any other.

enum class compression { none, gzip, zstd, xz, bzip2 };

// The longest start that tells the compressions apart.
inline constexpr std::size_t compressionMagicBytes = 6;

// What the first bytes of an input say it is compressed with.
compression compressionOf(std::string_view start);
const char* compressionName(compression kind);

class decompressingInput {
public:
    decompressingInput() = default;
    decompressingInput(const decompressingInput&) = delete;
    decompressingInput& operator=(const decompressingInput&) = delete;
    ~decompressingInput() { finish(false); }

    // Starts decompressing `start` (what was read of fd already) and the
    // rest of fd, which it reads to its end. Returns what is wrong, or an
    // empty string.
    std::string begin(int fd, compression kind, std::string start, std::string_view fileName);
    // The end of the pipe the decompressed bytes come out of.
    int output() const { return readEnd; }
    // Compressed bytes read so far; any thread may ask.
    std::uint64_t compressedBytes() const { return consumed.load(std::memory_order_relaxed); }
    // Stops reading the output, waits for the thread and returns what went
    // wrong in the compressed data or in reading it, or an empty string.
    // The reader's own faults come second to these: after corrupt data, a
    // decompressor may hand on bytes that were never written, so a reader
    // that failed has the decompressor look a little further.
    std::string finish(bool readerFailed);

private:
    void run();

    int in = -1;
    int readEnd = -1, writeEnd = -1;
    compression kind = compression::none;
    std::string startBytes;
    std::string name;
    std::string error;  // the thread's, read once it has been joined
    std::atomic<std::uint64_t> consumed{0};
    std::atomic<bool> drain{false};
    std::thread worker;
};
