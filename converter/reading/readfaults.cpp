/*
 * Formats reading-stage message text: a "file:line: " prefix, or a failed read with strerror's
 * description of errno.
 */
#include "converter/reading/readfaults.h"

#include <cstring>

std::string place(std::string_view fileName, std::uint64_t line) {
    return std::string(fileName) + ":" + std::to_string(line) + ": ";
}

std::string cannotRead(std::string_view fileName, int error) {
    return "cannot read '" + std::string(fileName) + "': " + std::strerror(error);
}
