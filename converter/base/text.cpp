/*
 * Trims, quotes and escapes text for messages, and splits CSV lines into fields. escaped walks the
 * text a byte at a time: bytes below 0x80 are handled directly, others go through characterAt,
 * which decodes one UTF-8 character or reports none, and appendHex writes the \xHH forms.
 * readCsvField reads one field and says where the next begins, so a caller starts at 0 and repeats
 * until next is npos; unquoted then turns each doubled quote of a quoted field into one.
 */
#include "converter/base/text.h"

#include <cstdint>

namespace {

// Writes only the low byte of value as two uppercase hex digits; its callers pass a byte or a code
// point of at most 0x9F, so nothing is dropped.
void appendHex(std::string& text, std::uint32_t value) {
    const char* const digits = "0123456789ABCDEF";
    text += "\\x";
    text += digits[(value >> 4) & 0xF];
    text += digits[value & 0xF];
}

// Continuation bytes have the form 10xxxxxx.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the valid UTF-8 character at text[at], and its code point;
// 0 when the bytes there are not one.
std::size_t characterAt(std::string_view text, std::size_t at, std::uint32_t& codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    // Leads 0xC0 and 0xC1 could only begin overlong two-byte forms, and leads past 0xF4 only code
    // points past U+10FFFF, so they count as invalid here.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        lowest = 0x80;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = 0x800;
        codePoint = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = 0x10000;
        codePoint = lead & 0x07u;
    } else {
        return 0;
    }
    // A character cut off by the end of the text is invalid; the caller keeps at below
    // text.size(), so the subtraction cannot wrap.
    if (text.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!isContinuation(byte(i))) return 0;
        // Six bits per continuation byte: E2 82 AC gives 2, then 0x82, then 0x20AC.
        codePoint = (codePoint << 6) | (byte(i) & 0x3Fu);
    }
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are
    // not UTF-8.
    if (codePoint < lowest || (codePoint >= 0xD800 && codePoint <= 0xDFFF) ||
        codePoint > 0x10FFFF) {
        return 0;
    }
    return length;
}

}  // namespace

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlankByte(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlankByte(text.back())) text.remove_suffix(1);
    return text;
}

std::string quoted(std::string_view token) {
    constexpr std::size_t shown = 40;
    std::size_t cut = token.size();
    // Only tokens longer than 40 bytes are cut.
    if (cut > shown) {
        cut = shown;
        // Back to the start of the character the cut falls in, at most the
        // three bytes a character can run on.
        for (int i = 0; i < 3 && cut > 0 && isContinuation(static_cast<unsigned char>(token[cut]));
             ++i) {
            --cut;
        }
    }
    std::string text = "'";
    text.append(token.substr(0, cut));
    text += cut < token.size() ? "...'" : "'";
    return text;
}

std::string escaped(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            std::uint32_t codePoint = 0;
            const std::size_t length = characterAt(text, at, codePoint);
            // On an invalid sequence only its first byte is escaped and decoding starts again at
            // the next byte, so each stray continuation byte is escaped on its own.
            if (length == 0) {
                appendHex(shown, c);
                ++at;
            } else {
                // The C1 controls U+0080 to U+009F are shown by code point: C2 85 becomes \x85.
                if (codePoint <= 0x9F) {
                    appendHex(shown, codePoint);
                } else {
                    shown.append(text.substr(at, length));
                }
                at += length;
            }
            continue;
        }
        if (c == '\\') {
            shown += "\\\\";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c < 0x20 || c == 0x7F) {
            appendHex(shown, c);
        } else {
            shown += static_cast<char>(c);
        }
        ++at;
    }
    return shown;
}

// Doubled quotes inside a quoted field add two, so only a quote left open makes the count odd:
// a,"b""c has three.
bool opensQuote(std::string_view line) {
    std::size_t quotes = 0;
    for (std::size_t at = line.find('"'); at != std::string_view::npos; at = line.find('"', at + 1)) {
        ++quotes;
    }
    return quotes % 2 != 0;
}

csvFault readCsvField(std::string_view line, std::size_t at, char separator, csvField& field) {
    const std::size_t size = line.size();
    // The separator may itself be a blank (a tab): it is never skipped.
    while (at < size && line[at] != separator && isBlankByte(line[at])) ++at;
    // An unquoted field runs to the next separator, and any quotes inside it stay as text.
    if (at == size || line[at] != '"') {
        const std::size_t end = line.find(separator, at);
        field.text = trimmed(line.substr(at, end == std::string_view::npos ? size - at : end - at));
        field.quoted = false;
        // A line ending in a separator gives next == size, so the next call reads one more, empty
        // field and then returns npos.
        field.next = end == std::string_view::npos ? end : end + 1;
        return csvFault::none;
    }
    std::size_t close = at + 1;
    // Each quote followed by another is skipped as a pair: in "a""b",x the quote at 2 pairs with
    // 3, the search goes on from 4, and the field closes at 5.
    for (;; close += 2) {
        close = line.find('"', close);
        if (close == std::string_view::npos) return csvFault::lineEndInQuotes;
        if (close + 1 == size || line[close + 1] != '"') break;
    }
    // The text between the quotes keeps its doubled quotes; unquoted collapses them.
    field.text = trimmed(line.substr(at + 1, close - at - 1));
    field.quoted = true;
    std::size_t after = close + 1;
    while (after < size && line[after] != separator && isBlankByte(line[after])) ++after;
    if (after == size) {
        field.next = std::string_view::npos;
    } else if (line[after] == separator) {
        field.next = after + 1;
    } else {
        return csvFault::textAfterQuote;
    }
    return csvFault::none;
}

// number is used only for textAfterQuote; csvFault::none gives empty text.
std::string csvFaultText(csvFault fault, int number) {
    switch (fault) {
    case csvFault::lineEndInQuotes:
        return "a line end inside quotes";
    case csvFault::textAfterQuote:
        return "field " + std::to_string(number) + " goes on after its closing quote";
    case csvFault::none:
        break;
    }
    return {};
}

std::string unquoted(const csvField& field) {
    std::string text(field.text);
    if (!field.quoted) return text;
    // The copy is compacted in place; kept never passes i, so no write lands on a byte not yet
    // read: a""b becomes a"b.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[kept++] = text[i];
        if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') ++i;
    }
    text.resize(kept);
    return text;
}
