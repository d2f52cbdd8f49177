#pragma once

// What a cell holds when several points land in it.
enum class combineMode { last, first, min, max, mean, count, range };

// The modes by the names options and the sidecar give them, in the order
// the help lists them.
struct namedCombineMode {
    const char* name;
    combineMode mode;
};
inline constexpr namedCombineMode combineModeNames[] = {
    {"last", combineMode::last}, {"first", combineMode::first}, {"min", combineMode::min},
    {"max", combineMode::max},   {"mean", combineMode::mean},   {"count", combineMode::count},
    {"range", combineMode::range}};

// The name of a mode, as combineModeNames gives it.
const char* combineModeName(combineMode mode);
