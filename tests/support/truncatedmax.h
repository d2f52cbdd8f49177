#pragma once

#include <vector>

#include "pvector/pvector.h"

// The largest component `axis` of points truncated toward zero, among the
// components greater than -1; -1 when there is none. NaNs never count. Exact
// for every float, however large, which a 32-bit result is not: the size the
// grid must reach outside world mode is this plus one.
double truncatedMax(int axis, const std::vector<pvector>& points);
