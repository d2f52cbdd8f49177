/*
 * Writes the messages and a single redrawn progress line to one stream, under one mutex shared by
 * the calling threads and a ticker thread. report() wipes any progress line before it prints, or
 * queues the message while hold() is in effect; release() and the destructor write out the queue.
 * progress() records the phase's figures and starts the ticker on first use, which redraws through
 * draw() every tenth of a second; clearProgress() ends the phase.
 */
#include "converter/app/messages.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <system_error>

#include "converter/base/text.h"

messages::messages(std::ostream& out, bool showProgress, double progressAfter)
    : out(out), showProgress(showProgress),
      after(std::chrono::duration_cast<clock::duration>(
          std::chrono::duration<double>(std::max(progressAfter, 0.0)))) {}

messages::~messages() {
    {
        const std::lock_guard<std::mutex> guard(lock);
        // stopping is set under the lock, so the ticker's loop sees it when its wait ends.
        stopping = true;
    }
    wake.notify_all();
    // The ticker is joined before release(), so it cannot draw over the held text.
    if (ticker.joinable()) ticker.join();
    release();
}

void messages::report(const std::string& message) {
    const std::lock_guard<std::mutex> guard(lock);
    const std::string line = std::string(programName) + ": " + escaped(message) + "\n";
    // While held, lines gather in order in heldText and reach the stream only at release().
    if (held) {
        heldText += line;
        return;
    }
    wipe();
    out << line << std::flush;
    // The phase goes on below the message.
    drawn.clear();
}

void messages::release() {
    const std::lock_guard<std::mutex> guard(lock);
    if (!held) return;
    held = false;
    out << heldText << std::flush;
    heldText.clear();
}

void messages::progress(const std::string& phase, std::uint64_t doneNow, std::uint64_t totalNow,
                        bool inBytes) {
    if (!showProgress) return;
    const std::lock_guard<std::mutex> guard(lock);
    // Progress while held is dropped, not stored; the figures catch up on the phase's next call.
    if (held) return;
    const clock::time_point now = clock::now();
    if (phase != what) {
        wipe();
        what = phase;
        started = now;
        drawn.clear();
    }
    done = doneNow;
    total = totalNow;
    bytes = inBytes;
    draw(now);
    // The ticker starts on the first progress call and runs until the destructor.
    if (!ticker.joinable()) {
        try {
            ticker = std::thread([this] { tick(); });
        } catch (const std::system_error&) {
            // Without it the line is drawn only as the phase reports.
        }
    }
}

void messages::clearProgress() {
    const std::lock_guard<std::mutex> guard(lock);
    wipe();
    what.clear();
}

// Draws the phase's line when it has run long enough and what it says
// changed, or a tenth of a second went by; called with the lock held.
void messages::draw(clock::time_point now) {
    // Nothing shows until the phase has run `after`, and a cleared phase, with an empty name,
    // never draws.
    if (what.empty() || now - started < after) return;
    char figures[64];
    const double seconds = std::chrono::duration<double>(now - started).count();
    if (total > 0) {
        // The percentage is capped at 100 if done passes total; 150 of 200 gives 75%.
        std::snprintf(figures, sizeof figures, "%d%%",
                      static_cast<int>(std::min<std::uint64_t>(done * 100 / total, 100)));
    } else if (bytes) {
        std::snprintf(figures, sizeof figures, "%.1f MB, %.1f MB/s", static_cast<double>(done) / 1e6,
                      seconds > 0 ? static_cast<double>(done) / 1e6 / seconds : 0.0);
    } else {
        std::snprintf(figures, sizeof figures, "%.1f s", seconds);
    }
    const std::string text = std::string(programName) + ": " + escaped(what) + " " + figures;
    // Lines without a total change as time passes, so they redraw at most every 100 ms; a
    // percentage redraws whenever it changes.
    if (text == drawn || (total == 0 && !drawn.empty() && now - drawnAt < std::chrono::milliseconds(100))) {
        return;
    }
    out << '\r' << text;
    // Spaces over whatever a longer earlier line left.
    if (text.size() < width) out << std::string(width - text.size(), ' ') << '\r' << text;
    out << std::flush;
    // width keeps the longest line drawn since the last wipe, so the padding covers every earlier
    // line.
    width = std::max(width, text.size());
    drawn = text;
    drawnAt = now;
}

// Called with the lock held.
void messages::wipe() {
    if (width == 0) return;
    out << '\r' << std::string(width, ' ') << '\r' << std::flush;
    width = 0;
    drawn.clear();
}

void messages::tick() {
    std::unique_lock<std::mutex> guard(lock);
    while (!stopping) {
        // The wait releases the lock, and each wake ends in a redraw, so seconds and rates advance
        // while the phase reports nothing.
        wake.wait_for(guard, std::chrono::milliseconds(100));
        if (!stopping && !held) draw(clock::now());
    }
}

std::string counted(std::uint64_t count, const char* noun) {
    // The plural adds s: 1 gives "1 point", and 0 gives "0 points".
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}
