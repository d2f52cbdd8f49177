/*
 * Reads a CSV header row and chooses the columns of x, y and the height. The separator is guessed
 * from the line, each field is split off and keyed by columnKey, and the roles come either from
 * the entries the caller asks for (findAsked) or from the table of known export names
 * (findKnownNames). When the known names fail, the message lists every header field and suggests a
 * --columns value built by suggestedColumns. asksOneColumnTwice compares asked entries the way
 * findAsked resolves them, but without a header.
 */
#include "converter/reading/csvheader.h"

#include <cstdint>

#include "converter/base/numbers.h"
#include "converter/base/text.h"

namespace {

// Indexed by role 0, 1 and 2, like knownNames and the columns arrays; used only in error texts.
const char* const roleNames[3] = {"x", "y", "the height"};

// The names exports give x, y and the height, as columnKey writes them.
struct knownName {
    std::string_view key;
    int role;
};
// Keys are compared with columnKey output, so they are written in lower case and without units; a
// header "H [m]" keys to "h" and so becomes the height.
constexpr knownName knownNames[] = {
    {"x", 0}, {"e", 0}, {"east", 0}, {"easting", 0}, {"rechtswert", 0}, {"lon", 0},
    {"longitude", 0},
    {"y", 1}, {"n", 1}, {"north", 1}, {"northing", 1}, {"hochwert", 1}, {"lat", 1},
    {"latitude", 1},
    {"z", 2}, {"h", 2}, {"height", 2}, {"elev", 2}, {"elevation", 2}, {"alt", 2},
    {"altitude", 2}, {"hoehe", 2},
    // Höhe in UTF-8 and in Latin-1.
    {"h\xC3\xB6he", 2}, {"h\xF6he", 2},
};

// -1 when no known name matches; callers test for a role of at least 0.
int roleOf(std::string_view key) {
    for (const knownName& known : knownNames) {
        if (known.key == key) return known.role;
    }
    return -1;
}

// A header field: its name as written, without blanks and quotes, and its
// key.
struct headerColumn {
    std::string name;
    std::string key;
};

// The header's separator: whichever of tab, ';' and ',' it holds most often
// outside quotes; a tie goes to the earlier of them.
char headerSeparator(std::string_view line) {
    constexpr char separators[] = {'\t', ';', ','};
    std::size_t counts[3] = {};
    bool inQuotes = false;
    for (const char c : line) {
        // A doubled quote inside a quoted field toggles twice and leaves the state unchanged. For
        // "a,b";c;d the comma lies inside quotes, so ';' counts 2 and ',' counts 0.
        if (c == '"') inQuotes = !inQuotes;
        for (int i = 0; i < 3; ++i) {
            if (!inQuotes && c == separators[i]) ++counts[i];
        }
    }
    int most = 0;
    // Strict > keeps the earlier separator on a tie, so a line with no separator at all gets a
    // tab.
    for (int i = 1; i < 3; ++i) {
        if (counts[i] > counts[most]) most = i;
    }
    return separators[most];
}

// A name without a trailing unit such as "(m)" or "[m]", unless that would
// leave nothing.
std::string_view withoutUnit(std::string_view name) {
    name = trimmed(name);
    if (name.empty() || (name.back() != ')' && name.back() != ']')) return name;
    // rfind takes the last opener: "z (m)" gives "z". "(m)" alone leaves nothing before it, so the
    // whole name is kept.
    const std::size_t open = name.rfind(name.back() == ')' ? '(' : '[');
    if (open == std::string_view::npos) return name;
    const std::string_view rest = trimmed(name.substr(0, open));
    return rest.empty() ? name : rest;
}

bool isContinuationByte(char c) {
    // UTF-8 continuation bytes have the form 10xxxxxx.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::vector<int> columnsWithKey(const std::vector<headerColumn>& header, std::string_view key) {
    std::vector<int> found;
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i].key == key) found.push_back(static_cast<int>(i));
    }
    return found;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items, const char* lastJoin) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // For {"a","b","c"} with "and" this gives "a, b and c".
        if (i > 0) text += i + 1 == items.size() ? std::string(" ") + lastJoin + " " : ", ";
        text += items[i];
    }
    return text;
}

std::string columnNumbers(const std::vector<int>& columns) {
    std::vector<std::string> numbers;
    for (const int column : columns) numbers.push_back(std::to_string(column + 1));
    return listed(numbers, "and");
}

