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
