#include "converter/writing/heightimage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cctype>
#include <new>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "converter/output/outputfile.h"
#include "converter/writing/orderedblocks.h"

namespace {

// One line of an image at a time, in its orientation: pixel (line i, column
// j) is cell (i, j) of the grid as it stands, cell (j, cols - 1 - i) north
// up and cell (j, i) south up. Lines and columns past the image's own repeat
// its last line and column, for a padded square.
class imageLines {
public:
    // A turned image is read in bands of bandLines lines, or of a few MiB
    // when 0.
    imageLines(const finishedGrid& grid, std::int64_t padSide, imageOrientation orientation,
               std::int64_t bandLines = 0)
        : grid(grid),
          orientation(orientation),
          turned(orientation != imageOrientation::grid),
          ownWidth(static_cast<std::size_t>(turned ? grid.rows() : grid.cols())),
          ownHeight(turned ? grid.cols() : grid.rows()),
          width(padSide > 0 ? static_cast<std::size_t>(padSide) : ownWidth),
          height(padSide > 0 ? padSide : ownHeight),
          values(std::max(width, ownWidth), double{grid.empty}),
          reached(std::make_unique<bool[]>(std::max(width, ownWidth))) {
        if (turned) {
            // A band of the grid's columns is read across every row at once:
            // the tiles are read in order, and memory stays at a few MiB.
            band = bandLines > 0 ? bandLines
                                 : std::clamp<std::int64_t>((std::int64_t{1} << 22) /
                                                                std::max<std::int64_t>(grid.rows(), 1),
                                                            1, 64);
            bandValues.resize(static_cast<std::size_t>(band) * ownWidth);
            bandReached = std::make_unique<bool[]>(static_cast<std::size_t>(band) * ownWidth);
        }
    }

    std::int64_t rows() const { return height; }
    std::size_t size() const { return width; }

    // Reads line i; lines are read in order, though a reader may skip ahead.
    void read(std::int64_t i) {
        if (ownHeight == 0 || ownWidth == 0) return;
        i = std::min(i, ownHeight - 1);
        if (i == current) return;
        current = i;
        if (!turned) {
            grid.readRow(i, values.data(), reached.get());
        } else {
            if (bandFirst < 0 || i < bandFirst || i >= bandFirst + band) readBand(i);
            const std::size_t at = static_cast<std::size_t>(i - bandFirst) * ownWidth;
            std::copy_n(bandValues.begin() + static_cast<std::ptrdiff_t>(at), ownWidth, values.begin());
            std::copy_n(bandReached.get() + at, ownWidth, reached.get());
        }
        std::fill(values.begin() + static_cast<std::ptrdiff_t>(ownWidth), values.end(),
                  values[ownWidth - 1]);
        std::fill(reached.get() + ownWidth, reached.get() + width, reached[ownWidth - 1]);
    }
    double value(std::size_t c) const { return values[c]; }
    bool isReached(std::size_t c) const { return reached[c]; }

private:
    // Reads the lines from `first` on, as many as a band holds, turned.
    void readBand(std::int64_t first) {
        const std::int64_t lines = std::min(band, ownHeight - first);
        const std::int64_t cols = grid.cols();
        const std::int64_t low =
            orientation == imageOrientation::northUp ? cols - first - lines : first;
        std::vector<double> part(static_cast<std::size_t>(lines));
        const auto partReached = std::make_unique<bool[]>(static_cast<std::size_t>(lines));
        for (std::int64_t r = 0; r < grid.rows(); ++r) {
            grid.readRowPart(r, low, lines, part.data(), partReached.get());
            for (std::int64_t k = 0; k < lines; ++k) {
                const std::int64_t line =
                    orientation == imageOrientation::northUp ? lines - 1 - k : k;
                const auto at = static_cast<std::size_t>(line) * ownWidth + static_cast<std::size_t>(r);
                bandValues[at] = part[static_cast<std::size_t>(k)];
                bandReached[at] = partReached[static_cast<std::size_t>(k)];
            }
        }
        bandFirst = first;
    }

