#include "converter/reading/decompress.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <bzlib.h>
#include <fcntl.h>
#include <lzma.h>
#include <pthread.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "converter/reading/readfaults.h"

namespace {

constexpr std::size_t bufferBytes = std::size_t{1} << 18;

// The compressed bytes: what was read before the decompressor began, then
// the rest of the file, counted as they are taken.
class compressedSource {
public:
    compressedSource(int fd, const std::string& start, std::atomic<std::uint64_t>& consumed)
        : fd(fd), start(start), consumed(consumed), buffer(bufferBytes) {}

    // The next bytes, at least one, or none at the end of the input, once
    // `stopped`, or with an error in `error`.
    bool next(const std::uint8_t*& data, std::size_t& size, std::string& error,
              std::string_view fileName) {
        if (consumed.load(std::memory_order_relaxed) >= readUpTo) {
            stopped = true;
            return false;
        }
        if (startTaken < start.size()) {
            data = reinterpret_cast<const std::uint8_t*>(start.data()) + startTaken;
            size = start.size() - startTaken;
            startTaken = start.size();
            consumed.fetch_add(size, std::memory_order_relaxed);
            return true;
        }
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n > 0) {
                data = buffer.data();
                size = static_cast<std::size_t>(n);
                consumed.fetch_add(size, std::memory_order_relaxed);
                return true;
            }
            if (n == 0) return false;
            if (errno != EINTR) {
                error = cannotRead(fileName, errno);
                return false;
            }
        }
    }

    // Reads no further than `bytes` beyond what was read so far.
    void stopAfter(std::uint64_t bytes) { readUpTo = consumed.load(std::memory_order_relaxed) + bytes; }
    bool stopped = false;

private:
    int fd;
    std::uint64_t readUpTo = ~std::uint64_t{0};
    const std::string& start;
    std::size_t startTaken = 0;
    std::atomic<std::uint64_t>& consumed;
    std::vector<std::uint8_t> buffer;
};

// Where decompressed bytes go: the pipe, until the reader closes its end.
// A reader that stopped at a fault of its own asks for the rest to be
// checked (`drain`): the fault may come from bytes that corrupt data made,
// which the decompressor finds a little later, so it goes on, writing
// nothing, for up to drainBytes more of the compressed input.
constexpr std::uint64_t drainBytes = std::uint64_t{16} << 20;

class decompressedSink {
public:
    decompressedSink(int fd, const std::atomic<bool>& drain, compressedSource& source)
        : fd(fd), drain(drain), source(source) {}

    // False once nothing more is wanted.
    bool put(const std::uint8_t* data, std::size_t size) {
        while (size > 0 && !draining) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (!drain.load(std::memory_order_acquire)) return false;
                draining = true;
                source.stopAfter(drainBytes);
                break;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd;
    const std::atomic<bool>& drain;
    compressedSource& source;
    bool draining = false;
};

// What follows the end of a gzip member or bzip2 stream, from the input's
// next `size` bytes (0 when none are read yet): another, beginning with
// `magic`; zeros, padding as some writers leave, which are dropped (size
// becomes 0) and mean more is to be read, as does no byte yet; the end of
// the input; or other bytes.
enum class following { another, more, end, other };
following whatFollows(std::uint8_t magic, const std::uint8_t* data, std::size_t& size,
                      bool ended) {
    if (size == 0) return ended ? following::end : following::more;
    if (data[0] == magic) return following::another;
    if (!std::all_of(data, data + size, [](std::uint8_t b) { return b == 0; })) {
        return following::other;
    }
    size = 0;
    return following::more;
}

// Each decompressor reads `source` to its end and writes to `out`; it
// returns what is wrong, or an empty string (also when the reader stopped
// taking its output).
struct job {
    compressedSource& source;
    decompressedSink& out;
    std::string_view fileName;
    std::string_view kind;

