#include "converter/writing/heightmapfile.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "converter/writing/generalformat.h"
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
    auto workers = static_cast<std::size_t>(
        std::clamp<std::int64_t>(threads, 1,
                                 std::max<std::int64_t>(1, (rows + rowsPerBlock - 1) / rowsPerBlock)));
    std::vector<rowFormatter> formatters;
    for (std::size_t t = 0; t < workers; ++t) formatters.emplace_back(grid, rowsPerBlock);

    if (workers == 1) {
        for (std::int64_t r = 0; r < rows; r += rowsPerBlock) {
            const std::int64_t to = std::min(rows, r + rowsPerBlock);
            formatters[0].format(r, to);
            output.append(formatters[0].text);
            if (progress) progress(to);
        }
        return;
    }

    // Blocks are formatted by whichever thread is free, into one of a few
    // slots, and the calling thread appends them in order as they are done,
    // so that no thread waits for the appending.
    const std::int64_t blocks = (rows + rowsPerBlock - 1) / rowsPerBlock;
    const std::size_t slots = 2 * workers;
    while (formatters.size() < slots) formatters.emplace_back(grid, rowsPerBlock);
    std::vector<std::int64_t> done(slots, -1);  // the block each slot holds
    std::int64_t claimed = 0, appended = 0;
    bool stopping = false;
    std::exception_ptr failure;  // of a helper, which then stops
    std::mutex mutex;
    std::condition_variable changed;
    // Formats the next block if a slot is free; called with the lock held.
    const auto formatNext = [&](std::unique_lock<std::mutex>& lock) {
        if (claimed >= blocks || claimed >= appended + static_cast<std::int64_t>(slots)) {
            return false;
        }
        const std::int64_t block = claimed++;
        const auto slot = static_cast<std::size_t>(block) % slots;
        lock.unlock();
        const std::int64_t from = block * rowsPerBlock;
        formatters[slot].format(from, std::min(from + rowsPerBlock, rows));
        lock.lock();
        done[slot] = block;
        changed.notify_all();
        return true;
    };
    std::vector<std::thread> helpers;
    const auto stop = [&] {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        for (std::thread& t : helpers) t.join();
    };
    try {
        for (std::size_t t = 1; t < workers; ++t) {
            helpers.emplace_back([&] {
                std::unique_lock<std::mutex> lock(mutex);
                try {
                    while (!stopping && claimed < blocks) {
                        if (!formatNext(lock)) changed.wait(lock);
                    }
                } catch (...) {
                    // Memory ran out formatting: this thread's block is not
                    // done, and the writing thread throws the failure.
                    if (!lock.owns_lock()) lock.lock();
                    if (!failure) failure = std::current_exception();
                    changed.notify_all();
                }
            });
        }
    } catch (const std::system_error&) {
    }
    try {
        std::unique_lock<std::mutex> lock(mutex);
        while (appended < blocks) {
            if (failure) std::rethrow_exception(failure);
            const auto slot = static_cast<std::size_t>(appended) % slots;
            if (done[slot] == appended) {
                lock.unlock();
                output.append(formatters[slot].text);
                if (progress) progress(std::min((appended + 1) * rowsPerBlock, rows));
                lock.lock();
                ++appended;
                changed.notify_all();
            } else if (!formatNext(lock)) {
                changed.wait(lock);
            }
        }
    } catch (...) {
        stop();
        throw;
    }
    stop();
}