    const finishedGrid& grid;
    imageOrientation orientation;
    bool turned;
    std::size_t ownWidth;
    std::int64_t ownHeight;
    std::size_t width;
    std::int64_t height;
    std::vector<double> values;
    std::unique_ptr<bool[]> reached;
    std::int64_t current = -1;
    std::int64_t band = 0;
    std::int64_t bandFirst = -1;
    std::vector<double> bandValues;
    std::unique_ptr<bool[]> bandReached;
};

// One row of an image at a time, as 16-bit levels.
class levelRows {
public:
    levelRows(const finishedGrid& grid, std::int64_t padSide, imageOrientation orientation,
              std::int64_t bandLines = 0)
        : cells(grid, padSide, orientation, bandLines), levels(cells.size()) {}

    std::int64_t rows() const { return cells.rows(); }
    std::size_t size() const { return levels.size(); }

    const std::vector<std::uint16_t>& row(std::int64_t r, const heightRange& range) {
        cells.read(r);
        for (std::size_t c = 0; c < levels.size(); ++c) {
            levels[c] = cells.isReached(c)
                            ? heightLevel(static_cast<float>(cells.value(c)), range)
                            : std::uint16_t{0};
        }
        return levels;
    }

private:
    imageLines cells;
    std::vector<std::uint16_t> levels;
};

}  // namespace

namespace {

// Calls take(height) for every cell that a point reached, row by row.
template <class function>
void forEachReachedHeight(const finishedGrid& grid, function take) {
    const auto cols = static_cast<std::size_t>(grid.cols());
    std::vector<double> values(cols);
    const auto reached = std::make_unique<bool[]>(cols);
    for (std::int64_t r = 0; r < grid.rows(); ++r) {
        grid.readRow(r, values.data(), reached.get());
        for (std::size_t c = 0; c < cols; ++c) {
            if (reached[c]) take(static_cast<float>(values[c]));
        }
    }
}

}  // namespace

const char* orientationName(imageOrientation orientation) {
    switch (orientation) {
    case imageOrientation::northUp:
        return "north-up";
    case imageOrientation::southUp:
        return "south-up";
    case imageOrientation::grid:
        break;
    }
    return "grid";
}

heightRange findHeightRange(const finishedGrid& grid) {
    heightRange range;
    forEachReachedHeight(grid, [&range](float height) {
        if (!std::isfinite(height)) return;
        if (!range.anyFinite) {
            range.lowest = range.highest = height;
            range.anyFinite = true;
        } else if (height < range.lowest) {
            range.lowest = height;
        } else if (height > range.highest) {
            range.highest = height;
        }
    });
    return range;
}

std::uint16_t heightLevel(float height, const heightRange& range) {
    if (std::isnan(height)) return 0;
    if (std::isinf(height)) return height > 0 ? 65535 : 0;
    // In double, so that the span of two floats far apart cannot overflow.
    const double span = double{range.highest} - range.lowest;
    if (!(span > 0)) return 0;
    const double level = (double{height} - range.lowest) / span * 65535.0;
    if (!(level > 0.0)) return 0;
    if (level >= 65535.0) return 65535;
    return static_cast<std::uint16_t>(std::lround(level));
}

std::uint64_t countClamped(const finishedGrid& grid, const heightRange& range) {
    std::uint64_t clamped = 0;
    forEachReachedHeight(grid, [&](float height) {
        if (height < range.lowest || height > range.highest) ++clamped;
    });
    return clamped;
}

std::int64_t paddedSide(std::int64_t rows, std::int64_t cols, const padRequest& request,
                        std::string& error) {
    const std::int64_t needed = std::max(rows, cols);
    std::int64_t side = request.side;
    if (request.powerOfTwoPlusOne) {
        side = 33;
        while (side < needed) side = (side - 1) * 2 + 1;
    } else if (side < needed) {
        error = "--pad-to " + std::to_string(side) + " is smaller than the grid of " +
                std::to_string(rows) + " rows and " + std::to_string(cols) + " cols";
        return -1;
    }
    if (!gridFits(static_cast<double>(side), static_cast<double>(side))) {
        error = "--pad-to makes images of " + std::to_string(side) + " x " +
                std::to_string(side) + ", more than the limit of " +
                std::to_string(maxGridSide) + " rows, " + std::to_string(maxGridSide) +
                " cols and " + std::to_string(maxGridCells) + " cells";
        return -1;
    }
    return side;
}

