#pragma once

#include <string>
#include <string_view>
#include <vector>

// The restricted Damerau-Levenshtein distance between a and b: insertions,
// deletions, substitutions and swaps of two neighbouring letters, each 1.
std::size_t editDistance(std::string_view a, std::string_view b);

// The known name a mistyped one most likely meant: one that starts with
// `typed`, or else the nearest within two edits; on a tie the first in
// `known`. Empty when none is near.
std::string closestName(std::string_view typed, const std::vector<std::string>& known);

// The long options a usage text lists, in its order, without dashes: every
// "--name" that begins a line's option column.
std::vector<std::string> optionsOfUsage(std::string_view usage);
