#include "converter/reading/pointreader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "converter/base/numbers.h"
#include "converter/reading/csvheader.h"
#include "converter/reading/tokenreader.h"

namespace {

constexpr int headerWords = 13;

std::string place(std::string_view fileName, std::uint64_t line) {
    return std::string(fileName) + ":" + std::to_string(line) + ": ";
}

std::string cannotRead(std::string_view fileName, int error) {
    return "cannot read '" + std::string(fileName) + "': " + std::strerror(error);
}

// The message for a header token that next() did not deliver.
std::string missingToken(tokenStatus status, const tokenReader& reader,
                         std::string_view fileName, const std::string& expected) {
    switch (status) {
    case tokenStatus::readFailed:
        return cannotRead(fileName, reader.readError());
    case tokenStatus::tooLong:
        return place(fileName, static_cast<std::uint64_t>(reader.currentLine())) +
               "a word longer than " + std::to_string(reader.maxTokenLength()) +
               " characters; is this a text point list?";
    default:
        return place(fileName, static_cast<std::uint64_t>(reader.tokenLine())) +
               "the file ends " + expected;
    }
}

std::string badNumber(std::string_view fileName, std::uint64_t line, const parsedPart& part) {
    if (part.failure == numberStatus::notNumber) {
        return place(fileName, line) + "expected a number, found " + quoted(part.badWord);
    }
    return place(fileName, line) + "number " + quoted(part.badWord) + " is beyond the " +
           (part.badWordIsHorizontalDouble ? "double" : "single") + "-precision range";
}

// A stretch of the input that ends in whitespace (a line end, for the line
// formats), and what became of it. Read from a pipe, a part is filled and
// counted on the calling thread and parsed by any; read from a file at an
// offset, it is read, counted and parsed by one thread, and its place among
// the words and lines is found in between, in input order (lines are
// parsed first and counted as they are).
struct part {
    enum class state { free, filled, reading, counted, placed, parsing, parsed };
    state now = state::free;
    std::uint64_t sequence = 0;
    std::vector<char> text;
    std::size_t begin = 0;  // where its points start in `text`: after header lines
    std::size_t size = 0;   // where they end
    std::uint64_t words = 0;
    std::uint64_t firstWord = 0;  // counted from the first record's first field
    std::uint64_t firstLine = 1;
    parsedPart parsed;
    // Read at an offset: the units (words, or lines) that begin in the
    // chunk of the file at `chunk`.
    std::uint64_t chunk = 0;
    wordCount count;
    std::uint64_t readEnd = 0;  // offset one past the last byte read
    int readFailed = 0;         // errno of a failed read
    bool last = false;          // nothing follows it in the file
    bool longUnit = false;      // its words are followed by one too long
};

// Copies the fields of `from` that follow those `into` holds.
void completeRecord(partialRecord& into, const partialRecord& from, const recordLayout& layout) {
    for (int field = into.fields; field < into.fields + from.fields; ++field) {
        switch (layout.roles[field]) {
        case fieldRole::first:
            into.first = from.first;
            break;
        case fieldRole::height:
            into.height = from.height;
            break;
        case fieldRole::second:
            into.second = from.second;
            break;
        case fieldRole::ignored:
            break;
        }
    }
    into.fields += from.fields;
}

// The records after the header (the lines after the header lines): from a
// file, read, counted and parsed in parts by every thread, each part by one;
// from a pipe, read and counted on the calling thread and parsed by any.
// Handed on in order by the first worker, or by the calling thread when it
// works alone or has nothing else to do.
class recordPipeline {
public:
    recordPipeline(int fd, std::string_view fileName, const readerSettings& settings,
                   std::uint64_t endWord, std::uint64_t line, std::uint64_t lastWordLine,
                   std::uint64_t bytesRead, const std::function<void(const pointBatch&)>& take)
        : fd(fd), fileName(fileName), settings(settings), endWord(endWord), nextLine(line),
          lastWordLine(lastWordLine), bytesRead(bytesRead), take(take),
          lineMode(settings.format != listFormat::points), lines(settings.lines),
          awaitingFirstPoint(lineMode), awaitingHeaderRow(settings.format == listFormat::csv) {
        const auto threads = static_cast<std::size_t>(std::max(settings.threads, 1));
        parts.resize(threads == 1 ? 1 : threads + 2);
        for (auto& p : parts) {
            p = std::make_unique<part>();
            p->text.resize(std::min(settings.partTarget, settings.partSize) + scanSlack);
        }
        // Fewer threads when the system gives no more: the calling thread
        // parses too, so the result is the same.
        try {
            for (std::size_t i = 1; i < threads; ++i) workers.emplace_back([this] { work(); });
            if (!workers.empty()) {
                const std::lock_guard<std::mutex> lock(mutex);
                worker = workers.front().get_id();
            }
        } catch (const std::system_error&) {
        }
    }

