#include "converter/reading/csvheader.h"

#include <cctype>
#include <cstdint>

#include "converter/base/numbers.h"
#include "converter/base/text.h"

namespace {

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// A column name as a CSV header writes it: blanks around it, and quotes
// around it with "" for a quote inside.
std::string columnName(std::string_view field) {
    field = trimmed(field);
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
        std::string name;
        for (std::size_t i = 1; i + 1 < field.size(); ++i) {
            name += field[i];
            if (field[i] == '"' && field[i + 1] == '"') ++i;
        }
        return name;
    }
    return std::string(field);
}

}  // namespace

std::string readHeaderRow(std::string_view line, const std::vector<std::string>& asked,
                          lineLayout& layout) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    layout.separator = line.find(';') != std::string_view::npos ? ';' : ',';
    layout.decimalComma = layout.separator == ';';
    std::vector<std::string> names;
    for (std::size_t at = 0;;) {
        const std::size_t next = line.find(layout.separator, at);
        names.push_back(lowerCase(columnName(line.substr(at, next - at))));
        if (next == std::string_view::npos) break;
        at = next + 1;
    }
    const auto find = [&](const std::string& name) -> int {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return static_cast<int>(i);
        }
        return -1;
    };
    if (!asked.empty()) {
        for (int role = 0; role < 3; ++role) {
            const std::string& wanted = asked[static_cast<std::size_t>(role)];
            std::int32_t number = 0;
            if (parseInt32(wanted, number) == numberStatus::ok) {
                if (number < 1 || static_cast<std::size_t>(number) > names.size()) {
                    return "--columns asks for column " + wanted + ", and the header has " +
                           std::to_string(names.size());
                }
                layout.columns[role] = number - 1;
            } else if ((layout.columns[role] = find(lowerCase(wanted))) < 0) {
                return "--columns names " + quoted(wanted) + ", which the header does not have";
            }
        }
        return {};
    }
    const std::vector<std::string> usual[3] = {
        {"x", "easting"}, {"y", "northing"}, {"z", "elevation", "height"}};
    int found[3] = {-1, -1, -1};
    for (int role = 0; role < 3; ++role) {
        for (const std::string& name : usual[role]) {
            if (found[role] < 0) found[role] = find(name);
        }
    }
    const bool all = found[0] >= 0 && found[1] >= 0 && found[2] >= 0;
    for (int role = 0; role < 3; ++role) layout.columns[role] = all ? found[role] : role;
    return {};
}