// The columns --columns asks for, by number or by name.
std::string findAsked(const std::vector<headerColumn>& header,
                      const std::vector<std::string>& asked, int (&columns)[3]) {
    // Only asked[0] to asked[2] are read, so asked needs at least three entries.
    for (std::size_t role = 0; role < 3; ++role) {
        const std::string& wanted = asked[role];
        std::int32_t number = 0;
        // An entry that parses as a number is always a position. A column whose name is "2" can
        // therefore be chosen only by its number. In a five-column header, "6" is an error.
        if (parseInt32(wanted, number) == numberStatus::ok) {
            if (number < 1 || static_cast<std::size_t>(number) > header.size()) {
                return "--columns asks for column " + wanted + ", and the header has " +
                       std::to_string(header.size());
            }
            columns[role] = number - 1;
            continue;
        }
        // Matching by key lets "height" pick a column written "Height [m]".
        const std::vector<int> found = columnsWithKey(header, columnKey(wanted));
        if (found.empty()) {
            return "--columns names " + quoted(wanted) + ", which the header does not have";
        }
        if (found.size() > 1) {
            return "--columns names " + quoted(wanted) + ", which columns " +
                   columnNumbers(found) + " of the header have; give its number";
        }
        columns[role] = found.front();
    }
    // Checked once all three are resolved, since a number and a name may land on the same column.
    for (std::size_t a = 0; a < 3; ++a) {
        for (std::size_t b = a + 1; b < 3; ++b) {
            if (columns[a] == columns[b]) {
                return "--columns " + quoted(asked[a]) + " and " + quoted(asked[b]) +
                       " are both column " + std::to_string(columns[a] + 1) +
                       "; x, y and the height need three different columns";
            }
        }
    }
    return {};
}

// Whether --columns can name the column by its name: one that a shell takes
// as it is, that no other column shares and that is not a number.
bool nameWorksInColumns(const std::vector<headerColumn>& header, int column) {
    const std::string_view name = withoutUnit(header[static_cast<std::size_t>(column)].name);
    if (name.empty()) return false;
    for (const char c : name) {
        // Bytes of 0x80 and above are let through, so names with UTF-8 letters still count as
        // usable.
        const auto byte = static_cast<unsigned char>(c);
        if (!(byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.')) {
            return false;
        }
    }
    std::int32_t number = 0;
    // A key shared with another column would be ambiguous in findAsked, so such a column is
    // suggested by number.
    return parseInt32(name, number) != numberStatus::ok &&
           columnsWithKey(header, columnKey(name)).size() == 1;
}

// A --columns that reads the header: the recognised columns by name, and
// for a role without one the number of the first column that no known name
// claims.
std::string suggestedColumns(const std::vector<headerColumn>& header,
                             const std::vector<int> (&found)[3]) {
    int chosen[3] = {-1, -1, -1};
    for (int role = 0; role < 3; ++role) {
        if (!found[role].empty()) chosen[role] = found[role].front();
    }
    // In the first pass (claimedToo) a column whose key is any known name is also taken, so
    // columns no known name claims are preferred. The second pass accepts any column not yet
    // chosen. For the header x,x,val,height, y gets column 3 and the suggestion is x,3,height.
    const auto taken = [&](int column, bool claimedToo) {
        if (claimedToo && roleOf(header[static_cast<std::size_t>(column)].key) >= 0) return true;
        return column == chosen[0] || column == chosen[1] || column == chosen[2];
    };
    for (int role = 0; role < 3; ++role) {
        for (const bool claimedToo : {true, false}) {
            // The loop stops at the first free column. It is called only for headers of at least
            // three columns, so the second pass always finds one.
            for (int column = 0; chosen[role] < 0 && column < static_cast<int>(header.size());
                 ++column) {
                if (!taken(column, claimedToo)) chosen[role] = column;
            }
        }
    }
    std::vector<std::string> entries;
    for (int role = 0; role < 3; ++role) {
        const int column = chosen[role];
        // Only a role found by its name and usable in --columns is written as a name; guessed
        // roles are given by number.
        entries.push_back(!found[role].empty() && nameWorksInColumns(header, column)
                              ? std::string(withoutUnit(header[static_cast<std::size_t>(column)].name))
                              : std::to_string(column + 1));
    }
    return entries[0] + "," + entries[1] + "," + entries[2];
}

// The columns that the names exports use give, one a role; otherwise what
// is missing or twice there, the header, and what to do.
std::string findKnownNames(const std::vector<headerColumn>& header, int (&columns)[3]) {
    // found[role] holds every column whose key is a known name for that role, in header order.
    std::vector<int> found[3];
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (const int role = roleOf(header[i].key); role >= 0) {
            found[role].push_back(static_cast<int>(i));
        }
    }
    // Exactly one column per role is needed. Known keys belong to one role each, so the three
    // columns are always different.
    if (found[0].size() == 1 && found[1].size() == 1 && found[2].size() == 1) {
        for (int role = 0; role < 3; ++role) columns[role] = found[role].front();
        return {};
    }
    std::vector<std::string> missing, faults;
    std::string fields;
    for (int role = 0; role < 3; ++role) {
        if (found[role].empty()) missing.emplace_back(roleNames[role]);
    }
    // For example, "no column for y or the height".
    if (!missing.empty()) faults.push_back("no column for " + listed(missing, "or"));
    for (int role = 0; role < 3; ++role) {
        if (found[role].size() > 1) {
            faults.push_back(std::to_string(found[role].size()) + " columns for " +
                             roleNames[role]);
        }
    }
    for (std::size_t i = 0; i < header.size(); ++i) {
        // An empty name is shown as "" so that its place in the list still shows.
        fields += (i > 0 ? ", " : "") + std::to_string(i + 1) + ": " +
                  (header[i].name.empty() ? "\"\"" : header[i].name);
    }
    const std::string what = "the header names " + listed(faults, "and") + " (" + fields + "); ";
    // With fewer than three columns no --columns could work, so nothing is suggested.
    if (header.size() < 3) {
        return what + "a CSV list needs three columns; for x y z lines, use --format xyz";
    }
    return what + "say which to read with --columns, such as --columns " +
           suggestedColumns(header, found);
}

}  // namespace

