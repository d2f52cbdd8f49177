#include "converter/writing/heightmapfile.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <string_view>
#include <vector>

#include "converter/writing/generalformat.h"
#include "converter/writing/orderedblocks.h"
#include "converter/output/outputfile.h"

namespace {

// Text formatted for one stretch of rows.
class rowFormatter {
public:
    // Room for blocks of up to `rows` rows, made here, on the thread that
    // makes the formatter: the threads that format then take no memory.
    rowFormatter(const finishedGrid& grid, std::int64_t rows)
        : grid(grid), cols(static_cast<std::size_t>(grid.cols())), values(cols), heights(cols),
          reached(std::make_unique<bool[]>(cols)) {
        reserve(rows);
    }

    void format(std::int64_t from, std::int64_t to) {
        reserve(to - from);
        const bool counts = grid.counts();
        char* out = buffer.get();
        for (std::int64_t r = from; r < to; ++r) {
            if (!counts) {
                grid.readHeights(r, heights.data());
                out += formatRow(heights.data(), cols, out);
                *out++ = '\n';
                continue;
            }
            grid.readRow(r, values.data(), reached.get());
            for (std::size_t c = 0; c < cols; ++c) {
                if (reached[c]) {
                    out = std::to_chars(out, out + 24, static_cast<std::uint64_t>(values[c])).ptr;
                } else {
                    out += formatFloatGeneral(static_cast<float>(values[c]), out);
                }
                *out++ = ' ';
            }
            *out++ = '\n';
        }
        text = std::string_view(buffer.get(), static_cast<std::size_t>(out - buffer.get()));
    }

    std::string_view text;

private:
    void reserve(std::int64_t rows) {
        // A cell takes at most 21 bytes with its space (a 20-digit count);
        // a height's formatter may use 16 as scratch. The room is kept
        // between blocks and never cleared: only what is written is read.
        const std::size_t room =
            static_cast<std::size_t>(rows) * (cols * 21 + 1) + maxFloatGeneralLength;
        if (room > capacity) {
            buffer = std::make_unique_for_overwrite<char[]>(room);
            capacity = room;
        }
    }

    const finishedGrid& grid;
    std::size_t cols;
    std::vector<double> values;
    std::vector<float> heights;
    std::unique_ptr<bool[]> reached;
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;
};

}  // namespace

void writeHeightMapRows(outputFile& output, const finishedGrid& grid, int threads,
                        const std::function<void(std::int64_t)>& progress) {
    const std::int64_t rows = grid.rows();
    // About 256 KiB of text for each thread at a time.
    const std::int64_t rowsPerBlock =
        std::max<std::int64_t>(1, (std::int64_t{1} << 15) / std::max<std::int64_t>(grid.cols(), 1));
    std::vector<rowFormatter> formatters;
    const std::size_t slots = orderedRangeSlots(rows, rowsPerBlock, threads);
    for (std::size_t s = 0; s < slots; ++s) formatters.emplace_back(grid, rowsPerBlock);
    forEachRangeInOrder(
        rows, rowsPerBlock, threads,
        [&](std::size_t slot, std::int64_t from, std::int64_t to) { formatters[slot].format(from, to); },
        [&](std::size_t slot, std::int64_t, std::int64_t to) {
            output.append(formatters[slot].text);
            if (progress) progress(to);
        });
}