    ~recordPipeline() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            announce();
        }
        for (std::thread& t : workers) t.join();
    }

    // Runs the pipeline over what the header reader left unread, then the
    // rest of the file.
    std::string run(std::string_view unread, bool inputEnded) {
        carry.assign(unread.begin(), unread.end());
        ended = inputEnded;
        if (!lineMode) readAtOffsets();
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (settings.progress && bytesRead != bytesReported) {
                const std::uint64_t bytes = bytesReported = bytesRead;
                lock.unlock();
                settings.progress(bytes);
                lock.lock();
            }
            if (workers.empty()) handReady(lock);
            if (!handError.empty() || handFailure) break;
            if (part* p = claimChunk()) {
                readAndParse(*p, lock);
                continue;
            }
            if (!atOffsets && !inputDone() && produced - consumed < parts.size()) {
                part& free = *parts[produced % parts.size()];
                lock.unlock();
                bool filled = false;
                std::string error = fill(free, filled);
                lock.lock();
                if (!error.empty()) {
                    // The parts before this one may hold an earlier fault.
                    fillError = std::move(error);
                    continue;
                }
                // Published under the lock: a worker may claim it at once.
                if (filled) {
                    free.now = part::state::filled;
                    ++produced;
                    ++placed;
                    announce();
                }
                // Past the header lines, a file is read at offsets.
                if (lineMode && !awaitingFirstPoint && !inputDone()) readAtOffsets();
                continue;
            }
            if (part* waiting = claim()) {
                lock.unlock();
                parse(*waiting);
                lock.lock();
                waiting->now = part::state::parsed;
                if (!workers.empty()) announce();
                continue;
            }
            // With a worker, the worker hands parts on, so that the grid
            // stays in one core's caches; this thread only when it would
            // otherwise wait, so that a worker held up holds up nothing.
            if (!workers.empty()) {
                const std::uint64_t handed = consumed;
                handReady(lock);
                if (!handError.empty() || handFailure) break;
                if (consumed != handed) continue;
            }
            if (consumed == produced && inputDone() && !handing) break;
            awaitChange(lock);
        }
        while (handing) awaitChange(lock);
        if (handFailure) std::rethrow_exception(handFailure);
        if (!handError.empty()) return handError;
        lock.unlock();
        if (settings.progress && bytesRead != bytesReported) settings.progress(bytesRead);
        if (!fillError.empty()) return fillError;
        if (readError != 0) return cannotRead(fileName, readError);
        if (lineMode) {
            if (pointsHanded == 0) return std::string(fileName) + ": the file holds no point";
            return {};
        }
        if (wordsSeen < endWord) {
            const std::uint64_t fields = static_cast<std::uint64_t>(settings.layout.fieldsPerRecord);
            const std::uint64_t records = endWord / fields;
            const std::uint64_t complete = wordsSeen / fields;
            const std::string of = " of " + std::to_string(records);
            return place(fileName, lastWordLine) + "the file ends " +
                   (wordsSeen % fields == 0
                        ? "after " + std::to_string(complete) + of + " records"
                        : "in record " + std::to_string(complete + 1) + of);
        }
        return {};
    }

