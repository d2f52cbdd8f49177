#include "converter/writing/pngfile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <csetjmp>
#include <cstdio>
#include <new>
#include <string_view>

#include <png.h>
#include <zlib.h>

#include "converter/output/outputfile.h"
#include "converter/writing/orderedblocks.h"

namespace {

struct pngSink {
    outputFile* output;
    char message[256];
};

void appendToOutput(png_structp png, png_bytep data, png_size_t size) {
    auto* sink = static_cast<pngSink*>(png_get_io_ptr(png));
    sink->output->append(std::string_view(reinterpret_cast<const char*>(data), size));
}

void flushNothing(png_structp) {}

[[noreturn]] void keepMessageAndJump(png_structp png, png_const_charp message) {
    auto* sink = static_cast<pngSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// The write structures, destroyed however the writing ends.
class pngWriter {
public:
    explicit pngWriter(pngSink& sink) {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, keepMessageAndJump,
                                      ignoreWarning);
        if (png == nullptr) throw std::bad_alloc();
        info = png_create_info_struct(png);
        if (info == nullptr) {
            png_destroy_write_struct(&png, nullptr);
            throw std::bad_alloc();
        }
        png_set_write_fn(png, &sink, appendToOutput, flushNothing);
    }
    ~pngWriter() { png_destroy_write_struct(&png, &info); }
    pngWriter(const pngWriter&) = delete;
    pngWriter& operator=(const pngWriter&) = delete;

    png_structp png = nullptr;
    png_infop info = nullptr;
};

// The library reports errors by longjmp, so this frame holds nothing that
// needs destroying.
bool encode(png_structp png, png_infop info, const pngLayout& layout,
            const std::function<const unsigned char*(std::int64_t)>& line) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    if (layout.compressionLevel >= 0) png_set_compression_level(png, layout.compressionLevel);
    png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth,
                 layout.rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::int64_t i = 0; i < std::int64_t{layout.height}; ++i) {
        png_write_row(png, line(i));
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

std::string appendPng(outputFile& output, const pngLayout& layout,
                      const std::function<const unsigned char*(std::int64_t)>& line) {
    pngSink sink{&output, {}};
    pngWriter writer(sink);
    if (encode(writer.png, writer.info, layout, line)) return {};
    std::string message = sink.message;
    for (char& c : message) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (message.find("memory") != std::string::npos) throw std::bad_alloc();
    return sink.message;
}

namespace {

// Filtered rows make about this much data a block, whatever the number of
// threads, so that the file never depends on it.
constexpr std::size_t blockBytes = std::size_t{1} << 19;

// The level of the matches looked for in a block that runs of repeated
// bytes pack well: the fastest. Most height maps are noisy in their lowest
// bits, and their filtered rows pack as well by runs alone (in a third of
// the time); smooth ones, filled or made, pack about 6% smaller with them.
constexpr int threadsLevel = 1;

// A block whose runs pack it below this share of its size is packed with
// matches too, and the smaller kept.
constexpr double matchesWorthTrying = 0.75;

std::uint32_t bigEndian(std::uint32_t value) {
    return value << 24 | (value << 8 & 0xff0000) | (value >> 8 & 0xff00) | value >> 24;
}

void appendChunk(outputFile& output, const char* type, std::string_view data) {
    const std::uint32_t length = bigEndian(static_cast<std::uint32_t>(data.size()));
    output.append(std::string_view(reinterpret_cast<const char*>(&length), 4));
    output.append(std::string_view(type, 4));
    output.append(data);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    // zlib starts the sum over when handed no bytes at all.
    if (!data.empty()) crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), data.size());
    const std::uint32_t sum = bigEndian(static_cast<std::uint32_t>(crc));
    output.append(std::string_view(reinterpret_cast<const char*>(&sum), 4));
}

// Without branches, so that a row is filtered many bytes at a time: the
// predictors' sums fit in 16 bits.
inline std::int16_t paeth(std::int16_t a, std::int16_t b, std::int16_t c) {
    const auto absolute = [](std::int16_t v) { return static_cast<std::int16_t>(v < 0 ? -v : v); };
    const std::int16_t pa = absolute(static_cast<std::int16_t>(b - c));
    const std::int16_t pb = absolute(static_cast<std::int16_t>(a - c));
    const std::int16_t pc = absolute(static_cast<std::int16_t>(a + b - 2 * c));
    const std::int16_t ab = pb < pa ? b : a;
    const std::int16_t least = pb < pa ? pb : pa;
    return pc < least ? c : ab;
}

// A filtered byte's size, read as signed.
inline std::uint32_t magnitude(std::uint8_t byte) {
    return byte < 128 ? byte : 256u - byte;
}

