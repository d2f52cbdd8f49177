/*
 * Gives the reader descriptors holding a text: a temporary file rewound to its start, and a pipe
 * that a thread fills as the reader drains it.
 */
#include "tests/support/textinput.h"

#include <csignal>
#include <cstdlib>
#include <utility>

#include <unistd.h>

textFile::textFile(const std::string& text) : file(std::tmpfile()) {
    std::fwrite(text.data(), 1, text.size(), file);
    // Flushing first puts the bytes in the file before the descriptor is rewound.
    std::fflush(file);
    ::lseek(fd(), 0, SEEK_SET);
}

textFile::~textFile() { std::fclose(file); }

int textFile::fd() const { return fileno(file); }

pipedText::pipedText(std::string text) : text(std::move(text)) {
    // The reader may stop early and close its end.
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0) std::abort();
    readEnd = ends[0];
    writer = std::thread([this, writeEnd = ends[1]] {
        for (std::size_t done = 0; done < this->text.size();) {
            const ssize_t n = ::write(writeEnd, this->text.data() + done, this->text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(writeEnd);
    });
}

// Closing the read end first makes a writer blocked on a full pipe fail and stop, so the join
// ends.
pipedText::~pipedText() {
    ::close(readEnd);
    writer.join();
}
