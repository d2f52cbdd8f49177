#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "converter/reading/scan/recordscan.h"

// Reads a CSV header row into the layout: the separator, and the columns by
// the names asked for (a name, or a number counted from 1) or by the usual
// ones. Returns what is wrong, if anything, without the place.
std::string readHeaderRow(std::string_view line, const std::vector<std::string>& asked,
                          lineLayout& layout);
