#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "converter/reading/pointreader.h"
#include "pvector/pvector.h"

// The whole point list of fd as points (x, y, z) in input order, read as
// readPoints reads it, with `threads` threads and parts of about `partTarget`
// bytes, grown up to `partSize` bytes for a long word.
// Returns an empty string on success, else what is wrong, with the place.
std::string readPointList(int fd, std::string_view fileName, std::vector<pvector>& points,
                          std::size_t partSize = std::size_t{1} << 20, int threads = 1,
                          std::size_t partTarget = std::size_t{1} << 18);

// What readPoints gives for fd: the message, the first, height and second
// coordinate of each point in input order, and the header lines skipped.
struct valuesRead {
    std::string error;
    std::vector<double> values;
    std::uint64_t headerLines = 0;
};
valuesRead readValues(int fd, std::string_view fileName, const readerSettings& settings);
