#include "converter/output/outputfile.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

outputFile::~outputFile() {
    if (fd >= 0) ::close(fd);
}

bool outputFile::open(const std::string& path) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) firstError = errno;
    return fd >= 0;
}

void outputFile::adopt(int descriptor) {
    if (fd >= 0) ::close(fd);
    fd = descriptor;
}

void outputFile::writeAll(const char* data, std::size_t size) {
    const std::size_t total = size;
    while (size > 0 && firstError == 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A stream someone else made non-blocking: wait until it
                // takes more.
                pollfd ready{fd, POLLOUT, 0};
                ::poll(&ready, 1, -1);
            } else if (errno != EINTR) {
                firstError = errno;
            }
            continue;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
#ifdef __linux__
    // The disk starts on what is written while the rest is made, so that the
    // sync at the end has less to wait for. Only a hint: it fails harmlessly
    // on what is not a regular file.
    if (firstError == 0 && total > 0) {
        ::sync_file_range(fd, static_cast<off64_t>(written), static_cast<off64_t>(total),
                          SYNC_FILE_RANGE_WRITE);
    }
#endif
    written += total;
}

void outputFile::drain() {
    writeAll(buffer.data(), used);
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