    std::string truncated() const {
        return std::string(fileName) + ": the " + std::string(kind) + " data is truncated";
    }
    std::string corrupt(std::string_view why) const {
        return std::string(fileName) + ": the " + std::string(kind) + " data is corrupt (" +
               std::string(why) + ")";
    }
    std::string trailing() const {
        return std::string(fileName) + ": the " + std::string(kind) +
               " data is followed by bytes that are not " + std::string(kind) + " data";
    }
    std::string noMemory() const {
        return std::string(fileName) + ": not enough memory to decompress the " +
               std::string(kind) + " data";
    }
};

// Every gzip member to the end of the input, as one stream of bytes.
std::string gunzip(const job& j) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return j.noMemory();
    const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, inflateEnd);
    std::vector<std::uint8_t> out(bufferBytes);
    std::string error;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool ended = false;  // the input
    bool memberEnded = false;
    for (;;) {
        if (size == 0 && !ended) ended = !j.source.next(data, size, error, j.fileName);
        if (!error.empty()) return error;
        if (j.source.stopped) return {};
        if (memberEnded) {
            const following next = whatFollows(0x1F, data, size, ended);
            if (next == following::end) return {};
            if (next == following::other) return j.trailing();
            if (next == following::more) continue;
            if (inflateReset(&z) != Z_OK) return j.noMemory();
            memberEnded = false;
        }
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(size);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int result = inflate(&z, Z_NO_FLUSH);
        data += size - z.avail_in;
        size = z.avail_in;
        if (!j.out.put(out.data(), out.size() - z.avail_out)) return {};
        if (result == Z_STREAM_END) {
            memberEnded = true;
        } else if (result == Z_DATA_ERROR) {
            return j.corrupt(z.msg != nullptr ? z.msg : "bad data");
        } else if (result == Z_MEM_ERROR) {
            return j.noMemory();
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            return j.corrupt(z.msg != nullptr ? z.msg : "bad data");
        } else if (size == 0 && ended && z.avail_out != 0) {
            return j.truncated();
        }
    }
}

// Every zstd frame (skippable ones skipped) to the end of the input.
std::string unzstd(const job& j) {
    const std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(),
                                                                          ZSTD_freeDCtx);
    if (context == nullptr) return j.noMemory();
    std::vector<std::uint8_t> out(ZSTD_DStreamOutSize());
    std::string error;
    std::size_t pending = 0;  // not 0 while a frame is unfinished
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    while (j.source.next(data, size, error, j.fileName)) {
        ZSTD_inBuffer in{data, size, 0};
        // A full output buffer may hold back more, even once the input is
        // taken.
        for (bool full = true; in.pos < in.size || full;) {
            ZSTD_outBuffer o{out.data(), out.size(), 0};
            pending = ZSTD_decompressStream(context.get(), &o, &in);
            if (ZSTD_isError(pending)) {
                if (ZSTD_getErrorCode(pending) == ZSTD_error_memory_allocation) return j.noMemory();
                return j.corrupt(ZSTD_getErrorName(pending));
            }
            if (!j.out.put(out.data(), o.pos)) return {};
            full = o.pos == o.size;
        }
    }
    if (!error.empty()) return error;
    if (j.source.stopped) return {};
    return pending == 0 ? std::string() : j.truncated();
}

// Every xz stream to the end of the input.
std::string unxz(const job& j) {
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&s, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) return j.noMemory();
    const std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> end(&s, lzma_end);
    std::vector<std::uint8_t> out(bufferBytes);
    std::string error;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool ended = false;
    for (;;) {
        if (size == 0 && !ended) ended = !j.source.next(data, size, error, j.fileName);
        if (!error.empty()) return error;
        if (j.source.stopped) return {};
        s.next_in = data;
        s.avail_in = size;
        s.next_out = out.data();
        s.avail_out = out.size();
        const lzma_ret result = lzma_code(&s, ended ? LZMA_FINISH : LZMA_RUN);
        data += size - s.avail_in;
        size = s.avail_in;
        if (!j.out.put(out.data(), out.size() - s.avail_out)) return {};
        switch (result) {
        case LZMA_OK:
            break;
        case LZMA_STREAM_END:
            return {};
        case LZMA_BUF_ERROR:
            return j.truncated();
        case LZMA_MEM_ERROR:
        case LZMA_MEMLIMIT_ERROR:
            return j.noMemory();
        case LZMA_FORMAT_ERROR:
            return j.trailing();
        case LZMA_OPTIONS_ERROR:
            return j.corrupt("options this library does not support");
        default:
            return j.corrupt("bad data");
        }
    }
}