private:
    // Tells the waiting threads that the state changed; called with the
    // lock held.
    void announce() {
        version.fetch_add(1, std::memory_order_release);
        changed.notify_all();
    }

    // Waits, with the lock held, until another thread announces a change
    // (or spuriously, as a condition variable may). The thread spins for a
    // while first: a part takes a fraction of a millisecond, and a core
    // that went to sleep, on a virtual machine above all, can take about
    // as long to wake.
    void awaitChange(std::unique_lock<std::mutex>& lock) {
        const std::uint64_t seen = version.load(std::memory_order_relaxed);
        lock.unlock();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
        bool announced = false;
        for (unsigned spin = 1;; ++spin) {
            if (version.load(std::memory_order_acquire) != seen) {
                announced = true;
                break;
            }
            if (spin % 64 == 0 && std::chrono::steady_clock::now() > giveUp) break;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        lock.lock();
        if (!announced && version.load(std::memory_order_relaxed) == seen) changed.wait(lock);
    }

    bool inputDone() const {
        return ended || (!lineMode && wordsSeen >= endWord) || !fillError.empty();
    }

    // A filled part that no thread parses yet; called with the lock held.
    part* claim() {
        for (auto& p : parts) {
            if (p->now == part::state::filled) {
                p->now = part::state::parsing;
                return p.get();
            }
        }
        return nullptr;
    }

    void parse(part& p) {
        parsedPart& parsed = p.parsed;
        if (lineMode) {
            parseLines(p.text.data() + p.begin, p.size - p.begin, lines, parsed);
        } else {
            parseRecords(p.text.data() + p.begin, p.size - p.begin, p.words, p.firstWord, endWord,
                         settings.layout, parsed);
        }
        if (settings.locate && parsed.records > 0) {
            if (parsed.cells.size() < parsed.records) parsed.cells.resize(parsed.height.size());
            settings.locate(pointBatch{parsed.first.data(), parsed.height.data(),
                                       parsed.second.data(), parsed.records},
                            parsed.cells.data());
        }
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (stopping) return;
            const std::uint64_t handed = consumed;
            if (worker == std::this_thread::get_id()) handReady(lock);
            if (consumed != handed) announce();
            if (part* p = claimChunk()) {
                readAndParse(*p, lock);
                continue;
            }
            if (part* p = claim()) {
                lock.unlock();
                parse(*p);
                lock.lock();
                p->now = part::state::parsed;
                announce();
                continue;
            }
            // The next part may have become ready while this one was handed.
            if (worker == std::this_thread::get_id() && handError.empty() && !handFailure &&
                !handing && consumed < produced &&
                parts[consumed % parts.size()]->now == part::state::parsed) {
                continue;
            }
            awaitChange(lock);
        }
    }

    // Switches to reading at offsets, by every thread, when the input is a
    // file: from where the unread text begins, which is where a word or line
    // begins.
    void readAtOffsets() {
        if (offsetsTried || ended) return;
        offsetsTried = true;
        struct stat about {};
        if (::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) return;
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at < 0 || static_cast<std::uint64_t>(at) < carry.size()) return;
        base = static_cast<std::uint64_t>(at) - carry.size();
        nextChunk = base;
        // Bytes counted as read before `base`, for the progress.
        bytesBefore = bytesRead - carry.size();
        carry.clear();
        atOffsets = true;
    }

    // The next chunk of the file, claimed for the calling thread; called
    // with the lock held.
    part* claimChunk() {
        if (!atOffsets || inputDone() || produced - consumed >= parts.size()) return nullptr;
        part& p = *parts[produced % parts.size()];
        p.sequence = produced++;
        p.chunk = nextChunk;
        nextChunk += std::min(settings.partTarget, settings.partSize);
        p.now = part::state::reading;
        return &p;
    }

    // Reads, counts and parses the claimed part p. Called and returns with
    // the lock held, which it gives up while it reads and parses.
    void readAndParse(part& p, std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        readChunk(p);
        // Lines are parsed without their place, which only messages need,
        // and the parsing counts their line ends.
        if (lineMode) {
            parse(p);
            p.count.lineEnds = p.parsed.lineEnds;
        }
        lock.lock();
        p.now = part::state::counted;
        placeCounted();
        if (lineMode) return;
        // The parts before it are being read; the one before is usually
        // counted by now.
        while (p.now != part::state::placed) {
            if (stopping) return;
            awaitChange(lock);
        }
        p.now = part::state::parsing;
        lock.unlock();
        parse(p);
        lock.lock();
        p.now = part::state::parsed;
        announce();
    }

    // Reads into p the units (words, or lines) that begin in its chunk:
    // from the first that begins at or after the chunk's start to the end of
    // the one that holds its last byte. Runs without the lock.
    void readChunk(part& p) const {
        const std::size_t target = std::min(settings.partTarget, settings.partSize);
        const std::uint64_t from = p.chunk == base ? p.chunk : p.chunk - 1;
        // Index of the chunk's last byte in p.text.
        const auto last = static_cast<std::size_t>(p.chunk + target - 1 - from);
        const char terminator = lineMode ? '\n' : ' ';
        const auto ends = [this](char c) { return lineMode ? c == '\n' : isBlankByte(c); };
        p.begin = p.size = 0;
        p.count = wordCount{};
        p.readFailed = 0;
        p.last = p.longUnit = false;
        std::size_t have = 0;
        bool atEnd = false;
        const auto readTo = [&](std::size_t want) {
            if (p.text.size() < want + scanSlack + 1) p.text.resize(want + scanSlack + 1);
            while (have < want && !atEnd) {
                const ssize_t n = ::pread(fd, p.text.data() + have, want - have,
                                          static_cast<off_t>(from + have));
                if (n > 0) {
                    have += static_cast<std::size_t>(n);
                } else if (n == 0) {
                    atEnd = true;
                } else if (errno != EINTR) {
                    p.readFailed = errno;
                    return false;
                }
            }
            return true;
        };
        const bool read = readTo(last + 1 + std::min<std::size_t>(4096, settings.partSize));
        p.readEnd = from + have;
        if (!read) return;
        char* text = p.text.data();
        // The first unit begins after the first terminator from the byte
        // before the chunk; none before its last byte leaves it empty.
        std::size_t start = 0;
        if (p.chunk != base) {
            while (start < std::min(have, last) && !ends(text[start])) ++start;
            if (start == std::min(have, last)) {
                p.last = atEnd && have <= last + 1;
                return;
            }
            ++start;
        }
        // The unit that holds the chunk's last byte (or the file's, if that
        // comes first) begins at `unit`.
        const std::size_t scanned = std::min(have, last);
        std::size_t unit = scanned;
        while (unit > start && !ends(text[unit - 1])) --unit;
        std::size_t end = 0;
        for (;;) {
            // A unit must end within partSize bytes of its start.
            const std::size_t stop = std::min(have, unit + settings.partSize);
            std::size_t at = scanned;
            while (at < stop && !ends(text[at])) ++at;
            if (at < stop) {
                end = at + 1;
                break;
            }
            if (have >= unit + settings.partSize) {
                end = unit;
                p.longUnit = true;
                break;
            }
            if (atEnd) {
                // The last unit ends with the file.
                end = have;
                if (have > unit) text[end++] = terminator;
                break;
            }
            const bool more = readTo(unit + settings.partSize);
            p.readEnd = from + have;
            if (!more) return;
            text = p.text.data();
        }
        p.begin = start;
        p.size = end;
        if (!lineMode) p.count = countWords(text + start, end - start);
        p.last = atEnd && end >= have;
    }

    // Finds the place among the words and lines of every part read at an
    // offset that is counted and next in line. Called with the lock held.
    void placeCounted() {
        bool any = false;
        while (placed < produced) {
            part& p = *parts[placed % parts.size()];
            if (p.now != part::state::counted) break;
            const bool past = inputDone();
            if (past) {
                // Past the end of the input: nothing of it is read, nor
                // kept of what was parsed of lines.
                p.size = p.begin;
                p.count = wordCount{};
                parsedPart& parsed = p.parsed;
                parsed.records = 0;
                parsed.head = parsed.tail = partialRecord{};
                parsed.failed = false;
                parsed.problem.clear();
            }
            p.words = p.count.words;
            p.firstWord = wordsSeen;
            p.firstLine = nextLine;
            if (p.count.words > 0) lastWordLine = nextLine + p.count.lineEndsBeforeLastWord;
            wordsSeen += p.count.words;
            nextLine += p.count.lineEnds;
            if (!past) {
                bytesRead = std::max(bytesRead, bytesBefore + (p.readEnd - base));
                if (p.readFailed != 0) {
                    readError = p.readFailed;
                    ended = true;
                } else if (p.longUnit && (lineMode || wordsSeen < endWord)) {
                    fillError = tooLong(nextLine);
                } else if (p.last) {
                    ended = true;
                }
            }
            // Lines were parsed as they were read.
            p.now = lineMode ? part::state::parsed : part::state::placed;
            ++placed;
            any = true;
        }
        if (any) announce();
    }

    std::string tooLong(std::uint64_t line) const {
        return place(fileName, line) + "a " + (lineMode ? "line" : "word") + " longer than " +
               std::to_string(settings.partSize - 1) + " characters; is this a text point list?";
    }

    // Hands on, in input order, every part that is parsed and next in line,
    // unless another thread is doing so. Called and returns with the lock
    // held, which it gives up while it hands a part on.
    void handReady(std::unique_lock<std::mutex>& lock) {
        while (!handing && handError.empty() && !handFailure && consumed < produced) {
            part& next = *parts[consumed % parts.size()];
            if (next.now != part::state::parsed || next.sequence != consumed) return;
            handing = true;
            lock.unlock();
            std::string error;
            try {
                error = hand(next);
            } catch (...) {
                lock.lock();
                handing = false;
                handFailure = std::current_exception();
                announce();
                return;
            }
            lock.lock();
            handing = false;
            if (!error.empty()) {
                handError = std::move(error);
                announce();
                return;
            }
            next.now = part::state::free;
            ++consumed;
            announce();
        }
    }

    // Reads into p what the last part left over and then whole words up to
    // the part's size; `filled` stays false when the input has nothing more.
    std::string fill(part& p, bool& filled) {
        if (p.text.size() < carry.size() + scanSlack) p.text.resize(settings.partSize + scanSlack);
        char* text = p.text.data();
        if (!carry.empty()) std::memcpy(text, carry.data(), carry.size());
        std::size_t size = carry.size();
        std::size_t goal = std::min(settings.partTarget, settings.partSize);
        for (;;) {
            while (!ended && size < goal) {
                const ssize_t n = ::read(fd, text + size, goal - size);
                if (n > 0) {
                    size += static_cast<std::size_t>(n);
                    bytesRead += static_cast<std::uint64_t>(n);
                } else if (n == 0) {
                    ended = true;
                } else if (errno != EINTR) {
                    readError = errno;
                    ended = true;
                }
            }
            if (ended || goal == settings.partSize || endOfUnit(text, size) != 0) break;
            // A word or line longer than the usual part: read on, up to the
            // limit.
            goal = settings.partSize;
            p.text.resize(goal + scanSlack);
            text = p.text.data();
        }
        std::size_t cut = size;
        if (!ended) {
            cut = endOfUnit(text, size);
            if (cut == 0) return tooLong(nextLine);
        } else if (readError != 0) {
            // Words cut short by the failed read are not words.
            cut = endOfUnit(text, size);
        } else if (size > 0) {
            // The last word or line ends with the file.
            if (!lineMode || text[size - 1] != '\n') text[size++] = lineMode ? '\n' : ' ';
            cut = size;
        }
        carry.assign(text + cut, text + size);
        if (cut == 0) return {};
        const wordCount count = countWords(text, cut);
        p.begin = 0;
        std::uint64_t headLines = 0;
        if (awaitingFirstPoint) {
            if (std::string error = skipHeader(text, cut, p.begin, headLines); !error.empty()) {
                return error;
            }
        }
        p.size = cut;
        p.words = count.words;
        p.firstWord = wordsSeen;
        p.firstLine = nextLine + headLines;
        if (count.words > 0) lastWordLine = nextLine + count.lineEndsBeforeLastWord;
        wordsSeen += count.words;
        nextLine += count.lineEnds;
        p.sequence = produced;
        filled = true;
        return {};
    }

    std::size_t endOfUnit(const char* text, std::size_t size) const {
        if (!lineMode) return endOfLastBlank(text, size);
        const void* last = ::memrchr(text, '\n', size);
        return last == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(last) - text) + 1;
    }

    // Steps over the lines before the first point: the CSV header row, and
    // in XYZ lines whose first three fields are not all numbers. Empty lines
    // and comments are skipped, not counted.
    std::string skipHeader(const char* text, std::size_t size, std::size_t& begin,
                           std::uint64_t& skippedLines) {
        while (begin < size) {
            const auto* lineEnd =
                static_cast<const char*>(std::memchr(text + begin, '\n', size - begin));
            const std::string_view line(text + begin, static_cast<std::size_t>(lineEnd - text) - begin);
            if (awaitingHeaderRow) {
                if (std::string error = readHeaderRow(line, settings.columns, lines); !error.empty()) {
                    return place(fileName, nextLine + skippedLines) + error;
                }
                awaitingHeaderRow = false;
            } else if (!isEmptyOrComment(line)) {
                if (settings.format == listFormat::csv || isPointLine(line, lines)) {
                    awaitingFirstPoint = false;
                    return {};
                }
                ++headerLines;
            }
            begin = static_cast<std::size_t>(lineEnd - text) + 1;
            ++skippedLines;
        }
        return {};
    }