namespace {

// Filtered rows make about this much data a block, whatever the number of
// threads, so that the file never depends on it.
constexpr std::size_t pngBlockBytes = std::size_t{1} << 19;

// Level 4 keeps the files as small as level 6's in about two thirds of the
// time; the faster levels, which look for no better match, make sparse grids
// a fifth larger.
constexpr int pngLevel = 4;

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

std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Puts a row of 16-bit samples through each of the five filters and keeps
// the one whose bytes, read as signed, sum to the least in size, as the
// usual encoders choose; the filter's number goes first.
void filterRow(const std::uint8_t* row, const std::uint8_t* above, std::size_t size,
               std::uint8_t* out, std::uint8_t* scratch) {
    constexpr std::size_t bpp = 2;
    const auto cost = [](const std::uint8_t* bytes, std::size_t n) {
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < n; ++i) sum += bytes[i] < 128 ? bytes[i] : 256 - bytes[i];
        return sum;
    };
    std::uint8_t* const filtered[4] = {scratch, scratch + size, scratch + 2 * size,
                                       scratch + 3 * size};
    for (std::size_t i = 0; i < size; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = above[i];
        const int c = i >= bpp ? above[i - bpp] : 0;
        filtered[0][i] = static_cast<std::uint8_t>(row[i] - a);
        filtered[1][i] = static_cast<std::uint8_t>(row[i] - b);
        filtered[2][i] = static_cast<std::uint8_t>(row[i] - (a + b) / 2);
        filtered[3][i] = static_cast<std::uint8_t>(row[i] - paeth(a, b, c));
    }
    const std::uint8_t* best = row;
    std::uint8_t bestType = 0;
    std::uint64_t least = cost(row, size);
    for (std::uint8_t type = 1; type <= 4; ++type) {
        const std::uint64_t sum = cost(filtered[type - 1], size);
        if (sum < least) {
            least = sum;
            best = filtered[type - 1];
            bestType = type;
        }
    }
    out[0] = bestType;
    std::copy_n(best, size, out + 1);
}

