#pragma once

#include <chrono>
#include <string>

#include "converter/app/conversion.h"
#include "converter/app/messages.h"

// What a run says of itself besides its errors: the names notes use, the
// closing notes and warnings, and the summary on a terminal.

// The input's name in messages.
std::string inputLabel(const runOptions& options);

// The second horizontal axis as notes name it.
std::string secondAxis(const runOptions& options);

// Whether the run gives the notes of world mode: the points layout outside
// world mode keeps the notes it always had.
bool worldNotes(const runOptions& options, const heightGrid& grid);

// The notes and warnings of a run that has put its outputs in place.
void reportDone(const runOptions& options, const runResult& run, messages& log);

// The closing line on a terminal: what went in, what came out, how long it
// took.
void summarize(const heightGrid& grid, const outputNames& outputs,
               std::chrono::steady_clock::time_point began, messages& log);
