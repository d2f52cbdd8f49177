/*
 * Compares the record scanners with plain reference code on seeded random text. countWords and
 * endOfLastBlank are checked against a byte-by-byte loop, parseRecords against parseFloat and
 * parseDouble applied to each word by its field role, and parseLines against a line-by-line
 * reading of XYZ points. Each test runs its body once for each instruction set that
 * forEachInstructionSet offers, so every variant must reach the same counts, bit-identical values
 * and first fault. The text given to a scanner is followed by scanSlack bytes, filled with random
 * bytes or '7's, that must not count. adversarialWords supplies number texts near rounding ties,
 * range ends and read widths, plus spoilt ones.
 */
#include "converter/reading/scan/recordscan.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/instructionsets.h"

namespace {

// Blank means the six whitespace bytes of the C locale, 9 to 13 and space; bytes such as 0x85 and
// 0xa0 are not blank.
bool isBlankByte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Bytes drawn mostly from whitespace and from what sits next to it in the
// tables, with `blankShare` in 256 of them whitespace.
char randomByte(std::mt19937_64& random, unsigned blankShare) {
    static const char blanks[] = {' ', '\n', '\t', '\r', '\v', '\f'};
    // Most of these sit one byte value away from a blank, or are NUL, DEL or above 127, so a table
    // or range test that is one off would miscount.
    static const char others[] = {'1', 'a', '\0', '\x08', '\x0e', '\x1f', '!', '\x7f',
                                  '\x85', '\xa0', '\xff', '.'};
    // blankShare is out of 256: 250 gives almost only blanks, and 16 gives about one blank in
    // sixteen bytes.
    if (random() % 256 < blankShare) return blanks[random() % sizeof blanks];
    return others[random() % sizeof others];
}

TEST(CountWords, AgreesWithAPlainLoop) {
    forEachInstructionSet([] {
        std::mt19937_64 random(5);
        std::vector<char> bytes;
        for (std::size_t length = 0; length <= 200; ++length) {
            for (int trial = 0; trial < 60; ++trial) {
                constexpr unsigned blankShares[] = {16, 96, 192, 250};
                const unsigned blankShare = blankShares[trial % 4];
                bytes.resize(length + scanSlack);
                // What lies past the end must not count, whatever it is.
                for (char& c : bytes) c = randomByte(random, blankShare);
                // In the reference, a word begins at a non-blank byte that comes first or follows
                // a blank. lineEndsBeforeLastWord is the newline count when the last word began,
                // and lastBlankEnd is one past the last blank, or 0 if there is none. The four
                // bytes space, a, newline, b give 2 words, 1 line end, 1 line end before the last
                // word and a blank end of 3.
                wordCount expected;
                std::size_t lastBlankEnd = 0;
                for (std::size_t i = 0; i < length; ++i) {
                    if (isBlankByte(bytes[i])) {
                        lastBlankEnd = i + 1;
                    } else if (i == 0 || isBlankByte(bytes[i - 1])) {
                        ++expected.words;
                        expected.lineEndsBeforeLastWord = expected.lineEnds;
                    }
                    expected.lineEnds += bytes[i] == '\n';
                }
                SCOPED_TRACE(std::string(bytes.data(), length));
                const wordCount count = countWords(bytes.data(), length);
                ASSERT_EQ(count.words, expected.words);
                ASSERT_EQ(count.lineEnds, expected.lineEnds);
                ASSERT_EQ(count.lineEndsBeforeLastWord, expected.lineEndsBeforeLastWord);
                ASSERT_EQ(endOfLastBlank(bytes.data(), length), lastBlankEnd);
            }
        }
    });
}

// Formats into a 512-byte buffer; longer output is cut at 511 characters.
std::string printed(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// Digits may begin with 0, and a count of zero gives an empty string.
std::string randomDigits(std::mt19937_64& random, std::size_t count) {
    std::string digits;
    for (std::size_t i = 0; i < count; ++i) digits += static_cast<char>('0' + random() % 10);
    return digits;
}

// Reinterprets the bits as a float, so counting up through non-negative patterns walks the floats
// in order.
float floatFromBits(std::uint32_t bits) {
    float f = 0.0f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Number texts where a fast path is most likely to go wrong, and words that
// only nearly are numbers.
std::vector<std::string> adversarialWords(std::size_t count) {
    std::vector<std::string> words = {
        "0", "-0", "+0", "0.", ".0", "-.0", ".5", "5.", "+.5", "-5.", "007", "00000000.00000001",
        "1.2.3", "--1", "+-1", "-+1", "1e", "1e+", "1e-", "e5", "E5", ".", "-", "+", "..5", "5..",
        ".e5", "1e5.5", "1e5e5", "0x1p3", "0x10", "inf", "-inf", "INF", "nan", "NaN", "infinity",
        "1,5", "12,5", "1_000", std::string("1\0" "2", 3), std::string("\0", 1), "1\xff", "\xff",
        "3.4028235e38", "3.40282346638528859811704183484516925440e38",
        "340282356779733661637539395458142568447", "340282356779733661637539395458142568448",
        "3.4028236e38", "-3.4028236e38", "1e38", "1e39", "-1e39", "1e-45", "7e-46",
        // Half the smallest subnormal exactly, which rounds to 0, and a hair less.
        "7.006492321624085354618647916449580656401309709382578858785341419448955413429303"
        "00743319094181060791015625e-46",
        "7.006492321624085354618647916449580656401309709382578858785341419448955413429303"
        "0074331909418106079101562e-46",
        "1.17549435e-38", "1.1754942e-38", "1e-0000000045", "1e+0000000038", "1e-999999",
        "1e999999",
        "1.7976931348623157e308", "1.7976931348623158e308", "1.797693134862315807937289714053e308",
        "1.797693134862315807937289714052e308", "4.9406564584124654e-324",
        "2.4703282292062327e-324",
        "2.4703282292062328e-324", "9007199254740993", "9007199254740992.5", "18446744073709551615",
        "18446744073709551616", "9999999999999999999", "10000000000000000000", "1e22", "1e23",
        "9007199254740991e22", "9007199254740993e-22", "1.00000005960464477550",
        "0.000000000000000000000000000000000000000000001",
        "1234567890123456789012345678901234567890e-40"};
    // A fixed seed makes the list the same on every run, and because each step depends only on the
    // words before it, a shorter list is the start of a longer one.
    std::mt19937_64 random(2024);
    // No sign half the time, and - or + a quarter of the time each.
    const auto sign = [&random] {
        const unsigned pick = random() % 4;
        return std::string(pick == 0 ? "-" : pick == 1 ? "+" : "");
    };
    const auto exponent = [&random, &sign] {
        const std::string letter = random() % 2 ? "e" : "E";
        return letter + sign() + randomDigits(random, 1 + random() % 6);
    };
    while (words.size() < count) {
        std::string word;
        switch (random() % 10) {
        case 0: {  // halfway between two floats, 17 to 25 digits
            // Any finite non-negative float below the largest, so the next float up is finite;
            // their midpoint needs 25 bits and is exact in double.
            const auto bits = static_cast<std::uint32_t>(random() % 0x7f7fffffu);
            const float low = floatFromBits(bits);
            const double halfway = (static_cast<double>(low) + std::nextafter(low, INFINITY)) / 2;
            const int digits = 17 + static_cast<int>(random() % 9);
            // With 17 to 25 significant digits, in %e or %g form, the text sits on or right beside
            // the tie, where rounding to even decides.
            word = random() % 2 ? printed("%.*e", digits - 1, halfway)
                                : printed("%.*g", digits, halfway);
            break;
        }
        case 1: {  // halfway between two doubles, 17 to 25 digits
            // Mostly where floats are, some next to the double range's ends.
            const int scale = random() % 8 != 0 ? static_cast<int>(random() % 300) - 200
                              : random() % 2    ? 970
                                                : static_cast<int>(random() % 60) - 1130;
            const double low = std::ldexp(static_cast<double>(random() >> 11), scale);
            // Where long double is wider than double, it holds the midpoint exactly.
            const long double halfway =
                (static_cast<long double>(low) + std::nextafter(low, INFINITY)) / 2;
            word = printed("%.*Le", 16 + static_cast<int>(random() % 9), halfway);
            break;
        }
        case 2: {  // 19 and 20 digits, the point anywhere
            // 19 digits always fit a 64-bit integer, but 20 may not. A point index of size + 1
            // leaves no point, and size puts the point at the end.
            std::string digits = randomDigits(random, 19 + random() % 2);
            const std::size_t point = random() % (digits.size() + 2);
            if (point <= digits.size()) digits.insert(point, ".");
            word = sign() + digits + (random() % 3 == 0 ? exponent() : "");
            break;
        }
        case 3: {  // 8, 9, 16 and 17 characters, at the edges of the 8- and 16-byte reads
            const std::size_t length = std::vector<std::size_t>{8, 9, 16, 17}[random() % 4];
            word = sign();
            const bool point = random() % 2;
            if (word.size() + point >= length) word.clear();
            std::string digits = randomDigits(random, length - word.size() - point);
            // Sometimes a leading run of zeros, always leaving the last digit random.
            if (random() % 4 == 0) std::fill_n(digits.begin(), random() % digits.size(), '0');
            if (point) digits.insert(random() % (digits.size() + 1), ".");
            word += digits;
            break;
        }
        case 4:  // short mantissas, exponents of 1 to 6 digits
            word = sign() + randomDigits(random, random() % 4) +
                   (random() % 2 ? "." : "") + randomDigits(random, 1 + random() % 3) + exponent();
            break;
        case 5: {  // next to the largest float and to the subnormals
            const bool large = random() % 2;
            // Either the four largest finite floats, or a pattern below 0x00900000, which covers
            // the subnormals and the lowest normals. At the largest float the next one up is
            // infinity, so that midpoint prints as inf.
            const auto bits = large ? static_cast<std::uint32_t>(0x7f7fffffu - random() % 4)
                                    : static_cast<std::uint32_t>(random() % 0x00900000u);
            const float f = floatFromBits(bits);
            const double halfway = (static_cast<double>(f) + std::nextafter(f, INFINITY)) / 2;
            const double near = random() % 2 ? halfway : static_cast<double>(f);
            // 0 to 24 digits after the point, from a bare rounded digit to well past float
            // precision.
            word = printed("%.*e", static_cast<int>(random() % 25), near);
            break;
        }
        case 6: {  // as exporters write them, of short binary fractions and of full doubles
            // Either a whole number within 5e7 of zero, scaled by 2^0 to 2^-29, or a random 53-bit
            // integer less 2^52, of either sign, scaled by 2^0 to 2^-79.
            const double value =
                random() % 2 ? std::ldexp(static_cast<double>(random() % 100000000) - 5e7,
                                          -static_cast<int>(random() % 30))
                             : std::ldexp(static_cast<double>(random() >> 11) - 0x1p52,
                                          -static_cast<int>(random() % 80));
            static const char* const formats[] = {"%e",   "%+.3f", "%.0f", "%.9g", "%.2E",
                                                  "%.17g", "%g",   "%.18e", "%+.5e"};
            word = printed(formats[random() % 9], value);
            break;
        }
        case 7:  // leading zeros
            word = sign() + std::string(random() % 20, '0') + randomDigits(random, random() % 6) +
                   (random() % 2 ? "." + randomDigits(random, random() % 8) : "");
            // Only an empty sign with no zeros, no digits and no fraction leaves nothing, and that
            // becomes 0.
            if (word.empty()) word = "0";
            break;
        default: {  // a number spoilt in one place, or still a number after all
            word = words[random() % words.size()];
            // sizeof junk - 1 leaves out only the literal's terminating NUL, so the embedded NUL
            // and 0xff can be drawn.
            static const char junk[] = "+-.eE,xXpPn0123456789/:\0\xff";
            const std::size_t at = random() % (word.size() + 1);
            // Insert, delete or replace one byte; at the end position only an insert changes the
            // word.
            switch (random() % 3) {
            case 0:
                word.insert(at, 1, junk[random() % (sizeof junk - 1)]);
                break;
            case 1:
                if (at < word.size()) word.erase(at, 1);
                break;
            default:
                if (at < word.size()) word[at] = junk[random() % (sizeof junk - 1)];
                break;
            }
            // Deleting the only byte of a one-byte word would leave it empty.
            if (word.empty()) word = "-";
            break;
        }
        }
        words.push_back(word);
    }
    return words;
}

// A part that holds `fields` separated by assorted whitespace, begun by some
// too, with bytes past its end that look like digits.
struct partText {
    std::vector<char> bytes;
    std::size_t size = 0;
    std::vector<std::uint64_t> lineEndsBefore;  // for each word

    void build(const std::vector<std::string_view>& fields, std::mt19937_64& random) {
        // A single space is three of the seven gaps; CR LF counts as one line end, and so does the
        // mixed gap.
        static const char* const gaps[] = {" ", " ", " ", "\t", "\n", "\r\n", " \v\f\n\t "};
        bytes.clear();
        lineEndsBefore.clear();
        std::uint64_t lineEnds = 0;
        const auto addGap = [&] {
            const std::string_view gap = gaps[random() % 7];
            bytes.insert(bytes.end(), gap.begin(), gap.end());
            for (const char c : gap) lineEnds += c == '\n';
        };
        // One part in four begins with a gap, and every field is followed by one, so a part with
        // fields ends in whitespace.
        if (random() % 4 == 0) addGap();
        for (const std::string_view field : fields) {
            lineEndsBefore.push_back(lineEnds);
            bytes.insert(bytes.end(), field.begin(), field.end());
            addGap();
        }
        size = bytes.size();
        // The slack holds '7's, digits that a scanner reading past size would take as more text.
        bytes.resize(size + scanSlack, '7');
    }
};

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The fast paths of parseRecords must give parseFloat's and parseDouble's
// values and verdicts, whatever the word and wherever it lies in a part.
TEST(ParseRecords, AgreesWithTheExactParserOnEveryField) {
    // The exact parsers run once per word, outside the instruction-set loop, and their results are
    // the reference for every variant.
    const std::vector<std::string> words = adversarialWords(200000);
    std::vector<float> floats(words.size());
    std::vector<double> doubles(words.size());
    std::vector<numberStatus> floatStatus(words.size()), doubleStatus(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        floatStatus[i] = parseFloat(words[i], floats[i]);
        doubleStatus[i] = parseDouble(words[i], doubles[i]);
    }
    recordLayout floatLayout;
    recordLayout doubleLayout;
    // Only the horizontal fields follow doubleHorizontal; the checks below expect heights as
    // floats either way.
    doubleLayout.doubleHorizontal = true;
    forEachInstructionSet([&] {
        std::mt19937_64 random(77);
        partText text;
        parsedPart out;
        std::vector<std::string_view> fields;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string_view word = words[i];
            const auto where = [&] { return "word '" + words[i] + "' #" + std::to_string(i); };
            const bool isFloat = floatStatus[i] == numberStatus::ok;
            const bool isDouble = doubleStatus[i] == numberStatus::ok;
            // Any text that parses as a float must also parse as a double.
            ASSERT_TRUE(isDouble || !isFloat) << where();
            const double floatValue = isFloat ? static_cast<double>(floats[i]) : 0.0;
            // A fault must report the parser's status, the word, the newlines before it, whether
            // it was read as a double, and no records.
            const auto expectFailure = [&](numberStatus status, std::size_t wordIndex,
                                           bool horizontalDouble) {
                ASSERT_TRUE(out.failed) << where();
                EXPECT_EQ(out.failure, status) << where();
                EXPECT_EQ(out.badWord, words[i]) << where();
                EXPECT_EQ(out.lineEndsBeforeBadWord, text.lineEndsBefore[wordIndex]) << where();
                EXPECT_EQ(out.badWordIsHorizontalDouble, horizontalDouble) << where();
                EXPECT_EQ(out.records, 0u) << where();
            };

            // Every field the word, and a record begun after the whole one.
            const std::size_t extra = i % 7;
            // 7 + extra fields make one whole record and a tail of 0 to 6 fields of the next.
            fields.assign(7 + extra, word);
            text.build(fields, random);
            for (const recordLayout* layout : {&floatLayout, &doubleLayout}) {
                const bool wide = layout->doubleHorizontal;
                parseRecords(text.bytes.data(), text.size, fields.size(), 0, 1000, *layout, out);
                if (!isFloat) {
                    // The ignored first field is a float whatever the layout.
                    expectFailure(floatStatus[i], 0, false);
                    continue;
                }
                ASSERT_FALSE(out.failed) << where();
                ASSERT_EQ(out.records, 1u) << where();
                EXPECT_EQ(out.head.fields, 0) << where();
                // By these checks, field 1 is first, field 2 is height and field 3 is second, in
                // the whole record and in the tail alike.
                const double horizontal = wide ? doubles[i] : floatValue;
                EXPECT_TRUE(sameBits(out.first[0], horizontal))
                    << out.first[0] << " for " << where();
                EXPECT_TRUE(sameBits(out.height[0], floats[i]))
                    << out.height[0] << " for " << where();
                EXPECT_TRUE(sameBits(out.second[0], horizontal))
                    << out.second[0] << " for " << where();
                // The tail keeps the fields read so far: with extra of 2 it holds field 1, the
                // first value, and so on up to 4.
                EXPECT_EQ(out.tail.fields, static_cast<int>(extra)) << where();
                if (extra >= 2) {
                    EXPECT_TRUE(sameBits(out.tail.first, horizontal)) << where();
                }
                if (extra >= 3) {
                    EXPECT_TRUE(sameBits(out.tail.height, floats[i])) << where();
                }
                if (extra >= 4) {
                    EXPECT_TRUE(sameBits(out.tail.second, horizontal)) << where();
                }
            }

            // Only the kept fields the word: double coordinates beyond the
            // float range reach their own parser.
            fields = {"1", word, word, word, "-2.5", "3e1", ".5"};
            text.build(fields, random);
            for (const recordLayout* layout : {&floatLayout, &doubleLayout}) {
                const bool wide = layout->doubleHorizontal;
                parseRecords(text.bytes.data(), text.size, fields.size(), 0, 7, *layout, out);
                // The faults come in this order. Read as a double, a word past double's range
                // fails at field 1, and read as a float, any non-float fails there. A double that
                // is not a float, such as 1e39, passes field 1 and fails at the height in field 2.
                if (wide && !isDouble) {
                    expectFailure(doubleStatus[i], 1, true);
                } else if (!wide && !isFloat) {
                    expectFailure(floatStatus[i], 1, false);
                } else if (!isFloat) {
                    expectFailure(floatStatus[i], 2, false);
                } else {
                    ASSERT_FALSE(out.failed) << where();
                    ASSERT_EQ(out.records, 1u) << where();
                    const double horizontal = wide ? doubles[i] : floatValue;
                    EXPECT_TRUE(sameBits(out.first[0], horizontal))
                        << out.first[0] << " for " << where();
                    EXPECT_TRUE(sameBits(out.height[0], floats[i]))
                        << out.height[0] << " for " << where();
                    EXPECT_TRUE(sameBits(out.second[0], horizontal))
                        << out.second[0] << " for " << where();
                }
            }
            // Stops at the first word with a failed check, so one fault gives a short report.
            if (HasFailure()) return;
        }
    });
}

// Records of mixed words, mostly plain ones: a fault in any field, kept or
// not, is the first one reported, and the records before it are whole and
// exact, wherever the blocks and runs that the reader works in fall.
TEST(ParseRecords, MixedRecordsKeepTheirValuesAndFirstFault) {
    const std::vector<std::string> odd = adversarialWords(20000);
    std::mt19937_64 random(77);
    forEachInstructionSet([&] {
        for (int trial = 0; trial < 400; ++trial) {
            // 1 to 60 records of 7 words, each word a multiple of 2^-k within 1e6 of zero, printed
            // in one of six formats.
            const std::size_t records = 1 + random() % 60;
            std::vector<std::string> words;
            for (std::size_t i = 0; i < 7 * records; ++i) {
                const double value = std::ldexp(static_cast<double>(random() % 2000000) - 1e6,
                                                -static_cast<int>(random() % 12));
                static const char* const formats[] = {"%.6f", "%.0f", "%+.3f", "%.9g", "%e", "%.2E"};
                words.push_back(printed(formats[random() % 6], value));
            }
            // One odd word in most trials, half of them from the hand-picked
            // words at the start.
            if (trial % 4 != 0) {
                // Half of the odd words come from the first 100 of the list, where the hand-picked
                // ones start.
                words[random() % words.size()] =
                    odd[random() % (random() % 2 ? 100 : odd.size())];
            }
            const std::vector<std::string_view> fields(words.begin(), words.end());
            partText text;
            text.build(fields, random);
            for (const bool wide : {false, true}) {
                recordLayout layout;
                layout.doubleHorizontal = wide;
                parsedPart out;
                parseRecords(text.bytes.data(), text.size, fields.size(), 0, fields.size(), layout,
                             out);
                std::size_t whole = 0;
                partialRecord record;
                bool failed = false;
                // The reference walks the words in order and parses each as its role and the
                // layout require; fields of other roles are parsed as floats too, so their faults
                // count.
                for (std::size_t i = 0; i < words.size() && !failed; ++i) {
                    const fieldRole role = layout.roles[i % 7];
                    float f = 0.0f;
                    double d = 0.0;
                    const bool horizontalDouble =
                        wide && (role == fieldRole::first || role == fieldRole::second);
                    const numberStatus status =
                        horizontalDouble ? parseDouble(words[i], d) : parseFloat(words[i], f);
                    if (status != numberStatus::ok) {
                        failed = true;
                        ASSERT_TRUE(out.failed) << "word " << i << " '" << words[i] << "'";
                        EXPECT_EQ(out.failure, status) << words[i];
                        EXPECT_EQ(out.badWord, words[i]);
                        EXPECT_EQ(out.lineEndsBeforeBadWord, text.lineEndsBefore[i]);
                        EXPECT_EQ(out.badWordIsHorizontalDouble, horizontalDouble);
                        break;
                    }
                    const double value = horizontalDouble ? d : static_cast<double>(f);
                    if (role == fieldRole::first) record.first = value;
                    if (role == fieldRole::second) record.second = value;
                    if (role == fieldRole::height) record.height = f;
                    // The seventh field completes a record, which must already be in out at index
                    // whole, bit for bit.
                    if (i % 7 == 6) {
                        ASSERT_LT(whole, out.records) << "record " << whole;
                        EXPECT_TRUE(sameBits(out.first[whole], record.first)) << words[i - 5];
                        EXPECT_TRUE(sameBits(out.height[whole], record.height)) << words[i - 4];
                        EXPECT_TRUE(sameBits(out.second[whole], record.second)) << words[i - 3];
                        ++whole;
                    }
                }
                if (!failed) {
                    EXPECT_FALSE(out.failed) << out.badWord;
                }
                // Only complete records before the first fault count; a record cut short by the
                // fault is not kept.
                EXPECT_EQ(out.records, whole);
                if (HasFailure()) return;
            }
        }
    });
}

// XYZ lines of every kind, the usual ones mostly: each point is the line's
// first three fields read exactly, lines that are empty or comments are
// skipped, and the first bad line ends the part with its line count, wherever
// the blocks and runs of the reader fall, long lines too.
TEST(ParseLines, XyzLinesKeepTheirValuesAndFirstFault) {
    const std::vector<std::string> odd = adversarialWords(20000);
    std::mt19937_64 random(99);
    const auto plainNumber = [&random] {
        const double value = std::ldexp(static_cast<double>(random() % 2000000) - 1e6,
                                        -static_cast<int>(random() % 12));
        static const char* const formats[] = {"%.6f", "%.0f", "%+.3f", "%.9g", "%.2e"};
        return printed(formats[random() % 5], value);
    };
    forEachInstructionSet([&] {
        for (int trial = 0; trial < 300; ++trial) {
            struct expectedLine {
                std::string x, y, z;
                bool point;
            };
            std::vector<expectedLine> lines;
            std::string text;
            const std::size_t count = 1 + random() % 80;
            for (std::size_t i = 0; i < count; ++i) {
                expectedLine line{plainNumber(), plainNumber(), plainNumber(), true};
                std::string extra;
                // One line in twelve is empty or a comment, one carries two extra fields and one
                // carries 700 more; fields past the third are not read as numbers.
                switch (random() % 12) {
                case 0:
                    // The comment holds numbers that must not become a point.
                    text += random() % 2 ? "\n" : "# a comment 1 2 3\n";
                    lines.push_back({"", "", "", false});
                    continue;
                case 1:
                    extra = " ground 7";
                    break;
                case 2: {  // longer than a run of the reader
                    // About 2800 bytes of extra fields, so one line spans several of the reader's
                    // runs.
                    for (int k = 0; k < 700; ++k) extra += " 1.5";
                    break;
                }
                default:
                    break;
                }
                // Fields are split by a comma and a space one time in eight, by a tab 7 times in
                // 64, and otherwise by a space; one line in eight ends in CR LF.
                const std::string gap = random() % 8 == 0 ? ", " : random() % 8 == 0 ? "\t" : " ";
                text += line.x + gap + line.y + gap + line.z + extra +
                        (random() % 8 == 0 ? "\r\n" : "\n");
                lines.push_back(line);
            }
            // One odd word in some trials.
            if (trial % 3 == 0) {
                const std::size_t at = random() % lines.size();
                // Only a point line is spoilt; if the pick is an empty or comment line, the trial
                // stays clean.
                if (lines[at].point) {
                    const std::string word = odd[random() % (random() % 2 ? 100 : odd.size())];
                    std::string rebuilt;
                    std::size_t lineStart = 0;
                    for (std::size_t i = 0; i < lines.size(); ++i) {
                        // Each entry of lines is one newline-ended line of text, so the search
                        // steps through them together, and x always starts its line.
                        const std::size_t lineEnd = text.find('\n', lineStart);
                        std::string line = text.substr(lineStart, lineEnd + 1 - lineStart);
                        if (i == at) {
                            line.replace(0, lines[at].x.size(), word);
                            lines[at].x = word;
                        }
                        rebuilt += line;
                        lineStart = lineEnd + 1;
                    }
                    text = rebuilt;
                }
            }
            std::vector<char> bytes(text.begin(), text.end());
            bytes.resize(text.size() + scanSlack, '7');
            for (const bool wide : {false, true}) {
                lineLayout layout;
                layout.doubleHorizontal = wide;
                parsedPart out;
                parseLines(bytes.data(), text.size(), layout, out);
                std::size_t points = 0;
                bool failed = false;
                for (std::size_t i = 0; i < lines.size() && !failed; ++i) {
                    if (!lines[i].point) continue;
                    // The reference reader takes nan in any case, with or without a sign, as the
                    // positive quiet NaN, and the bit comparison below holds parseLines to that
                    // value.
                    const auto read = [&](const std::string& word, bool asDouble, double& value) {
                        std::string lower = word;
                        for (char& c : lower) c = static_cast<char>(std::tolower(c));
                        if (lower == "nan" || lower == "+nan" || lower == "-nan") {
                            value = std::numeric_limits<double>::quiet_NaN();
                            return true;
                        }
                        if (asDouble) return parseDouble(word, value) == numberStatus::ok;
                        float f = 0.0f;
                        const bool ok = parseFloat(word, f) == numberStatus::ok;
                        value = f;
                        return ok;
                    };
                    double x = 0.0, y = 0.0, z = 0.0;
                    // A word with blanks or commas in it is more than one field.
                    const bool oneWord = lines[i].x.find_first_of(" \t\r\n\v\f,") == std::string::npos &&
                                         !lines[i].x.empty();
                    // x and y follow the layout, while z is always a float. A word that splits
                    // shifts the fields, so at such a word the test stops checking and expects
                    // nothing of the fault.
                    if (!oneWord || !read(lines[i].x, wide, x) || !read(lines[i].y, wide, y) ||
                        !read(lines[i].z, false, z)) {
                        failed = true;
                        if (oneWord) {
                            ASSERT_TRUE(out.failed) << "line " << i << " '" << lines[i].x << "'";
                            // Every earlier entry, empty and comment lines included, is one line,
                            // so i is the newline count before the bad word.
                            EXPECT_EQ(out.lineEndsBeforeBadWord, i);
                        }
                        break;
                    }
                    ASSERT_LT(points, out.records) << "line " << i;
                    EXPECT_TRUE(sameBits(out.first[points], x)) << lines[i].x;
                    EXPECT_TRUE(sameBits(out.second[points], y)) << lines[i].y;
                    EXPECT_TRUE(sameBits(out.height[points], static_cast<float>(z))) << lines[i].z;
                    ++points;
                }
                // The record count is checked only on clean text, since a split word can change
                // it.
                if (!failed) {
                    EXPECT_FALSE(out.failed) << out.badWord << out.problem;
                    EXPECT_EQ(out.records, points);
                }
                if (HasFailure()) return;
            }
        }
    });
}

}  // namespace
