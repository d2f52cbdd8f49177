/*
 * Opens or truncates the file at path and hands its descriptor to the descriptor-taking
 * writeGeoTiff, then closes it.
 */
#include "tests/support/geotiffpath.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

std::string writeGeoTiff(const std::string& path, const finishedGrid& grid,
                         const georeference& where, const std::optional<crsCode>& crs,
                         int threads) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot create '" + path + "': " + std::strerror(errno);
    std::string error = writeGeoTiff(fd, path, grid, where, crs, threads);
    // A failed close is reported only when the write itself succeeded, so the first error wins.
    if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
    return error;
}
