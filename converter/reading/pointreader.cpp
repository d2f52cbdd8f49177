#include "converter/reading/pointreader.h"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include <sched.h>

#include "converter/reading/decompress.h"
#include "converter/reading/inputformats.h"

std::string readPoints(int fd, std::string_view fileName, const readerSettings& settings,
                       const std::function<void(const pointBatch&)>& take, readSummary* summary) {
    const inputFormat& format = formatOf(settings.format);
    std::string first;
    bool ended = false;
    if (std::string error = readAtLeast(fd, fileName, compressionMagicBytes, first, ended);
        !error.empty()) {
        return error;
    }
    const compression kind = compressionOf(first);
    if (kind == compression::none) {
        return readFormat(fd, fileName, format, settings, take, summary, {first, ended});
    }
    decompressingInput input;
    if (std::string error = input.begin(fd, kind, std::move(first), fileName); !error.empty()) {
        return error;
    }
    // Progress counts the compressed bytes, whose total is the file's size.
    readerSettings decompressed = settings;
    if (settings.progress) {
        decompressed.progress = [&](std::uint64_t) { settings.progress(input.compressedBytes()); };
    }
    const std::string error =
        readFormat(input.output(), fileName, format, decompressed, take, summary);
    std::string failed = input.finish(!error.empty());
    // A list in the points layout ends at its last record, and what follows
    // is not read: whether a fault there was reached depends on how far the
    // decompressor ran ahead.
    if (error.empty() && settings.format == listFormat::points) return error;
    // A fault in the compressed data explains whatever the reader met after it.
    return failed.empty() ? error : failed;
}

int defaultThreads() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) return std::max(CPU_COUNT(&cpus), 1);
    return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}
