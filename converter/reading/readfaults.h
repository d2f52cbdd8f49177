#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// How the reading stage's messages begin: "hmapASCII.txt:7: ".
std::string place(std::string_view fileName, std::uint64_t line);

// The message for a read of fileName that failed with errno `error`.
std::string cannotRead(std::string_view fileName, int error);
