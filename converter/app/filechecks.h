#pragma once

#include <string>

#include "converter/app/conversion.h"

// The checks of the file names before anything is read or made: what a
// stream can take, outputs that must seek, empty names, a scale for
// standard input, and two names for one file. An empty message when the
// names can be used.
std::string checkFiles(const runOptions& options);
