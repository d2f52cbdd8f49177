#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A file written through a large buffer, which keeps the first error so that
// a caller can check once, after the last write.
class outputFile {
public:
    outputFile() = default;
    outputFile(const outputFile&) = delete;
    outputFile& operator=(const outputFile&) = delete;
    ~outputFile();

    // Opens path for writing where it stands, creating it if it does not
    // exist; an existing file is not emptied. false, with error() set, when
    // it cannot.
    bool open(const std::string& path);
    // Writes to fd, which this now owns.
    void adopt(int fd);

    void append(std::string_view text) {
        if (buffer.size() - used < text.size()) drain();
        if (buffer.size() - used < text.size()) {
            writeAll(text.data(), text.size());
            return;
        }
        text.copy(buffer.data() + used, text.size());
        used += text.size();
    }

    // Hands everything appended so far to the system; false if any write
    // has failed.
    bool flush();
    // Flushes and, for a regular file, waits until the data is on the disk;
    // false if any write has failed.
    bool sync();
    // Flushes and closes; false if a write or the close failed.
    bool close();
    // Closes without writing what is still buffered.
    void abandon();

    // The descriptor, for a library that writes on its own; what was
    // appended must be flushed first.
    int descriptor() const { return fd; }

    // The errno value of the first failure, 0 when none.
    int error() const { return firstError; }

private:
    void drain();
    void writeAll(const char* data, std::size_t size);

    int fd = -1;
    std::vector<char> buffer = std::vector<char>(std::size_t{1} << 18);
    std::size_t used = 0;
    std::uint64_t written = 0;  // bytes handed to the system
    int firstError = 0;
};
