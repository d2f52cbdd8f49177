#include "converter/base/text.h"

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlankByte(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlankByte(text.back())) text.remove_suffix(1);
    return text;
}

std::string quoted(std::string_view token) {
    constexpr std::size_t shown = 40;
    std::string text = "'";
    for (std::size_t i = 0; i < token.size() && i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(token[i]);
        text += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    if (token.size() > shown) text += "...";
    text += "'";
    return text;
}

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
    if (at == size || line[at] != '"') {
        const std::size_t end = line.find(separator, at);
        field.text = trimmed(line.substr(at, end == std::string_view::npos ? size - at : end - at));
        field.quoted = false;
        field.next = end == std::string_view::npos ? end : end + 1;
        return csvFault::none;
    }
    std::size_t close = at + 1;
    for (;; close += 2) {
        close = line.find('"', close);
        if (close == std::string_view::npos) return csvFault::lineEndInQuotes;
        if (close + 1 == size || line[close + 1] != '"') break;
    }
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
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[kept++] = text[i];
        if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') ++i;
    }
    text.resize(kept);
    return text;
}