public:
    std::uint64_t headerLines = 0;

private:
    // Hands p's points on, joined to the record that the parts before began.
    std::string hand(part& p) {
        const parsedPart& parsed = p.parsed;
        pointsHanded += parsed.records;
        const recordLayout& layout = settings.layout;
        if (parsed.head.fields > 0) {
            completeRecord(pending, parsed.head, layout);
            if (pending.fields == layout.fieldsPerRecord) {
                take(pointBatch{&pending.first, &pending.height, &pending.second, 1});
                pending = partialRecord{};
            }
        }
        if (parsed.records > 0) {
            take(pointBatch{parsed.first.data(), parsed.height.data(), parsed.second.data(),
                            parsed.records, settings.locate ? parsed.cells.data() : nullptr});
        }
        if (parsed.failed) {
            const std::uint64_t line = p.firstLine + parsed.lineEndsBeforeBadWord;
            if (!parsed.problem.empty()) return place(fileName, line) + parsed.problem;
            return badNumber(fileName, line, parsed);
        }
        if (parsed.tail.fields > 0) pending = parsed.tail;
        return {};
    }

    int fd;
    std::string_view fileName;
    const readerSettings& settings;
    std::uint64_t endWord;
    std::uint64_t nextLine;      // line of the next part's first byte
    std::uint64_t lastWordLine;  // line of the last word counted so far
    std::uint64_t bytesRead;
    const std::function<void(const pointBatch&)>& take;

    std::vector<std::unique_ptr<part>> parts;
    std::vector<char> carry;  // the start of a word that the last part cut off
    std::uint64_t wordsSeen = 0;
    std::uint64_t produced = 0;
    std::uint64_t placed = 0;  // parts whose first word and line are known
    bool offsetsTried = false;
    bool atOffsets = false;    // the rest of the file is read at offsets
    std::uint64_t base = 0;    // the offset from which it is
    std::uint64_t nextChunk = 0;
    std::uint64_t bytesBefore = 0;
    std::uint64_t bytesReported = 0;
    std::uint64_t consumed = 0;
    bool ended = false;
    int readError = 0;
    std::string fillError;
    partialRecord pending;
    std::uint64_t pointsHanded = 0;
    bool lineMode;
    lineLayout lines;  // CSV's separator and columns are known after its header row
    bool awaitingFirstPoint;
    bool awaitingHeaderRow;

    std::thread::id worker;  // the thread that hands parts on, with workers
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<std::uint64_t> version{0};  // of the state, raised by announce()
    bool stopping = false;
    bool handing = false;  // a thread is handing parts on
    std::string handError;
    std::exception_ptr handFailure;
    std::vector<std::thread> workers;
};

}  // namespace

