/*
 * Writes a finished grid as text: one line per row, with every cell followed by a space. The
 * formatting can be spread over several threads while the output stays in row order. rowFormatter
 * turns a stretch of rows into text it owns, and writeHeightMapRows hands each worker one block of
 * rows per round; only the calling thread appends to outputFile. When the grid holds counts,
 * reached cells are written as integers, and every other value is written as a float.
 */
#include "converter/heightmapfile.h"

#include <algorithm>
#include <barrier>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "converter/generalformat.h"
#include "converter/outputfile.h"

namespace {

// Text formatted for one stretch of rows.
class rowFormatter {
public:
    explicit rowFormatter(const finishedGrid& grid)
        : grid(grid), cols(static_cast<std::size_t>(grid.cols())), values(cols),
          reached(std::make_unique<bool[]>(cols)) {}

    void format(std::int64_t from, std::int64_t to) {
        text.clear();
        const bool counts = grid.counts();
        for (std::int64_t r = from; r < to; ++r) {
            grid.readRow(r, values.data(), reached.get());
            const std::size_t start = text.size();
            // A cell takes at most 21 bytes with its space (a 20-digit
            // count); a height's formatter may use 16 as scratch.
            text.resize(start + cols * 21 + maxFloatGeneralLength + 1);
            char* out = text.data() + start;
            for (std::size_t c = 0; c < cols; ++c) {
                // Unreached cells take the float path even when the grid holds counts.
                if (counts && reached[c]) {
                    out = std::to_chars(out, out + 24, static_cast<std::uint64_t>(values[c])).ptr;
                } else {
                    // Every value is a float widened: a scaled height or the
                    // empty value.
                    out += formatFloatGeneral(static_cast<float>(values[c]), out);
                }
                *out++ = ' ';
            }
            *out++ = '\n';
            text.resize(static_cast<std::size_t>(out - text.data()));
        }
    }

    std::string text;

private:
    const finishedGrid& grid;
    std::size_t cols;
    std::vector<double> values;
    std::unique_ptr<bool[]> reached;
};

}  // namespace

void writeHeightMapRows(outputFile& output, const finishedGrid& grid, int threads,
                        const std::function<void(std::int64_t)>& progress) {
    const std::int64_t rows = grid.rows();
    // About 256 KiB of text for each thread at a time.
    const std::int64_t rowsPerBlock =
        std::max<std::int64_t>(1, (std::int64_t{1} << 15) / std::max<std::int64_t>(grid.cols(), 1));
    // There are never more workers than blocks: 100 rows in blocks of 32 make 4 blocks, so asking
    // for 8 threads gives 4.
    auto workers = static_cast<std::size_t>(
        std::clamp<std::int64_t>(threads, 1,
                                 std::max<std::int64_t>(1, (rows + rowsPerBlock - 1) / rowsPerBlock)));
    std::vector<rowFormatter> formatters;
    for (std::size_t t = 0; t < workers; ++t) formatters.emplace_back(grid);

    if (workers == 1) {
        for (std::int64_t r = 0; r < rows; r += rowsPerBlock) {
            const std::int64_t to = std::min(rows, r + rowsPerBlock);
            formatters[0].format(r, to);
            output.append(formatters[0].text);
            if (progress) progress(to);
        }
        return;
    }

    // In rounds: each thread formats one block, then the calling thread
    // appends them all in order while the others wait. The barriers are made
    // once it is known how many threads the system gave.
    std::int64_t roundStart = 0;
    bool done = false;
    std::optional<std::barrier<>> formatted, appended;
    std::mutex starting;
    std::condition_variable started;
    bool go = false;
    const auto formatBlock = [&](std::size_t t) {
        const std::int64_t from = roundStart + static_cast<std::int64_t>(t) * rowsPerBlock;
        // Blocks past the last row are clamped to an empty range, so a worker with nothing left
        // formats empty text and still meets both barriers.
        formatters[t].format(std::min(from, rows), std::min(from + rowsPerBlock, rows));
    };
    std::vector<std::thread> helpers;
    try {
        for (std::size_t t = 1; t < workers; ++t) {
            helpers.emplace_back([&, t] {
                {
                    std::unique_lock<std::mutex> lock(starting);
                    // Helpers must not touch the barriers until they exist, and they are built
                    // only after every thread has been tried.
                    started.wait(lock, [&] { return go; });
                }
                for (;;) {
                    formatBlock(t);
                    formatted->arrive_and_wait();
                    appended->arrive_and_wait();
                    if (done) return;
                }
            });
        }
    } catch (const std::system_error&) {
    }
    workers = helpers.size() + 1;
    const std::int64_t round = rowsPerBlock * static_cast<std::int64_t>(workers);
    formatted.emplace(static_cast<std::ptrdiff_t>(workers));
    appended.emplace(static_cast<std::ptrdiff_t>(workers));
    {
        const std::lock_guard<std::mutex> lock(starting);
        go = true;
    }
    started.notify_all();
    for (;;) {
        formatBlock(0);
        formatted->arrive_and_wait();
        for (std::size_t t = 0; t < workers; ++t) output.append(formatters[t].text);
        roundStart += round;
        // done is set before the second barrier, which orders the write before the helpers read it
        // after that barrier.
        done = roundStart >= rows;
        if (progress) progress(std::min(roundStart, rows));
        appended->arrive_and_wait();
        if (done) break;
    }
    for (std::thread& t : helpers) t.join();
}
