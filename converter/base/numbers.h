#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// How a token reads as a number.
enum class numberStatus { ok, notNumber, outOfRange };

// A decimal number as formatted input reads it: an optional sign, digits with
// an optional decimal point (".5" and "5." too), an optional exponent. The
// value is correctly rounded to single precision; a value beyond the float
// range is outOfRange, one too small for it rounds to a zero or a subnormal.
// "inf", "nan" and hexadecimal are not numbers.
numberStatus parseFloat(std::string_view text, float& value);

// What parseFloat would say of text, for a number whose value is not needed.
numberStatus checkFloat(std::string_view text);

// The same forms as parseFloat, correctly rounded to double precision;
// outOfRange beyond the double range.
numberStatus parseDouble(std::string_view text, double& value);

// A signed decimal integer with an optional sign; outOfRange beyond 32 bits.
numberStatus parseInt32(std::string_view text, std::int32_t& value);

// Longest text formatGeneral writes.
inline constexpr std::size_t maxGeneralLength = 16;

// Writes value as printf's "%g" does (six significant digits) and returns
// the number of characters written.
std::size_t formatGeneral(double value, char* out);

// The shortest text that reads back as the same value, in plain notation
// from 1e-5 to 1e16 ("0.25", "5000000", "1e+20"), as messages and GIS
// headers give numbers.
std::string shortestText(double value);
std::string shortestText(float value);

// Room that writeShortest needs at out; its text is at most 17 chars
// ("-9999999827968000").
inline constexpr std::size_t maxShortestFloatLength = 24;

// Writes shortestText(value) at out, without making a string, and returns
// its length.
std::size_t writeShortest(float value, char* out);
