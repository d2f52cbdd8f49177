#include "converter/reading/partpipeline.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "converter/base/numbers.h"
#include "converter/base/sharedcores.h"
#include "converter/base/text.h"
#include "converter/reading/chunkreads.h"
#include "converter/reading/readfaults.h"

namespace {

std::string badNumber(std::string_view fileName, std::uint64_t line, const parsedPart& part) {
    if (part.failure == numberStatus::notNumber) {
        return place(fileName, line) + "expected a number, found " + quoted(part.badWord);
    }
    return place(fileName, line) + "number " + quoted(part.badWord) + " is beyond the " +
           (part.badWordIsHorizontalDouble ? "double" : "single") + "-precision range";
}

// The units after the header: from a file, read, counted and parsed in parts
// by every thread, each part by one; from a pipe, read and counted on the
// calling thread and parsed by any. Handed on in order by the first worker,
// or by the calling thread when it works alone or has nothing else to do.
class partPipeline {
public:
    partPipeline(int fd, std::string_view fileName, const readerSettings& settings,
                 const partRules& rules, formatState& state, const partsStart& start)
        : fd(fd), fileName(fileName), settings(settings), rules(rules), state(state),
          endWord(start.endWord), nextLine(start.line), lastWordLine(start.lastWordLine),
          bytesRead(start.bytesRead), awaitingFirstPoint(rules.skipLeading != nullptr) {
        const auto threads = static_cast<std::size_t>(std::max(settings.threads, 1));
        parts.resize(threads == 1 ? 1 : threads + 2);
        // A part's buffers are made when it is first filled, so that parts
        // the input never reaches cost nothing.
        for (auto& p : parts) p = std::make_unique<part>();
        ringSize = parts.size();
        maxWorkers = threads - 1;
        // A file starts as many threads as it has chunks to read; a pipe
        // one more each time a part is filled while the threads are busy.
        struct stat about {};
        if (::fstat(fd, &about) == 0 && S_ISREG(about.st_mode)) {
            const auto chunks = static_cast<std::uint64_t>(about.st_size) /
                                    std::min(settings.partTarget, settings.partSize) + 1;
            const std::lock_guard<std::mutex> lock(mutex);
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunks - 1, maxWorkers));
            // On a crowded machine they start once it is not.
            crowding.setThreads(static_cast<int>(count) + 1);
            workersWanted = count;
            if (crowding.clearWith(1)) startWorkers(count);
        }
    }

    ~partPipeline() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            announce();
            unparked.notify_all();
        }
        for (std::thread& t : workers) t.join();
    }

    // Runs the pipeline over what the header reader left unread, then the
    // rest of the file.
    std::string run(std::string_view unread, bool inputEnded) {
        carry.assign(unread.begin(), unread.end());
        ended = inputEnded;
        if (!awaitingFirstPoint) readAtOffsets();
        std::unique_lock<std::mutex> lock(mutex);
        while (step(lock)) {
        }
        while (handing) awaitChange(lock);
        if (handFailure) std::rethrow_exception(handFailure);
        if (!handError.empty()) return handError;
        lock.unlock();
        return finish();
    }