// The four filters of bytes first .. size - 1 of a row, those with a pixel
// on their left: with no test in the loop, and the rows declared apart, it
// runs many bytes at a time.
void filterWithLeft(const std::uint8_t* __restrict row, const std::uint8_t* __restrict above,
                    std::size_t first, std::size_t size, std::size_t bpp,
                    std::uint8_t* __restrict sub, std::uint8_t* __restrict up,
                    std::uint8_t* __restrict average, std::uint8_t* __restrict byPaeth) {
    for (std::size_t i = first; i < size; ++i) {
        const auto a = static_cast<std::int16_t>(row[i - bpp]);
        const auto b = static_cast<std::int16_t>(above[i]);
        const auto c = static_cast<std::int16_t>(above[i - bpp]);
        sub[i] = static_cast<std::uint8_t>(row[i] - a);
        up[i] = static_cast<std::uint8_t>(row[i] - b);
        average[i] = static_cast<std::uint8_t>(row[i] - ((a + b) >> 1));
        byPaeth[i] = static_cast<std::uint8_t>(row[i] - paeth(a, b, c));
    }
}

// Puts a row of pixels of bpp bytes through each of the five filters and
// keeps the one whose bytes, read as signed, sum to the least in size, as
// the usual encoders choose; the filter's number goes first. The first
// pixel, with nothing on its left, is done on its own.
void filterRow(const std::uint8_t* row, const std::uint8_t* above, std::size_t size,
               std::size_t bpp, std::uint8_t* out, std::uint8_t* scratch) {
    std::uint8_t* const sub = scratch;
    std::uint8_t* const up = scratch + size;
    std::uint8_t* const average = scratch + 2 * size;
    std::uint8_t* const byPaeth = scratch + 3 * size;
    const std::size_t first = std::min(bpp, size);
    for (std::size_t i = 0; i < first; ++i) {
        sub[i] = row[i];
        up[i] = static_cast<std::uint8_t>(row[i] - above[i]);
        average[i] = static_cast<std::uint8_t>(row[i] - above[i] / 2);
        byPaeth[i] = static_cast<std::uint8_t>(row[i] - above[i]);
    }
    filterWithLeft(row, above, first, size, bpp, sub, up, average, byPaeth);
    // At most 2^20 pixels of 6 bytes, each byte 128 at most: within 32 bits.
    std::uint32_t sums[5] = {};
    for (std::size_t i = 0; i < size; ++i) {
        sums[0] += magnitude(row[i]);
        sums[1] += magnitude(sub[i]);
        sums[2] += magnitude(up[i]);
        sums[3] += magnitude(average[i]);
        sums[4] += magnitude(byPaeth[i]);
    }
    const std::uint8_t* const filtered[5] = {row, sub, up, average, byPaeth};
    std::uint8_t bestType = 0;
    for (std::uint8_t type = 1; type <= 4; ++type) {
        if (sums[type] < sums[bestType]) bestType = type;
    }
    out[0] = bestType;
    std::copy_n(filtered[bestType], size, out + 1);
}