// A block of the image's rows, filtered and deflated as a part of the one
// zlib stream: a raw deflate ending in a full flush, or for the last block
// in the stream's end, with the block's Adler-32 for joining.
class pngBlock {
public:
    pngBlock(const finishedGrid& grid, std::int64_t padSide, imageOrientation orientation,
             std::int64_t rowsPerBlock)
        : levels(grid, padSide, orientation, rowsPerBlock + 1),
          rowBytes(levels.size() * 2),
          raw(2 * rowBytes),
          scratch(4 * rowBytes),
          filtered(static_cast<std::size_t>(rowsPerBlock) * (rowBytes + 1)) {
        if (deflateInit2(&stream, pngLevel, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    pngBlock(pngBlock&& other) = delete;
    ~pngBlock() { deflateEnd(&stream); }

    void make(std::int64_t from, std::int64_t to, const heightRange& range) {
        std::uint8_t* above = raw.data();
        std::uint8_t* row = raw.data() + rowBytes;
        if (from > 0) {
            store(levels.row(from - 1, range), above);
        } else {
            std::fill_n(above, rowBytes, std::uint8_t{0});
        }
        std::uint8_t* out = filtered.data();
        for (std::int64_t r = from; r < to; ++r) {
            store(levels.row(r, range), row);
            filterRow(row, above, rowBytes, out, scratch.data());
            out += rowBytes + 1;
            std::swap(above, row);
        }
        const auto size = static_cast<std::size_t>(out - filtered.data());
        adler = adler32_z(adler32_z(0, nullptr, 0), filtered.data(), size);
        length = size;
        deflateBlock(size, to == levels.rows());
    }

    std::vector<std::uint8_t> packed;
    std::size_t packedSize = 0;
    uLong adler = 0;
    std::size_t length = 0;  // of the filtered data

private:
    // PNG stores 16-bit samples most significant byte first.
    static void store(const std::vector<std::uint16_t>& levels, std::uint8_t* bytes) {
        for (const std::uint16_t level : levels) {
            *bytes++ = static_cast<std::uint8_t>(level >> 8);
            *bytes++ = static_cast<std::uint8_t>(level & 0xff);
        }
    }

    void deflateBlock(std::size_t size, bool last) {
        deflateReset(&stream);
        packed.resize(deflateBound(&stream, size) + 64);
        stream.next_in = filtered.data();
        stream.avail_in = static_cast<uInt>(size);
        packedSize = 0;
        for (;;) {
            stream.next_out = packed.data() + packedSize;
            stream.avail_out = static_cast<uInt>(packed.size() - packedSize);
            const int result = deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
            packedSize = packed.size() - stream.avail_out;
            if (result == Z_STREAM_END || (!last && stream.avail_out > 0)) break;
            if (result != Z_OK && result != Z_BUF_ERROR) throw std::bad_alloc();
            packed.resize(packed.size() * 2);
        }
    }

    levelRows levels;
    std::size_t rowBytes;
    std::vector<std::uint8_t> raw;
    std::vector<std::uint8_t> scratch;
    std::vector<std::uint8_t> filtered;
    z_stream stream{};
};

void appendHeader(outputFile& output, std::size_t width, std::int64_t height) {
    output.append("\x89PNG\r\n\x1a\n");
    char header[13] = {};
    const std::uint32_t size[2] = {bigEndian(static_cast<std::uint32_t>(width)),
                                   bigEndian(static_cast<std::uint32_t>(height))};
    std::memcpy(header, size, sizeof size);
    header[8] = 16;  // bits a sample; grey, deflate, filters by row, no interlace
    appendChunk(output, "IHDR", std::string_view(header, sizeof header));
}

}  // namespace

std::string writePng(outputFile& output, const finishedGrid& grid, const heightRange& range,
                     std::int64_t padSide, imageOrientation orientation, int threads) {
    if (padSide == 0 && (grid.rows() == 0 || grid.cols() == 0)) {
        return "a PNG needs at least one pixel";
    }
    const imageLines lines(grid, padSide, orientation, 1);
    const std::size_t width = lines.size();
    const std::int64_t height = lines.rows();
    appendHeader(output, width, height);
    const auto rowsPerBlock = static_cast<std::int64_t>(
        std::max<std::size_t>(1, pngBlockBytes / (width * 2 + 1)));
    std::vector<std::unique_ptr<pngBlock>> slots(orderedRangeSlots(height, rowsPerBlock, threads));
    for (auto& slot : slots) {
        slot = std::make_unique<pngBlock>(grid, padSide, orientation, rowsPerBlock);
    }
    // The zlib stream's header: a 32 KiB window, deflate, the level's hint.
    const unsigned char method = 0x78;
    const unsigned char hint = (pngLevel < 2 ? 0 : pngLevel < 6 ? 1 : pngLevel == 6 ? 2 : 3) << 6;
    const unsigned char check = static_cast<unsigned char>(hint + 31 - (method * 256 + hint) % 31);
    uLong adler = adler32(0, nullptr, 0);
    std::vector<std::uint8_t> chunk;
    forEachRangeInOrder(
        height, rowsPerBlock, threads,
        [&](std::size_t slot, std::int64_t from, std::int64_t to) {
            slots[slot]->make(from, to, range);
        },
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
    return {};
}

void writeRaw16(outputFile& output, const finishedGrid& grid, const heightRange& range,
                std::int64_t padSide, imageOrientation orientation) {
    std::vector<char> row;
    levelRows levels(grid, padSide, orientation);
    for (std::int64_t r = 0; r < levels.rows(); ++r) {
        row.clear();
        for (const std::uint16_t level : levels.row(r, range)) {
            row.push_back(static_cast<char>(level & 0xff));
            row.push_back(static_cast<char>(level >> 8));
        }
        output.append(std::string_view(row.data(), row.size()));
    }
}

void writeRaw32(outputFile& output, const finishedGrid& grid, std::int64_t padSide,
                imageOrientation orientation) {
    std::vector<char> row;
    imageLines cells(grid, padSide, orientation);
    for (std::int64_t r = 0; r < cells.rows(); ++r) {
        cells.read(r);
        row.clear();
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(cells.value(c)));
            for (int shift = 0; shift < 32; shift += 8) {
                row.push_back(static_cast<char>((bits >> shift) & 0xff));
            }
        }
        output.append(std::string_view(row.data(), row.size()));
    }
}