std::string readHeaderRow(std::string_view line, const std::vector<std::string>& asked,
                          lineLayout& layout, std::array<std::string, 3>& names) {
    // Drops the carriage return of a CRLF line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // An unclosed quote means the line ends inside a field; the fault is reported without a field
    // number.
    if (opensQuote(line)) return csvFaultText(csvFault::lineEndInQuotes, 0);
    layout.separator = headerSeparator(line);
    // With a tab or ';' separator, a comma in numbers is read as the decimal mark.
    layout.decimalComma = layout.separator != ',';
    std::vector<headerColumn> header;
    for (std::size_t at = 0;;) {
        csvField field;
        if (const csvFault fault = readCsvField(line, at, layout.separator, field);
            fault != csvFault::none) {
            // Fields are numbered from 1 in the fault text.
            return csvFaultText(fault, static_cast<int>(header.size()) + 1);
        }
        std::string name = unquoted(field);
        std::string key = columnKey(name);
        header.push_back({std::move(name), std::move(key)});
        // next is npos after the last field.
        if (field.next == std::string_view::npos) break;
        at = field.next;
    }
    std::string error = asked.empty() ? findKnownNames(header, layout.columns)
                                      : findAsked(header, asked, layout.columns);
    if (!error.empty()) return error;
    for (std::size_t role = 0; role < 3; ++role) {
        // The names are stored as the header writes them, not as keys.
        names[role] = header[static_cast<std::size_t>(layout.columns[role])].name;
    }
    return {};
}

std::string columnKey(std::string_view name) {
    std::string key(withoutUnit(name));
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        const bool followed = i + 1 < key.size();
        if (c >= 'A' && c <= 'Z') {
            // ASCII upper case becomes lower case by adding 0x20.
            key[i] = static_cast<char>(c + 0x20);
        } else if (c == 0xC3 && followed) {
            // Ä, Ö and Ü in UTF-8 are C3 84, C3 96 and C3 9C; ä, ö and ü
            // are 0x20 on.
            const auto next = static_cast<unsigned char>(key[i + 1]);
            if (next == 0x84 || next == 0x96 || next == 0x9C) {
                key[i + 1] = static_cast<char>(next + 0x20);
            }
            // The partner byte is skipped so it is never taken for a Latin-1 letter. "HÖHE" in
            // UTF-8 (48 C3 96 48 45) becomes 68 C3 B6 68 65, "höhe", which is in knownNames.
            // Latin-1 Ä, Ö and Ü are lowered only when no continuation byte follows, since in
            // UTF-8 those bytes are lead bytes.
            ++i;
        } else if ((c == 0xC4 || c == 0xD6 || c == 0xDC) &&
                   !(followed && isContinuationByte(key[i + 1]))) {
            // The same letters in Latin-1, where they are no UTF-8 lead byte.
            key[i] = static_cast<char>(c + 0x20);
        }
    }
    return key;
}

// Works without the header, so it can be checked before the file is read.
bool asksOneColumnTwice(const std::vector<std::string>& asked) {
    const auto same = [](const std::string& a, const std::string& b) {
        std::int32_t numberA = 0, numberB = 0;
        const bool isNumberA = parseInt32(a, numberA) == numberStatus::ok;
        const bool isNumberB = parseInt32(b, numberB) == numberStatus::ok;
        // A number and a name are never called the same, since the column a name means depends on
        // the header; findAsked catches that case later.
        if (isNumberA || isNumberB) return isNumberA && isNumberB && numberA == numberB;
        // Names alike by key match, so "Z" and "z (m)" are one column.
        return columnKey(a) == columnKey(b);
    };
    for (std::size_t a = 0; a < asked.size(); ++a) {
        for (std::size_t b = a + 1; b < asked.size(); ++b) {
            if (same(asked[a], asked[b])) return true;
        }
    }
    return false;
}
