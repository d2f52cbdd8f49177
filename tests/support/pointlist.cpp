#include "tests/support/pointlist.h"

#include "converter/reading/pointreader.h"

std::string readPointList(int fd, std::string_view fileName, std::vector<pvector>& points,
                          std::size_t partSize, int threads, std::size_t partTarget) {
    readerSettings settings;
    settings.threads = threads;
    settings.partSize = partSize;
    settings.partTarget = partTarget;
    points.clear();
    return readPoints(fd, fileName, settings, [&points](const pointBatch& batch) {
        for (std::size_t i = 0; i < batch.count; ++i) {
            points.emplace_back(static_cast<float>(batch.first[i]), batch.height[i],
                                static_cast<float>(batch.second[i]));
        }
    });
}
