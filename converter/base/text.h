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

// A token as a message quotes it: in quotes, and cut short after 40 bytes
// (at the start of a character, so that a cut leaves valid UTF-8 valid).
// The bytes are left as they are; escaped() makes them safe to show.
std::string quoted(std::string_view token);

// text as a terminal may show it: control bytes 0x00-0x1F and 0x7F, and the
// control characters U+0080-U+009F, as \xHH of the byte or code point (tab,
// carriage return and line feed as \t, \r, \n); each byte that is not part
// of valid UTF-8 as \xHH; a backslash as \\. Everything else, valid
// multibyte UTF-8 included, is left as it is, so no text can move the
// cursor or begin a line of its own.
std::string escaped(std::string_view text);

// CSV fields: between separators outside double quotes. A field may stand in
// quotes, with "" for a quote inside; a quoted field ends on its line.
struct csvField {
    // Without the blanks around it, nor its quotes; "" still stands doubled.
    std::string_view text;
    bool quoted = false;
    // Where the next field begins, or npos after the line's last field.
    std::size_t next = 0;
};

// What stops a CSV line from splitting into its fields.
enum class csvFault { none, lineEndInQuotes, textAfterQuote };

// Whether a CSV line leaves a quote open at its end: an odd number of them.
bool opensQuote(std::string_view line);

// Reads the field that begins at `at` in line, which must not be past its
// end.
csvFault readCsvField(std::string_view line, std::size_t at, char separator, csvField& field);

// What a fault of field `number` (from 1) is, for a message.
std::string csvFaultText(csvFault fault, int number);

// A field's text with "" made one quote.
std::string unquoted(const csvField& field);
