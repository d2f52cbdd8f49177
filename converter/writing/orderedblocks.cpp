#include "converter/writing/orderedblocks.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "converter/base/sharedcores.h"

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

namespace {

using blockFn = std::function<void(std::size_t, std::int64_t)>;

// Blocks made by whichever thread is free, into one of a few slots, and
// taken in order by the calling thread as they are done, so that no thread
// waits for the taking. On a crowded machine the helpers stand aside,
// looking again now and then: one that makes a block and waits for a core
// would hold up the taking.
class blockRing {
public:
    blockRing(std::int64_t blocks, std::size_t workers, std::size_t slots, const blockFn& make)
        : blocks(blocks), slots(slots), ringSize(slots), done(slots, -1), make(make),
          crowding(static_cast<int>(workers)) {}

    // A helper thread's work.
    void help() {
        std::unique_lock<std::mutex> lock(mutex);
        try {
            while (!stopping && claimed < blocks) {
                if (crowding.crowded(blocked)) {
                    ++blocked;
                    changed.wait_for(lock, std::chrono::milliseconds(5));
                    --blocked;
                } else if (!makeNext(lock)) {
                    await(lock);
                }
            }
        } catch (...) {
            // This thread's block is not done, and the calling thread
            // throws the failure.
            if (!lock.owns_lock()) lock.lock();
            if (!failure) failure = std::current_exception();
            changed.notify_all();
        }
    }

    // The calling thread's work: takes every block in order, making those
    // that no helper has begun.
    void takeAll(const blockFn& take) {
        std::unique_lock<std::mutex> lock(mutex);
        while (taken < blocks) {
            if (failure) std::rethrow_exception(failure);
            const std::size_t slot = slotOf(taken);
            if (done[slot] == taken) {
                lock.unlock();
                take(slot, taken);
                lock.lock();
                ++taken;
                changed.notify_all();
            } else if (!makeNext(lock)) {
                await(lock);
            }
        }
    }

    void stop() {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        changed.notify_all();
    }

private:
    // The slots form a ring, which shrinks to one slot while the helpers
    // stand aside, so that the calling thread, alone, reuses one slot's
    // buffers while they are in the caches; it changes only when no block
    // is in flight.
    std::size_t slotOf(std::int64_t block) const {
        return static_cast<std::size_t>(block - ringFrom) % ringSize;
    }

    // Makes the next block if a slot is free; called with the lock held.
    bool makeNext(std::unique_lock<std::mutex>& lock) {
        if (claimed == taken) {
            const std::size_t size = crowding.crowded(blocked) ? 1 : slots;
            if (size != ringSize) {
                ringSize = size;
                ringFrom = claimed;
            }
        }
        if (claimed >= blocks || claimed >= taken + static_cast<std::int64_t>(ringSize)) {
            return false;
        }
        const std::int64_t block = claimed++;
        const std::size_t slot = slotOf(block);
        lock.unlock();
        make(slot, block);
        lock.lock();
        done[slot] = block;
        changed.notify_all();
        return true;
    }

    void await(std::unique_lock<std::mutex>& lock) {
        ++blocked;
        changed.wait(lock);
        --blocked;
    }

    const std::int64_t blocks;
    const std::size_t slots;
    std::int64_t ringFrom = 0;
    std::size_t ringSize;
    std::vector<std::int64_t> done;  // the block each slot holds
    std::int64_t claimed = 0, taken = 0;
    bool stopping = false;
    std::exception_ptr failure;  // of a helper, which then stops
    const blockFn& make;
    std::mutex mutex;
    std::condition_variable changed;
    crowdingWatch crowding;
    int blocked = 0;  // threads that wait
};

}  // namespace

void forEachBlockInOrder(std::int64_t blocks, int threads, const blockFn& make,
                         const blockFn& take) {
    const std::size_t workers = workersFor(blocks, threads);
    // On a crowded machine, as one thread would.
    if (workers == 1 || crowdingWatch(static_cast<int>(workers)).crowdedWith(1)) {
        for (std::int64_t block = 0; block < blocks; ++block) {
            make(0, block);
            take(0, block);
        }
        return;
    }
    blockRing ring(blocks, workers, orderedBlockSlots(blocks, threads), make);
    std::vector<std::thread> helpers;
    const auto stop = [&] {
        ring.stop();
        for (std::thread& t : helpers) t.join();
    };
    try {
        for (std::size_t t = 1; t < workers; ++t) helpers.emplace_back([&ring] { ring.help(); });
    } catch (const std::system_error&) {
    }
    try {
        ring.takeAll(take);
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
