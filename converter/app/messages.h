#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

// The program's name, as every message begins.
inline constexpr const char* programName = "hmapconv";

// Messages on standard error, each "hmapconv: ..." on a line of its own,
// and a progress line that the next message first wipes. Messages come here
// as the stages built them, with names and tokens as the user or the input
// gave them; they are escaped here, once, so that none can forget to.
class messages {
public:
    messages(std::ostream& out, bool showProgress) : out(out), showProgress(showProgress) {}
    // What is still held comes out at the end, however the run ends.
    ~messages() { release(); }
    messages(const messages&) = delete;
    messages& operator=(const messages&) = delete;

    void report(const std::string& message);

    // Redraws "hmapconv: WHAT P%" when the percentage or the text changed;
    // nothing unless progress is shown, or when total is 0.
    void progress(const std::string& what, std::uint64_t done, std::uint64_t total);

    void clearProgress();

    // Keeps what is reported, and shows no progress, until release(): an
    // output is written to where the messages go, and they would land in it.
    void hold() { held = true; }
    void release();
    bool holding() const { return held; }

private:
    std::ostream& out;
    bool showProgress;
    std::size_t width = 0;
    int shownPercent = -1;
    std::string shownWhat;
    bool held = false;
    std::string heldText;
};

// "N point" or "N points", and so for any noun with a plain plural.
std::string counted(std::uint64_t count, const char* noun);
