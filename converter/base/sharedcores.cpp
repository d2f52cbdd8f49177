#include "converter/base/sharedcores.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

int runnableTasks(std::string_view loadavg) {
    // "0.48 1.07 1.35 3/115 16151": three averages, then running/total.
    std::size_t at = 0;
    for (int field = 0; field < 3; ++field) {
        at = loadavg.find(' ', at);
        if (at == std::string_view::npos) return -1;
        ++at;
    }
    int running = 0;
    const char* const end = loadavg.data() + loadavg.size();
    const auto [stop, error] = std::from_chars(loadavg.data() + at, end, running);
    if (error != std::errc() || stop == end || *stop != '/') return -1;
    return running;
}

bool coresAreShared(int ourRunnable, int wanted) {
    static const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (cores <= 0) return false;
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    if (n <= 0) return false;
    const int running = runnableTasks(std::string_view(text, static_cast<std::size_t>(n)));
    if (running < 0) return false;
    const int others = running > ourRunnable ? running - ourRunnable : 0;
    return others + wanted > cores;
}

namespace {

// The program's looks at the machine, shared by every group of threads.
struct looks {
    std::mutex mutex;
    bool crowded = false, shared = false;  // the verdict, and the last look
    int clearInARow = 0, taken = 0;
    std::chrono::steady_clock::time_point next{}, sharedSince{};
};

std::atomic<bool> watching{false};

looks& programLooks() {
    static looks all;
    return all;
}

// Looks again when the last look is 1 ms old; returns the lock. Crowded
// once every look for 4 ms has said so: a task that passes by, or the
// work of starting a program, is seen for a moment; one that stays, in
// every look. No longer once two looks in a row say otherwise.
std::unique_lock<std::mutex> lookAgain(looks& all, int runnable, int threads) {
    std::unique_lock<std::mutex> lock(all.mutex);
    const auto now = std::chrono::steady_clock::now();
    if (now < all.next) return lock;
    all.next = now + std::chrono::milliseconds(1);
    ++all.taken;
    const bool shared = coresAreShared(runnable, threads);
    if (shared && !all.shared) all.sharedSince = now;
    all.shared = shared;
    all.clearInARow = shared ? 0 : all.clearInARow + 1;
    all.crowded = all.crowded ? all.clearInARow < 2
                              : shared && now - all.sharedSince >= std::chrono::milliseconds(4);
    return lock;
}

}  // namespace

void watchForCrowding(bool watch) { watching = watch; }

bool crowdingWatch::crowdedWith(int runnable) const {
    if (threads <= 1 || !watching) return false;
    looks& all = programLooks();
    const auto lock = lookAgain(all, runnable, threads);
    return all.crowded;
}

bool crowdingWatch::clearWith(int runnable) const {
    if (threads <= 1 || !watching) return true;
    looks& all = programLooks();
    const auto lock = lookAgain(all, runnable, threads);
    // The first look alone, for a quick start on a quiet machine.
    return all.clearInARow >= (all.taken == 1 ? 1 : 2);
}