std::string readPoints(int fd, std::string_view fileName, const readerSettings& settings,
                       const std::function<void(const pointBatch&)>& take, readSummary* summary) {
    if (settings.format != listFormat::points) {
        recordPipeline pipeline(fd, fileName, settings, ~std::uint64_t{0}, 1, 1, 0, take);
        std::string error = pipeline.run({}, false);
        if (summary != nullptr) summary->headerLines = pipeline.headerLines;
        return error;
    }
    auto reader = std::make_unique<tokenReader>(fd, settings.partSize);
    reader->onBlock = settings.progress;
    std::string_view token;
    tokenStatus status = tokenStatus::token;
    for (int word = 0; word < headerWords; ++word) {
        if ((status = reader->next(token)) != tokenStatus::token) {
            return missingToken(status, *reader, fileName,
                                "after " + std::to_string(word) + " of the " +
                                    std::to_string(headerWords) + " header words");
        }
    }
    if ((status = reader->next(token)) != tokenStatus::token) {
        return missingToken(status, *reader, fileName, "before the record count");
    }
    const auto countLine = static_cast<std::uint64_t>(reader->tokenLine());
    std::int32_t recordCount = 0;
    switch (parseInt32(token, recordCount)) {
    case numberStatus::ok:
        break;
    case numberStatus::notNumber:
        return place(fileName, countLine) + "expected the record count, a whole number, found " +
               quoted(token);
    case numberStatus::outOfRange:
        return place(fileName, countLine) + "record count " + quoted(token) +
               " is beyond the 32-bit range";
    }
    if (recordCount <= 0) return {};

    const std::uint64_t endWord = static_cast<std::uint64_t>(recordCount) *
                                  static_cast<std::uint64_t>(settings.layout.fieldsPerRecord);
    if (reader->readError() != 0) return cannotRead(fileName, reader->readError());
    const std::string unread(reader->unread());
    const bool ended = reader->inputEnded();
    const auto line = static_cast<std::uint64_t>(reader->currentLine());
    const std::uint64_t bytesRead = reader->bytesSoFar();
    // The header reader's block goes before the parts come.
    reader.reset();
    recordPipeline pipeline(fd, fileName, settings, endWord, line, countLine, bytesRead, take);
    return pipeline.run(unread, ended);
}

int defaultThreads() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) return std::max(CPU_COUNT(&cpus), 1);
    return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}