private:
    // One turn of the calling thread: reads, parses or hands on what is
    // next, or waits. False once the input is handed on or a fault stops
    // the run. Called and returns with the lock held.
    bool step(std::unique_lock<std::mutex>& lock) {
        reportProgress(lock);
        if (workers.size() < workersWanted &&
            crowding.clearWith(static_cast<int>(workers.size()) + 1 - blocked)) {
            startWorkers(workersWanted);
        }
        // Alone, or while the workers stand aside, this thread hands each
        // part on as soon as it is parsed, while it is in the caches.
        if (workers.empty() || crowded()) handReady(lock);
        if (handStopped()) return false;
        if (part* p = claimChunk()) {
            guarded(lock, [&] { readAndParse(*p, lock); });
            return true;
        }
        if (!atOffsets && moreToFill() && ringHasRoom()) {
            guarded(lock, [&] { fillNext(lock); });
            return true;
        }
        if (part* waiting = claim()) {
            guarded(lock, [&] { parseClaimed(*waiting, lock); });
            return true;
        }
        // With a worker, the worker hands parts on, so that the grid stays
        // in one core's caches; this thread only when it would otherwise
        // wait, so that a worker held up holds up nothing.
        if (!workers.empty()) {
            const std::uint64_t handed = consumed;
            handReady(lock);
            if (handStopped()) return false;
            if (consumed != handed) return true;
        }
        if (consumed == produced && inputDone() && !handing) return false;
        awaitChange(lock);
        return true;
    }

    bool handStopped() const { return !handError.empty() || handFailure; }

    // Whether other programs want the cores the threads would use; called
    // with the lock held.
    bool crowded() const {
        return crowding.crowdedWith(static_cast<int>(workers.size()) + 1 - blocked);
    }

    // Starts workers until there are `count`, or fewer when the system gives
    // no more: the calling thread parses too, so the result is the same.
    // Called with the lock held.
    void startWorkers(std::size_t count) {
        try {
            while (workers.size() < count) workers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            maxWorkers = workersWanted = workers.size();
        }
        if (!workers.empty()) worker = workers.front().get_id();
        crowding.setThreads(static_cast<int>(workers.size()) + 1);
    }

    // Runs the reading or parsing of a part, which gives up the lock and
    // takes it back: memory that runs out there stops the run with a
    // message, on whichever thread it runs.
    template <class job>
    void guarded(std::unique_lock<std::mutex>& lock, const job& work) {
        try {
            work();
        } catch (const std::bad_alloc&) {
            if (!lock.owns_lock()) lock.lock();
            if (handError.empty() && !handFailure) {
                handError = "not enough memory for the read buffers of " + std::string(fileName);
            }
            announce();
        }
    }

    void reportProgress(std::unique_lock<std::mutex>& lock) {
        if (!settings.progress || bytesRead == bytesReported) return;
        const std::uint64_t bytes = bytesReported = bytesRead;
        lock.unlock();
        settings.progress(bytes);
        lock.lock();
    }

    // What is wrong once every part is handed on.
    std::string finish() {
        if (settings.progress && bytesRead != bytesReported) settings.progress(bytesRead);
        if (!fillError.empty()) return fillError;
        if (readError != 0) return cannotRead(fileName, readError);
        return rules.checkEnd(fileName, partsTally{wordsSeen, endWord, lastWordLine, pointsHanded},
                              state);
    }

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
        if (crowded()) {
            // A spinning thread would keep the thread it waits for from a
            // core.
            ++blocked;
            changed.wait(lock);
            --blocked;
            return;
        }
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
        if (!announced && version.load(std::memory_order_relaxed) == seen) {
            ++blocked;
            changed.wait(lock);
            --blocked;
        }
    }

    bool inputDone() const { return ended || wordsSeen >= endWord || !fillError.empty(); }

    // Whether fillNext has more to read, or what a header reader left of an
    // input that ended before the parts began.
    bool moreToFill() const {
        return !inputDone() || (ended && !carry.empty() && readError == 0 &&
                                fillError.empty() && wordsSeen < endWord);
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

    // Parses p, claimed by this thread. Called and returns with the lock
    // held, which it gives up while it parses.
    void parseClaimed(part& p, std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        parse(p);
        lock.lock();
        p.now = part::state::parsed;
        announce();
    }

    void parse(part& p) {
        parsedPart& parsed = p.parsed;
        rules.parse(partText{p.text.data() + p.begin, p.size - p.begin, p.words, p.firstWord,
                             endWord},
                    state, parsed);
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
            if (handStopped()) {
                awaitChange(lock);
                continue;
            }
            // On a crowded machine a worker that holds a part may wait for
            // a core while the others wait for its part: the calling thread
            // then works alone, as with one thread, and the workers look
            // again now and then.
            if (crowded()) {
                ++blocked;
                unparked.wait_for(lock, std::chrono::milliseconds(5));
                --blocked;
                continue;
            }
            if (part* p = claimChunk()) {
                guarded(lock, [&] { readAndParse(*p, lock); });
                continue;
            }
            if (part* p = claim()) {
                guarded(lock, [&] { parseClaimed(*p, lock); });
                continue;
            }
            // The next part may have become ready while this one was handed.
            if (worker == std::this_thread::get_id() && !handStopped() && !handing &&
                consumed < produced && partFor(consumed).now == part::state::parsed) {
                continue;
            }
            awaitChange(lock);
        }
    }

    // Switches to reading at offsets, by every thread, when the input is a
    // file: from where the unread text begins, which is where a unit begins.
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

    // The part that holds the unit of sequence number `seq`. The parts form
    // a ring, which shrinks to one part while no worker helps, so
    // that the calling thread, alone, reuses one part's buffers while they
    // are in the caches, and grows back; it changes only when no part is in
    // flight. Called with the lock held.
    part& partFor(std::uint64_t seq) const {
        return *parts[static_cast<std::size_t>((seq - ringFrom) % ringSize)];
    }

    // Whether another part may be produced; called with the lock held.
    bool ringHasRoom() {
        if (produced == consumed) {
            const std::size_t size = workers.empty() || crowded() ? 1 : parts.size();
            if (size != ringSize) {
                ringSize = size;
                ringFrom = produced;
            }
        }
        return produced - consumed < ringSize;
    }

    // The next chunk of the file, claimed for the calling thread; called
    // with the lock held.
    part* claimChunk() {
        if (!atOffsets || inputDone() || !ringHasRoom()) return nullptr;
        part& p = partFor(produced);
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
        readChunk(fd, settings, rules, base, p);
        // Parsed without its place, which only messages need; the parsing
        // counts the line ends.
        if (!rules.placedBeforeParsing) {
            parse(p);
            p.count.lineEnds = p.parsed.lineEnds;
        }
        lock.lock();
        p.now = part::state::counted;
        placeCounted();
        if (!rules.placedBeforeParsing) return;
        // The parts before it are being read; the one before is usually
        // counted by now.
        while (p.now != part::state::placed) {
            if (stopping) return;
            awaitChange(lock);
        }
        p.now = part::state::parsing;
        parseClaimed(p, lock);
    }

    // Finds the place among the words and lines of every part read at an
    // offset that is counted and next in line. Called with the lock held.
    void placeCounted() {
        bool any = false;
        while (placed < produced) {
            part& p = partFor(placed);
            if (p.now != part::state::counted) break;
            const bool past = inputDone();
            if (past) {
                // Past the end of the input: nothing of it is read, nor
                // kept of what was parsed.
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
            if (!past) noteChunkEnd(p);
            p.now = rules.placedBeforeParsing ? part::state::placed : part::state::parsed;
            ++placed;
            any = true;
        }
        if (any) announce();
    }

    // What a placed part read at an offset says of the input: how far it
    // was read, and whether it ends there. Called with the lock held.
    void noteChunkEnd(const part& p) {
        bytesRead = std::max(bytesRead, bytesBefore + (p.readEnd - base));
        if (p.readFailed != 0) {
            readError = p.readFailed;
            ended = true;
        } else if (p.longUnit && wordsSeen < endWord) {
            fillError = tooLong(nextLine);
        } else if (p.last) {
            ended = true;
        }
    }

    std::string tooLong(std::uint64_t line) const {
        return place(fileName, line) + "a " + rules.unit.name + " longer than " +
               std::to_string(settings.partSize - 1) + " characters; is this a text point list?";
    }

    // Hands on, in input order, every part that is parsed and next in line,
    // unless another thread is doing so. Called and returns with the lock
    // held, which it gives up while it hands a part on.
    void handReady(std::unique_lock<std::mutex>& lock) {
        while (!handing && !handStopped() && consumed < produced) {
            part& next = partFor(consumed);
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

    // Fills the next free part from the input as it comes and publishes it.
    // Called and returns with the lock held, which it gives up while it
    // reads.
    void fillNext(std::unique_lock<std::mutex>& lock) {
        part& free = partFor(produced);
        lock.unlock();
        bool filled = false;
        std::string error = fill(free, filled);
        lock.lock();
        if (!error.empty()) {
            // The parts before this one may hold an earlier fault.
            fillError = std::move(error);
            return;
        }
        // Published under the lock: a worker may claim it at once.
        if (filled) {
            free.now = part::state::filled;
            ++produced;
            ++placed;
            if (produced - consumed > workers.size() && workers.size() < maxWorkers) {
                workersWanted = workers.size() + 1;
                crowding.setThreads(static_cast<int>(workersWanted) + 1);
            }
            announce();
        }
        // Past the leading units, a file is read at offsets.
        if (!awaitingFirstPoint && !inputDone()) readAtOffsets();
    }

    // Reads into p what the last part left over and then whole units up to
    // the part's size; `filled` stays false when the input has nothing more.
    std::string fill(part& p, bool& filled) {
        std::size_t size = readOn(p);
        char* text = p.text.data();
        std::size_t cut = size;
        if (!ended) {
            cut = rules.unit.lastEnd(text, size);
            if (cut == 0) return tooLong(nextLine);
        } else if (readError != 0) {
            // Units cut short by the failed read are not units.
            cut = rules.unit.lastEnd(text, size);
        } else if (size > 0) {
            // The last unit ends with the file.
            if (text[size - 1] != rules.unit.terminator) text[size++] = rules.unit.terminator;
            cut = size;
        }
        carry.assign(text + cut, text + size);
        if (cut == 0) return {};
        // A part cut between the '\r' and the '\n' of one line end, which a
        // word as long as a part may force: the '\r' counted it.
        if (afterReturn && text[0] == '\n') text[0] = ' ';
        afterReturn = text[cut - 1] == '\r';
        if (rules.unit.settle != nullptr) rules.unit.settle(text, cut);
        p.begin = 0;
        std::uint64_t headLines = 0;
        if (awaitingFirstPoint) {
            bool begun = false;
            std::string error = rules.skipLeading(text, cut, p.begin, headLines, begun, state);
            if (!error.empty()) return place(fileName, nextLine + headLines) + error;
            awaitingFirstPoint = !begun;
        }
        const wordCount count = countWords(text, cut);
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

    // Reads into p what the last part left over, then the input up to the
    // usual part size, or on up to partSize while no unit ends; returns the
    // size read.
    std::size_t readOn(part& p) {
        const std::size_t target = std::min(settings.partTarget, settings.partSize);
        if (p.text.size() < std::max(carry.size(), target) + scanSlack) {
            p.text.resize((carry.size() > target ? settings.partSize : target) + scanSlack);
        }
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
            if (ended || goal == settings.partSize || rules.unit.lastEnd(text, size) != 0) {
                return size;
            }
            goal = settings.partSize;
            p.text.resize(goal + scanSlack);
            text = p.text.data();
        }
    }

    // Hands p's points on, and its fault, if it has one.
    std::string hand(const part& p) {
        const parsedPart& parsed = p.parsed;
        pointsHanded += parsed.records;
        rules.handOn(parsed, state);
        if (!parsed.failed) return {};
        const std::uint64_t line = p.firstLine + parsed.lineEndsBeforeBadWord;
        if (!parsed.problem.empty()) return place(fileName, line) + parsed.problem;
        return badNumber(fileName, line, parsed);
    }

    int fd;
    std::string_view fileName;
    const readerSettings& settings;
    const partRules& rules;
    formatState& state;
    std::uint64_t endWord;
    std::uint64_t nextLine;      // line of the next part's first byte
    std::uint64_t lastWordLine;  // line of the last word counted so far
    std::uint64_t bytesRead;

    std::vector<std::unique_ptr<part>> parts;
    std::vector<char> carry;  // the start of a unit that the last part cut off
    bool afterReturn = false;  // the last part filled ends with a '\r'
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
    std::uint64_t pointsHanded = 0;
    bool awaitingFirstPoint;  // the rules' leading units are not all behind

    std::thread::id worker;  // the thread that hands parts on, with workers
    std::mutex mutex;
    std::condition_variable changed;
    std::condition_variable unparked;  // notified when the run stops
    int blocked = 0;                   // threads waiting on either
    crowdingWatch crowding{1};  // of the workers and the calling thread
    std::uint64_t ringFrom = 0;  // the sequence number of the part in parts[0]
    std::size_t ringSize = 1;    // how many of the parts the ring uses
    std::atomic<std::uint64_t> version{0};  // of the state, raised by announce()
    bool stopping = false;
    bool handing = false;  // a thread is handing parts on
    std::string handError;
    std::exception_ptr handFailure;
    std::vector<std::thread> workers;
    std::size_t maxWorkers = 0;  // the threads asked for, less the calling one
    std::size_t workersWanted = 0;  // started when the machine is not crowded
};

}  // namespace

std::string readParts(int fd, std::string_view fileName, const readerSettings& settings,
                      const partRules& rules, formatState& state, const partsStart& start) {
    partPipeline pipeline(fd, fileName, settings, rules, state, start);
    return pipeline.run(start.unread, start.inputEnded);
}
