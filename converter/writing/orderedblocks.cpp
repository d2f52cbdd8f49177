#include "converter/writing/orderedblocks.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

std::size_t workersFor(std::int64_t blocks, int threads) {
    return static_cast<std::size_t>(
        std::clamp<std::int64_t>(threads, 1, std::max<std::int64_t>(1, blocks)));
}

}  // namespace

std::size_t orderedBlockSlots(std::int64_t blocks, int threads) {
    const std::size_t workers = workersFor(blocks, threads);
    return workers == 1 ? 1 : 2 * workers;
}

void forEachBlockInOrder(std::int64_t blocks, int threads,
                         const std::function<void(std::size_t, std::int64_t)>& make,
                         const std::function<void(std::size_t, std::int64_t)>& take) {
    const std::size_t workers = workersFor(blocks, threads);
    if (workers == 1) {
        for (std::int64_t block = 0; block < blocks; ++block) {
            make(0, block);
            take(0, block);
        }
        return;
    }

    // Blocks are made by whichever thread is free, into one of a few slots,
    // and the calling thread takes them in order as they are done, so that
    // no thread waits for the taking.
    const std::size_t slots = orderedBlockSlots(blocks, threads);
    std::vector<std::int64_t> done(slots, -1);  // the block each slot holds
    std::int64_t claimed = 0, taken = 0;
    bool stopping = false;
    std::exception_ptr failure;  // of a helper, which then stops
    std::mutex mutex;
    std::condition_variable changed;
    // Makes the next block if a slot is free; called with the lock held.
    const auto makeNext = [&](std::unique_lock<std::mutex>& lock) {
        if (claimed >= blocks || claimed >= taken + static_cast<std::int64_t>(slots)) {
            return false;
        }
        const std::int64_t block = claimed++;
        const auto slot = static_cast<std::size_t>(block) % slots;
        lock.unlock();
        make(slot, block);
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
                        if (!makeNext(lock)) changed.wait(lock);
                    }
                } catch (...) {
                    // This thread's block is not done, and the calling
                    // thread throws the failure.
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
        while (taken < blocks) {
            if (failure) std::rethrow_exception(failure);
            const auto slot = static_cast<std::size_t>(taken) % slots;
            if (done[slot] == taken) {
                lock.unlock();
                take(slot, taken);
                lock.lock();
                ++taken;
                changed.notify_all();
            } else if (!makeNext(lock)) {
                changed.wait(lock);
            }
        }
    } catch (...) {
        stop();
        throw;
    }
    stop();
}

std::size_t orderedRangeSlots(std::int64_t count, std::int64_t perBlock, int threads) {
    return orderedBlockSlots((count + perBlock - 1) / perBlock, threads);
}

void forEachRangeInOrder(std::int64_t count, std::int64_t perBlock, int threads,
                         const rangeFn& make, const rangeFn& take) {
    const auto range = [&](const rangeFn& use) {
        return [&](std::size_t slot, std::int64_t block) {
            const std::int64_t from = block * perBlock;
            use(slot, from, std::min(from + perBlock, count));
        };
    };
    forEachBlockInOrder((count + perBlock - 1) / perBlock, threads, range(make), range(take));
}
