#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/reading/scan/recordscan.h"

// Consecutive points of a list, in input order: the first horizontal
// coordinate, the height and the second horizontal coordinate of each.
struct pointBatch {
    const double* first;
    const float* height;
    const double* second;
    std::size_t count;
    // What readerSettings::locate found for each point, when it was called.
    const std::uint32_t* cells = nullptr;
};

// The layouts of a point list: 13 header words, a record count and records
// of seven numbers; or one point a line, as XYZ or CSV.
enum class listFormat { points, xyz, csv };

struct readerSettings {
    // Threads that parse at once, the calling thread included; at least 1.
    int threads = 1;
    listFormat format = listFormat::points;
    recordLayout layout;  // of the points format
    // Of XYZ and CSV; in CSV the separator and the columns come from the
    // header row, by the names in `columns` when given (a name, or a number
    // counted from 1), else by the names exports use.
    lineLayout lines;
    std::vector<std::string> columns;
    // The input is read and parsed in parts of about partTarget bytes, which
    // stay in the nearer caches; a part grows up to partSize bytes only for a
    // word or line that needs it, and a word must be shorter than partSize.
    std::size_t partSize = std::size_t{1} << 20;
    std::size_t partTarget = std::size_t{1} << 18;
    // When set, called on a batch of points as soon as they are parsed, on
    // the thread that parsed them and in no particular order, to fill in one
    // value a point; the batch then carries those values to `take`. Work
    // that depends on nothing before a point belongs here, where the threads
    // share it.
    std::function<void(const pointBatch&, std::uint32_t*)> locate;
    // Hears the number of bytes read so far, on the calling thread.
    std::function<void(std::uint64_t)> progress;
};

// What reading found besides the points.
struct readSummary {
    std::uint64_t headerLines = 0;  // skipped at the start of an XYZ list
    // The columns (from 0) read as x, y and the height, and in CSV their
    // names as the header row writes them.
    int columns[3] = {0, 1, 2};
    std::array<std::string, 3> columnNames;
    // In the points format, the first 100 lines after the header (or all,
    // when fewer) hold three or four numbers each, as an XYZ list does.
    bool looksLikeXyz = false;
};

// Reads a point list from fd. In the points format: 13 header words, a
// record count N, then N records of the layout's fields; nothing after the
// N-th record is read. XYZ and CSV are read to their end and must hold a
// point.
// Hands the points to `take` in input order, whatever the number of threads:
// one call at a time, but not always on the calling thread. An exception
// from `take` reaches the caller. Returns an empty string on success, else what is
// wrong, with the place ("hmapASCII.txt:7: ..."), for fileName: the first
// fault in the file, as a reader going from its start would find it. Never
// reserves memory for records that have not arrived.
std::string readPoints(int fd, std::string_view fileName, const readerSettings& settings,
                       const std::function<void(const pointBatch&)>& take,
                       readSummary* summary = nullptr);

// Threads to use when the user names no number: one per core.
int defaultThreads();
