#pragma once

#include <cstddef>

// Room that formatFloatGeneral needs at out; its text is at most 12 chars
// ("-1.17549e-38"), the rest is scratch it may overwrite.
inline constexpr std::size_t maxFloatGeneralLength = 16;

// Writes value, widened to double, byte for byte as printf's "%g" does
// (six significant digits, "-0", "inf", "-nan") and returns its length.
std::size_t formatFloatGeneral(float value, char* out);