// Every bzip2 stream to the end of the input.
std::string bunzip2(const job& j) {
    bz_stream b{};
    if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return j.noMemory();
    const std::unique_ptr<bz_stream, int (*)(bz_stream*)> end(&b, BZ2_bzDecompressEnd);
    std::vector<char> out(bufferBytes);
    std::string error;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool ended = false, streamEnded = false;
    for (;;) {
        if (size == 0 && !ended) ended = !j.source.next(data, size, error, j.fileName);
        if (!error.empty()) return error;
        if (j.source.stopped) return {};
        if (streamEnded) {
            const following next = whatFollows('B', data, size, ended);
            if (next == following::end) return {};
            if (next == following::other) return j.trailing();
            if (next == following::more) continue;
            BZ2_bzDecompressEnd(&b);
            b = bz_stream{};
            if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return j.noMemory();
            streamEnded = false;
        }
        b.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
        b.avail_in = static_cast<unsigned>(size);
        b.next_out = out.data();
        b.avail_out = static_cast<unsigned>(out.size());
        const int result = BZ2_bzDecompress(&b);
        data += size - b.avail_in;
        size = b.avail_in;
        if (!j.out.put(reinterpret_cast<const std::uint8_t*>(out.data()), out.size() - b.avail_out)) {
            return {};
        }
        if (result == BZ_STREAM_END) {
            streamEnded = true;
        } else if (result == BZ_MEM_ERROR) {
            return j.noMemory();
        } else if (result == BZ_DATA_ERROR_MAGIC) {
            return j.trailing();
        } else if (result != BZ_OK) {
            return j.corrupt("bad data");
        } else if (size == 0 && ended && b.avail_out != 0) {
            return j.truncated();
        }
    }
}

}  // namespace

compression compressionOf(std::string_view start) {
    if (start.starts_with("\x1F\x8B")) return compression::gzip;
    if (start.starts_with("\x28\xB5\x2F\xFD")) return compression::zstd;
    if (start.starts_with(std::string_view("\xFD" "7zXZ\0", 6))) return compression::xz;
    if (start.starts_with("BZh") && start.size() >= 4 && start[3] >= '1' && start[3] <= '9') {
        return compression::bzip2;
    }
    return compression::none;
}

const char* compressionName(compression kind) {
    switch (kind) {
    case compression::gzip:
        return "gzip";
    case compression::zstd:
        return "zstd";
    case compression::xz:
        return "xz";
    case compression::bzip2:
        return "bzip2";
    case compression::none:
        break;
    }
    return "uncompressed";
}

std::string decompressingInput::begin(int fd, compression how, std::string start,
                                      std::string_view fileName) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return "cannot decompress '" + std::string(fileName) + "': " + std::strerror(errno);
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    // Larger than the usual 64 KiB, so that the threads take turns less
    // often; the system may refuse, which costs only speed.
    ::fcntl(writeEnd, F_SETPIPE_SZ, 1 << 20);
    in = fd;
    kind = how;
    startBytes = std::move(start);
    name = fileName;
    try {
        worker = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        ::close(writeEnd);
        writeEnd = -1;
        return "cannot start a thread to decompress '" + name + "'";
    }
    return {};
}

void decompressingInput::run() {
    // A reader that needs no more closes its end; the write then fails
    // rather than signalling the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    try {
        // Its buffers too may find no memory.
        compressedSource source(in, startBytes, consumed);
        decompressedSink sink(writeEnd, drain, source);
        const job j{source, sink, name, compressionName(kind)};
        switch (kind) {
        case compression::gzip:
            error = gunzip(j);
            break;
        case compression::zstd:
            error = unzstd(j);
            break;
        case compression::xz:
            error = unxz(j);
            break;
        case compression::bzip2:
            error = bunzip2(j);
            break;
        case compression::none:
            break;
        }
    } catch (const std::bad_alloc&) {
        error = name + ": not enough memory to decompress the " + compressionName(kind) + " data";
    }
    ::close(writeEnd);
}

std::string decompressingInput::finish(bool readerFailed) {
    drain.store(readerFailed, std::memory_order_release);
    if (readEnd >= 0) {
        ::close(readEnd);
        readEnd = -1;
    }
    if (worker.joinable()) worker.join();
    return error;
}
