#include "converter/reading/pointreader.h"

#include <algorithm>
#include <thread>

#include <sched.h>

#include "converter/reading/inputformats.h"

std::string readPoints(int fd, std::string_view fileName, const readerSettings& settings,
                       const std::function<void(const pointBatch&)>& take, readSummary* summary) {
    return readFormat(fd, fileName, formatOf(settings.format), settings, take, summary);
}

int defaultThreads() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) return std::max(CPU_COUNT(&cpus), 1);
    return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}
