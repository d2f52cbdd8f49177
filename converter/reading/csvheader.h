#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "converter/reading/scan/recordscan.h"

// Reads a CSV header row into the layout: the separator, and the columns of
// x, y and the height, by the names asked for (a name, or a number counted
// from 1) or by the names exports use; puts the chosen columns' names, as
// the header writes them, in `names`. Never guesses: a role that no name or
// two names fit is an error that lists the header. Returns what is wrong,
// if anything, without the place.
std::string readHeaderRow(std::string_view line, const std::vector<std::string>& asked,
                          lineLayout& layout, std::array<std::string, 3>& names);

// A column name as names are compared: ASCII letters and Ä, Ö, Ü (in UTF-8
// or Latin-1) in lower case, and a trailing unit in brackets or parentheses
// dropped.
std::string columnKey(std::string_view name);

// Whether the columns asked for (X,Y,H) give one column two roles, by the
// same number or by names alike.
bool asksOneColumnTwice(const std::vector<std::string>& asked);
