#pragma once

// Any line of the line formats, read field by field.

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "converter/base/numbers.h"
#include "converter/base/text.h"
#include "converter/kernels/scan/fields.h"

namespace {

// Whitespace inside a line: any but the line end itself.
inline bool isLineBlank(char c) { return c != '\n' && isBlankByte(c); }

// "nan" in any letter case, with an optional sign.
inline bool isNanWord(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return text.size() == 3 && (text[0] | 0x20) == 'n' && (text[1] | 0x20) == 'a' &&
           (text[2] | 0x20) == 'n';
}

// A field as a number: the quick form, else the exact reader; NaN for "nan".
inline numberStatus readNumber(std::string_view text, bool wide, double& value) {
    if (isNanWord(text)) {
        value = std::numeric_limits<double>::quiet_NaN();
        return numberStatus::ok;
    }
    quickDecimal q{};
    const bool quick = !text.empty() && scanQuick(text.data(), text.data() + text.size(), q);
    if (wide) {
        if (quick && quickDouble(q, value)) return numberStatus::ok;
        return parseDouble(text, value);
    }
    float f = 0.0f;
    numberStatus status = numberStatus::ok;
    if (!quick || !quickFloat(q, f)) status = parseFloat(text, f);
    value = f;
    return status;
}

// Keeps a field when it is one of the layout's three columns.
inline void keepField(const lineLayout& layout, int column, std::string_view field,
                      std::string_view* wanted) {
    for (int role = 0; role < 3; ++role) {
        if (layout.columns[role] == column) wanted[role] = field;
    }
}

// Splits a line up to column `last`, keeping the layout's three columns in
// `wanted`; returns how many fields were found, or -1 with `problem` set when
// one of them is empty.
inline int splitLine(std::string_view line, const lineLayout& layout, int last,
              std::string_view* wanted, std::string& problem) {
    int count = 0;
    std::size_t at = 0;
    const std::size_t size = line.size();
    if (layout.separator == 0) {
        // Every field of an XYZ line must be there, the ignored ones too: two
        // commas in a row, or one at the end, leave a field empty.
        while (at < size && isLineBlank(line[at])) ++at;
        while (at < size) {
            const std::size_t start = at;
            while (at < size && !isLineBlank(line[at]) && line[at] != ',') ++at;
            if (at == start) {
                problem = "field " + std::to_string(count + 1) + " is empty";
                return -1;
            }
            keepField(layout, count++, line.substr(start, at - start), wanted);
            while (at < size && isLineBlank(line[at])) ++at;
            if (at < size && line[at] == ',') {
                ++at;
                while (at < size && isLineBlank(line[at])) ++at;
                if (at == size) {
                    problem = "field " + std::to_string(count + 1) + " is empty";
                    return -1;
                }
            }
        }
        return count;
    }
    // A quote left open would run on into the next line, where a part may
    // begin: the line is refused, whichever part it falls in.
    if (line.find('"') != std::string_view::npos && opensQuote(line)) {
        problem = csvFaultText(csvFault::lineEndInQuotes, 0);
        return -1;
    }
    for (;;) {
        csvField field;
        if (const csvFault fault = readCsvField(line, at, layout.separator, field);
            fault != csvFault::none) {
            problem = csvFaultText(fault, count + 1);
            return -1;
        }
        if (count <= last) {
            if (field.text.empty()) {
                problem = "field " + std::to_string(count + 1) + " is empty";
                return -1;
            }
            keepField(layout, count, field.text, wanted);
        }
        ++count;
        if (field.next == std::string_view::npos || count > last) return count;
        at = field.next;
    }
}

// Reads the layout's three columns of a line; false with the failure noted
// in `out`.
inline bool readLine(std::string_view line, const lineLayout& layout, partialRecord& record,
              parsedPart& out) {
    const int last = std::max({layout.columns[0], layout.columns[1], layout.columns[2]});
    std::string_view fields[3];
    const int count = splitLine(line, layout, last, fields, out.problem);
    if (count < 0) {
        out.failed = true;
        return false;
    }
    if (count <= last) {
        out.failed = true;
        out.problem = layout.separator == 0
                          ? "expected x, y and z, found " + std::to_string(count) +
                                (count == 1 ? " field" : " fields")
                          : "expected " + std::to_string(last + 1) + " columns, found " +
                                std::to_string(count);
        return false;
    }
    char decimal[64];
    for (int role = 0; role < 3; ++role) {
        std::string_view text = fields[role];
        if (layout.decimalComma && text.find(',') != std::string_view::npos &&
            text.size() < sizeof decimal) {
            std::copy(text.begin(), text.end(), decimal);
            std::replace(decimal, decimal + text.size(), ',', '.');
            text = std::string_view(decimal, text.size());
        }
        const bool wide = role != 2 && layout.doubleHorizontal;
        double value = 0.0;
        const numberStatus status = readNumber(text, wide, value);
        if (status != numberStatus::ok) {
            out.failed = true;
            out.failure = status;
            out.badWord.assign(fields[role]);
            out.badWordIsHorizontalDouble = wide;
            return false;
        }
        if (role == 0) record.first = value;
        if (role == 1) record.second = value;
        if (role == 2) record.height = static_cast<float>(value);
    }
    return true;
}

inline bool skippedLine(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && isLineBlank(line[at])) ++at;
    return at == line.size() || line[at] == '#';
}

}  // namespace
