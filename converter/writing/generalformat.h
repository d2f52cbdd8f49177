#pragma once

#include <cstddef>

#include "converter/base/generalfloat.h"

// Writes each cell as formatFloatGeneral does, each followed by one space,
// and returns the length; out needs room for count * maxFloatGeneralLength.
std::size_t formatRow(const float* cells, std::size_t count, char* out);
