/*
 * Checks escaped, which shows each control byte, delete, C1 control, backslash and invalid UTF-8
 * byte as an escape and keeps other valid UTF-8, and quoted, which single-quotes a token and cuts
 * it past 40 bytes.
 */
#include "converter/base/text.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Escaped, ShowsEveryByteThatCouldMoveTheCursorAsText) {
    struct Case { const char* name; std::string text; std::string shown; };
    // A C1 control takes two bytes in UTF-8 but gets a single escape of its code point, while each
    // byte of an invalid sequence gets its own escape.
    const Case cases[] = {
        {"plain", "hmapASCII.txt", "hmapASCII.txt"},
        {"named controls", "a\tb\rc\nd", "a\\tb\\rc\\nd"},
        {"other controls", std::string("\0\x01\x1b[2J\x1f", 7), "\\x00\\x01\\x1B[2J\\x1F"},
        {"delete", "a\x7f", "a\\x7F"},
        {"backslash, which escapes could otherwise fake", "C:\\x41", "C:\\\\x41"},
        {"C1 controls, by their code point", "\xc2\x80-\xc2\x85-\xc2\x9b-\xc2\x9f",
         "\\x80-\\x85-\\x9B-\\x9F"},
        {"UTF-8 past the C1 controls kept", "\xc2\xa0H\xc3\xb6he \xe2\x82\xac \xf0\x9f\x97\xba",
         "\xc2\xa0H\xc3\xb6he \xe2\x82\xac \xf0\x9f\x97\xba"},
        {"lone bytes", "\xff \x80 \xc3", "\\xFF \\x80 \\xC3"},
        {"truncated sequences", "\xe2\x82" "A \xf0\x9f\x97", "\\xE2\\x82A \\xF0\\x9F\\x97"},
        {"overlong forms", "\xc0\xaf \xe0\x80\xaf \xc1\x81", "\\xC0\\xAF \\xE0\\x80\\xAF \\xC1\\x81"},
        {"surrogates and past U+10FFFF", "\xed\xa0\x80 \xf4\x90\x80\x80",
         "\\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80"},
        {"gzip magic", "\x1f\x8b\x08", "\\x1F\\x8B\\x08"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escaped(c.text), c.shown);
    }
}

TEST(Quoted, CutsLongTokensAtTheStartOfACharacter) {
    const std::string ascii(45, 'a');
    // 45 bytes keep their first 40 and gain "..." inside the quotes, while exactly 40 stay whole.
    EXPECT_EQ(::quoted(ascii), "'" + std::string(40, 'a') + "...'");
    EXPECT_EQ(::quoted(std::string(40, 'a')), "'" + std::string(40, 'a') + "'");
    // "ö" is two bytes: the 40th byte would split the 20th.
    std::string umlauts;
    for (int i = 0; i < 25; ++i) umlauts += "\xc3\xb6";
    std::string first19;
    for (int i = 0; i < 19; ++i) first19 += "\xc3\xb6";
    // The first 40 bytes are "a", 19 umlauts and the lead byte of the 20th, so the cut moves back
    // to 39 bytes.
    EXPECT_EQ(::quoted("a" + umlauts), "'a" + first19 + "...'");
    // Escaping the cut text changes nothing, so no lone lead byte is left behind.
    EXPECT_EQ(escaped(::quoted("a" + umlauts)), "'a" + first19 + "...'");
}

}  // namespace
