#pragma once

#include <string>
#include <string_view>

#include "converter/app/conversion.h"

// The grid's options: --cell, --extent, --registration and --size. Each value
// parser stores its option's value in the options, or returns what is wrong
// with it.
std::string takeCell(std::string_view value, runOptions& options);
std::string takeExtent(std::string_view value, runOptions& options);
std::string takeRegistration(std::string_view value, runOptions& options);
std::string takeSize(std::string_view value, runOptions& options);

// The checks across the grid's options, once all are read, which also size
// a given extent's cells; cellGiven tells whether --cell was. Returns what
// is wrong, or an empty string.
std::string checkGridOptions(runOptions& options, bool cellGiven);
