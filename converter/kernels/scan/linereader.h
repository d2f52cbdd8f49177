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

// The bytes after a field that the quick reader may load (eight at a time).
inline constexpr std::size_t numberPadding = 8;

// A field as a number: the quick form, else the exact reader; NaN for "nan".
// The text must be followed by numberPadding readable bytes.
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
        // With decimal commas, semicolons take the commas' place.
        const char comma = layout.decimalComma ? ';' : ',';
        while (at < size && isLineBlank(line[at])) ++at;
        while (at < size) {
            const std::size_t start = at;
            while (at < size && !isLineBlank(line[at]) && line[at] != comma) ++at;
            if (at == start) {
                problem = "field " + std::to_string(count + 1) + " is empty";
                return -1;
            }
            keepField(layout, count++, line.substr(start, at - start), wanted);
            while (at < size && isLineBlank(line[at])) ++at;
            if (at < size && line[at] == comma) {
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

inline bool isDigitByte(char c) { return c >= '0' && c <= '9'; }

// Whether an XYZ line, read with commas between fields, seems to hold
// numbers with decimal commas instead: a blank or tab between fields with no
// comma beside it, and a comma between two digits ("512300,5 5403100,5").
inline bool looksLikeDecimalCommas(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && isLineBlank(line.back())) line.remove_suffix(1);
    bool lonelyBlank = false, commaInNumber = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const bool before = i > 0, after = i + 1 < line.size();
        if (line[i] == ' ' || line[i] == '\t') {
            lonelyBlank = lonelyBlank || ((!before || line[i - 1] != ',') &&
                                          (!after || line[i + 1] != ','));
        } else if (line[i] == ',') {
            commaInNumber = commaInNumber || (before && after && isDigitByte(line[i - 1]) &&
                                              isDigitByte(line[i + 1]));
        }
    }
    return lonelyBlank && commaInNumber;
}

inline std::string decimalCommaProblem(std::string_view line) {
    return quoted(trimmed(line)) + " looks like numbers with decimal commas, which " +
           "--decimal-comma reads";
}

// Reads the layout's three columns of a line; false with the failure noted
// in `out`.
inline bool readLine(std::string_view line, const lineLayout& layout, partialRecord& record,
              parsedPart& out) {
    if (layout.separator == 0 && !layout.decimalComma &&
        line.find(',') != std::string_view::npos && looksLikeDecimalCommas(line)) {
        out.failed = true;
        out.problem = decimalCommaProblem(line);
        return false;
    }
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
    // Room for the eight bytes the quick reader loads past a field's end.
    char decimal[64 + numberPadding] = {};
    for (int role = 0; role < 3; ++role) {
        std::string_view text = fields[role];
        if (layout.decimalComma && text.find(',') != std::string_view::npos &&
            text.size() <= sizeof decimal - numberPadding) {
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

// The number of fields of an XYZ line when each is a number, else -1.
inline int numberFieldCount(std::string_view line, const lineLayout& layout) {
    const char comma = layout.decimalComma ? ';' : ',';
    int count = 0;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (isLineBlank(line[at]) || line[at] == comma)) ++at;
        const std::size_t start = at;
        while (at < line.size() && !isLineBlank(line[at]) && line[at] != comma) ++at;
        if (at == start) break;
        std::string field(line.substr(start, at - start));
        if (layout.decimalComma) std::replace(field.begin(), field.end(), ',', '.');
        const std::size_t length = field.size();
        // The quick reader loads eight bytes at a time, as the parts' padding
        // allows; a copy needs its own.
        field.append(numberPadding, '\0');
        double value = 0.0;
        if (readNumber(std::string_view(field.data(), length), true, value) ==
            numberStatus::notNumber) {
            return -1;
        }
        ++count;
    }
    return count;
}

inline bool skippedLine(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && isLineBlank(line[at])) ++at;
    return at == line.size() || line[at] == '#';
}

}  // namespace
