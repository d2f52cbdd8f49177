#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>

// The program's name, as every message begins.
inline constexpr const char* programName = "hmapconv";

// Messages on standard error, each "hmapconv: ..." on a line of its own,
// and a progress line that the next message first wipes. Messages come here
// as the stages built them, with names and tokens as the user or the input
// gave them; they are escaped here, once, so that none can forget to.
class messages {
public:
    // With showProgress, a phase that has run `progressAfter` seconds shows
    // a progress line, redrawn as it goes and at least every tenth of a
    // second, by a thread of its own while nothing reports.
    messages(std::ostream& out, bool showProgress, double progressAfter = 1.0);
    // What is still held comes out at the end, however the run ends.
    ~messages();
    messages(const messages&) = delete;
    messages& operator=(const messages&) = delete;

    void report(const std::string& message);

    // The phase `what` has done `done` of `total` units: "hmapconv: WHAT P%";
    // with a total of 0 and bytes, "WHAT 12.3 MB, 45.6 MB/s"; with neither,
    // "WHAT 3 s". A new `what` begins a new phase.
    void progress(const std::string& what, std::uint64_t done, std::uint64_t total,
                  bool bytes = false);

    // Ends the phase and wipes its line.
    void clearProgress();

    // Keeps what is reported, and shows no progress, until release(): an
    // output is written to where the messages go, and they would land in it.
    void hold() {
        const std::lock_guard<std::mutex> guard(lock);
        held = true;
    }
    void release();
    bool holding() {
        const std::lock_guard<std::mutex> guard(lock);
        return held;
    }

private:
    using clock = std::chrono::steady_clock;
    void draw(clock::time_point now);
    void wipe();
    void tick();

    std::ostream& out;
    const bool showProgress;
    const clock::duration after;
    std::mutex lock;
    std::condition_variable wake;
    std::thread ticker;
    bool stopping = false;
    // The phase: its name, where it stands, since when, and what was drawn.
    std::string what;
    std::uint64_t done = 0, total = 0;
    bool bytes = false;
    clock::time_point started;
    clock::time_point drawnAt;
    std::string drawn;
    std::size_t width = 0;  // of the line on the terminal
    bool held = false;
    std::string heldText;
};

// "N point" or "N points", and so for any noun with a plain plural.
std::string counted(std::uint64_t count, const char* noun);
