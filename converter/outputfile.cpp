/*
 * Implements the buffered writer declared in outputfile.h: append fills the buffer, drain hands it
 * to writeAll, and writeAll stops at the first failed write. That failure's errno is kept in
 * firstError, so every later flush, sync or close reports it.
 */
#include "converter/outputfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

outputFile::~outputFile() {
    if (fd >= 0) ::close(fd);
}

bool outputFile::open(const std::string& path) {
    // Without O_TRUNC, bytes of an existing file beyond what this run writes stay in place.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) firstError = errno;
    return fd >= 0;
}

void outputFile::adopt(int descriptor) {
    if (fd >= 0) ::close(fd);
    fd = descriptor;
}

void outputFile::writeAll(const char* data, std::size_t size) {
    // A short write advances and retries, and EINTR retries. After any other error, this and every
    // later call writes nothing.
    while (size > 0 && firstError == 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno != EINTR) firstError = errno;
            continue;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void outputFile::drain() {
    writeAll(buffer.data(), used);
    // The buffer counts as empty even when the write failed, so failed data is dropped rather than
    // retried.
    used = 0;
}

bool outputFile::flush() {
    drain();
    return firstError == 0;
}

bool outputFile::sync() {
    drain();
    struct stat status {};
    if (firstError == 0 && fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        ::fsync(fd) != 0) {
        firstError = errno;
    }
    return firstError == 0;
}

bool outputFile::close() {
    drain();
    if (fd >= 0) {
        // A failed close is recorded only when no earlier error exists, and the descriptor is
        // given up either way.
        if (::close(fd) != 0 && firstError == 0) firstError = errno;
        fd = -1;
    }
    return firstError == 0;
}

void outputFile::abandon() {
    used = 0;
    if (fd >= 0) ::close(fd);
    fd = -1;
}
