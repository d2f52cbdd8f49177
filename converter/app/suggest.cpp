/*
 * Suggests the nearest option name for a mistyped one. optionsOfUsage pulls the long option names
 * out of usage text, and closestName ranks those names against the typed text. It treats a prefix
 * match as best and otherwise uses editDistance.
 */
#include "converter/app/suggest.h"

#include <algorithm>
#include <cctype>

std::size_t editDistance(std::string_view a, std::string_view b) {
    // Three rows of the table: two back, one back and this one.
    std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    // The first row is the distance from an empty prefix of a, which is j insertions. If a is
    // empty, this row gives b.size().
    for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + change});
            // An adjacent swap costs one edit, so "ab" against "ba" gives 1 instead of 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        // The two swaps rotate the rows, so last always holds the newest row and the loop reuses
        // the three buffers.
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[b.size()];
}

std::string closestName(std::string_view typed, const std::vector<std::string>& known) {
    if (typed.empty()) return {};
    std::string best;
    // Starting at 3 limits suggestions to two edits. The strict < keeps the earlier name on a tie.
    std::size_t bestScore = 3;
    for (const std::string& name : known) {
        // A name the typed text begins is as near as can be.
        const std::size_t score =
            name.compare(0, typed.size(), typed) == 0 ? 0 : editDistance(typed, name);
        if (score < bestScore) {
            best = name;
            bestScore = score;
        }
    }
    return best;
}

std::vector<std::string> optionsOfUsage(std::string_view usage) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < usage.size()) {
        const std::size_t end = std::min(usage.find('\n', at), usage.size());
        std::string_view line = usage.substr(at, end - at);
        // When no newline is left, end becomes usage.size(), so at moves past the end and the loop
        // stops.
        at = end + 1;
        // "  -i, --input FILE ..." or "      --cell SIZE ...".
        const std::size_t first = line.find_first_not_of(' ');
        // An option line begins with '-' within the first six columns. Deeper text is description
        // and is skipped.
        if (first == std::string_view::npos || first > 6 || line[first] != '-') continue;
        const std::size_t dashes = line.find("--", first);
        // The "--" must be within four characters of the first dash, which allows a "-i, " short
        // form before it.
        if (dashes == std::string_view::npos || dashes > first + 4) continue;
        std::size_t stop = dashes + 2;
        while (stop < line.size() &&
               (std::islower(static_cast<unsigned char>(line[stop])) != 0 || line[stop] == '-')) {
            ++stop;
        }
        std::string name(line.substr(dashes + 2, stop - dashes - 2));
        // A name listed twice is kept once, at its first place.
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(std::move(name));
        }
    }
    return names;
}
