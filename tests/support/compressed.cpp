/*
 * Compresses a text in memory through each library's one-shot call into a buffer sized from the
 * library's worst-case bound, then trims it to the bytes written. Any library failure throws
 * std::runtime_error naming the format. The compressors table pairs each function with its message
 * name and file ending for the tests to loop over.
 */
#include "tests/support/compressed.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

namespace {

void require(bool holds, const char* what) {
    if (!holds) throw std::runtime_error(std::string("cannot compress: ") + what);
}

std::string gzipped(const std::string& text) {
    z_stream z{};
    // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of a zlib wrapper.
    require(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK,
            "gzip");
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // One Z_FINISH call suffices because out holds deflateBound bytes; any result but Z_STREAM_END
    // means the stream was left unfinished.
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    require(result == Z_STREAM_END, "gzip");
    return out;
}

std::string zstdCompressed(const std::string& text) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    const std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
    require(!ZSTD_isError(size), "zstd");
    out.resize(size);
    return out;
}

std::string xzCompressed(const std::string& text) {
    std::string out(lzma_stream_buffer_bound(text.size()), '\0');
    std::size_t size = 0;
    require(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                    reinterpret_cast<const std::uint8_t*>(text.data()),
                                    text.size(), reinterpret_cast<std::uint8_t*>(out.data()),
                                    &size, out.size()) == LZMA_OK,
            "xz");
    out.resize(size);
    return out;
}

std::string bzipped(const std::string& text) {
    // This is bzip2's worst case, input plus one percent plus 600 bytes; size goes in as the
    // capacity and comes back as the bytes written.
    std::string out(text.size() + text.size() / 100 + 600, '\0');
    auto size = static_cast<unsigned>(out.size());
    require(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()),
                                     static_cast<unsigned>(text.size()), 9, 0, 0) == BZ_OK,
            "bzip2");
    out.resize(size);
    return out;
}

}  // namespace

const compressor compressors[4] = {
    {"gzip", ".gz", gzipped},
    {"zstd", ".zst", zstdCompressed},
    {"xz", ".xz", xzCompressed},
    {"bzip2", ".bz2", bzipped},
};
