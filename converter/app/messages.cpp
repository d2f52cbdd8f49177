#include "converter/app/messages.h"

#include <algorithm>
#include <ostream>

#include "converter/base/text.h"

void messages::report(const std::string& message) {
    if (held) {
        heldText += std::string(programName) + ": " + escaped(message) + "\n";
        return;
    }
    clearProgress();
    out << programName << ": " << escaped(message) << '\n' << std::flush;
}

void messages::release() {
    if (!held) return;
    held = false;
    out << heldText << std::flush;
    heldText.clear();
}

void messages::progress(const std::string& what, std::uint64_t done, std::uint64_t total) {
    if (!showProgress || held || total == 0) return;
    const auto percent = static_cast<int>(std::min<std::uint64_t>(done * 100 / total, 100));
    if (percent == shownPercent && what == shownWhat) return;
    shownPercent = percent;
    shownWhat = what;
    const std::string text =
        std::string(programName) + ": " + escaped(what) + " " + std::to_string(percent) + "%";
    out << '\r' << text;
    // Spaces over whatever a longer earlier line left.
    if (text.size() < width) out << std::string(width - text.size(), ' ') << '\r' << text;
    out << std::flush;
    width = std::max(width, text.size());
}

void messages::clearProgress() {
    if (width == 0) return;
    out << '\r' << std::string(width, ' ') << '\r' << std::flush;
    width = 0;
    shownPercent = -1;
}

std::string counted(std::uint64_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}