// A block of the image's rows, filtered and deflated as a part of the one
// zlib stream: a raw deflate ending in a full flush, or for the last block
// in the stream's end, with the block's Adler-32 for joining. Packed by
// runs, and by matches too where that may pay.
class pngBlock {
public:
    pngBlock(pngLines lines, const pngLayout& layout, std::int64_t rowsPerBlock)
        : lines(std::move(lines)),
          height(layout.height),
          bpp(static_cast<std::size_t>(layout.bitDepth / 8 * (layout.rgb ? 3 : 1))),
          rowBytes(layout.width * bpp),
          rows(2 * rowBytes),
          scratch(4 * rowBytes),
          filtered(static_cast<std::size_t>(rowsPerBlock) * (rowBytes + 1)) {
        const int level = layout.compressionLevel >= 0 ? layout.compressionLevel : threadsLevel;
        if (deflateInit2(&runs, level, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) throw std::bad_alloc();
        if (deflateInit2(&matches, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            deflateEnd(&runs);
            throw std::bad_alloc();
        }
    }
    pngBlock(pngBlock&& other) = delete;
    ~pngBlock() {
        deflateEnd(&runs);
        deflateEnd(&matches);
    }

    void make(std::int64_t from, std::int64_t to) {
        // A line lives only until the next is asked for: it is copied.
        std::uint8_t* above = rows.data();
        std::uint8_t* row = rows.data() + rowBytes;
        if (from > 0) {
            std::copy_n(lines(from - 1), rowBytes, above);
        } else {
            std::fill_n(above, rowBytes, std::uint8_t{0});
        }
        std::uint8_t* out = filtered.data();
        for (std::int64_t r = from; r < to; ++r) {
            std::copy_n(lines(r), rowBytes, row);
            filterRow(row, above, rowBytes, bpp, out, scratch.data());
            out += rowBytes + 1;
            std::swap(above, row);
        }
        const auto size = static_cast<std::size_t>(out - filtered.data());
        adler = adler32_z(adler32_z(0, nullptr, 0), filtered.data(), size);
        length = size;
        packedSize = deflateBlock(runs, packed, size, to == height);
        if (static_cast<double>(packedSize) < matchesWorthTrying * static_cast<double>(size)) {
            const std::size_t matched = deflateBlock(matches, other, size, to == height);
            if (matched < packedSize) {
                std::swap(packed, other);
                packedSize = matched;
            }
        }
    }

    std::vector<std::uint8_t> packed;
    std::size_t packedSize = 0;
    uLong adler = 0;
    std::size_t length = 0;  // of the filtered data

private:
    // Deflates the filtered rows into `into` with `stream`; returns the
    // size.
    std::size_t deflateBlock(z_stream& stream, std::vector<std::uint8_t>& into, std::size_t size,
                             bool last) {
        deflateReset(&stream);
        into.resize(deflateBound(&stream, size) + 64);
        stream.next_in = filtered.data();
        stream.avail_in = static_cast<uInt>(size);
        std::size_t done = 0;
        for (;;) {
            stream.next_out = into.data() + done;
            stream.avail_out = static_cast<uInt>(into.size() - done);
            const int result = deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
            done = into.size() - stream.avail_out;
            if (result == Z_STREAM_END || (!last && stream.avail_out > 0)) break;
            if (result != Z_OK && result != Z_BUF_ERROR) throw std::bad_alloc();
            into.resize(into.size() * 2);
        }
        return done;
    }

    pngLines lines;
    std::int64_t height;
    std::size_t bpp;
    std::size_t rowBytes;
    std::vector<std::uint8_t> rows;
    std::vector<std::uint8_t> scratch;
    std::vector<std::uint8_t> filtered;
    std::vector<std::uint8_t> other;  // the packing not kept
    z_stream runs{}, matches{};
};

void appendHeader(outputFile& output, const pngLayout& layout) {
    output.append("\x89PNG\r\n\x1a\n");
    char header[13] = {};
    const std::uint32_t size[2] = {bigEndian(layout.width), bigEndian(layout.height)};
    std::memcpy(header, size, sizeof size);
    header[8] = static_cast<char>(layout.bitDepth);
    header[9] = layout.rgb ? 2 : 0;  // then deflate, filters by row, no interlace
    appendChunk(output, "IHDR", std::string_view(header, sizeof header));
}

}  // namespace

void appendPngOnThreads(outputFile& output, const pngLayout& layout, int threads,
                        const std::function<pngLines(std::int64_t)>& makeLines) {
    appendHeader(output, layout);
    const std::size_t rowBytes =
        std::size_t{layout.width} * static_cast<std::size_t>(layout.bitDepth / 8 * (layout.rgb ? 3 : 1));
    const auto rowsPerBlock =
        static_cast<std::int64_t>(std::max<std::size_t>(1, blockBytes / (rowBytes + 1)));
    const std::int64_t height = layout.height;
    std::vector<std::unique_ptr<pngBlock>> slots(orderedRangeSlots(height, rowsPerBlock, threads));
    for (auto& slot : slots) {
        slot = std::make_unique<pngBlock>(makeLines(rowsPerBlock), layout, rowsPerBlock);
    }
    // The zlib stream's header: a 32 KiB window, deflate, the level's hint.
    const int level = layout.compressionLevel >= 0 ? layout.compressionLevel : threadsLevel;
    const unsigned char method = 0x78;
    const auto hint = static_cast<unsigned char>((level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3) << 6);
    const auto check = static_cast<unsigned char>(hint + 31 - (method * 256 + hint) % 31);
    uLong adler = adler32(0, nullptr, 0);
    std::vector<std::uint8_t> chunk;
    forEachRangeInOrder(
        height, rowsPerBlock, threads,
        [&](std::size_t slot, std::int64_t from, std::int64_t to) { slots[slot]->make(from, to); },
        [&](std::size_t slot, std::int64_t from, std::int64_t to) {
            const pngBlock& part = *slots[slot];
            chunk.clear();
            if (from == 0) chunk.insert(chunk.end(), {method, check});
            chunk.insert(chunk.end(), part.packed.begin(),
                         part.packed.begin() + static_cast<std::ptrdiff_t>(part.packedSize));
            adler = adler32_combine(adler, part.adler, static_cast<z_off_t>(part.length));
            if (to == height) {
                const std::uint32_t sum = bigEndian(static_cast<std::uint32_t>(adler));
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(&sum);
                chunk.insert(chunk.end(), bytes, bytes + 4);
            }
            appendChunk(output, "IDAT",
                        std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
        });
    appendChunk(output, "IEND", {});
}
