#pragma once

#include <string>
#include <string_view>

// Whitespace, as formatted input skips it: blanks, tabs, line ends, vertical
// tabs and form feeds. The one definition every reader and scanner uses.
constexpr bool isBlankByte(char c) {
    return c == ' ' || (static_cast<unsigned char>(c) >= '\t' && static_cast<unsigned char>(c) <= '\r');
}

// text without the whitespace around it.
std::string_view trimmed(std::string_view text);

// A token as a message quotes it: cut short when long, and with characters
// that a terminal would not show as such replaced by '?'.
std::string quoted(std::string_view token);
