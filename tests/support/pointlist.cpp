/*
 * Adapts readPoints for tests: each function gathers the batches readPoints passes to its callback
 * into a vector, in the order they arrive.
 */
#include "tests/support/pointlist.h"

#include "converter/reading/pointreader.h"

std::string readPointList(int fd, std::string_view fileName, std::vector<pvector>& points,
                          std::size_t partSize, int threads, std::size_t partTarget) {
    readerSettings settings;
    settings.threads = threads;
    settings.partSize = partSize;
    settings.partTarget = partTarget;
    // Cleared first so that a reused vector holds only this file's points.
    points.clear();
    return readPoints(fd, fileName, settings, [&points](const pointBatch& batch) {
        for (std::size_t i = 0; i < batch.count; ++i) {
            // pvector takes x, y, z, so the height goes second as y and the second coordinate goes
            // third as z.
            points.emplace_back(static_cast<float>(batch.first[i]), batch.height[i],
                                static_cast<float>(batch.second[i]));
        }
    });
}

valuesRead readValues(int fd, std::string_view fileName, const readerSettings& settings) {
    valuesRead got;
    readSummary summary;
    got.error = readPoints(fd, fileName, settings, [&got](const pointBatch& batch) {
        for (std::size_t i = 0; i < batch.count; ++i) {
            got.values.insert(got.values.end(),
                              {batch.first[i], double{batch.height[i]}, batch.second[i]});
        }
    }, &summary);
    // The header line count is only known through the summary once readPoints returns.
    got.headerLines = summary.headerLines;
    return got;
}
