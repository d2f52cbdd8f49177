/*
 * Routes the scanning entry points to an AVX2, SSE2 or portable build of the same loops, and reads
 * line-oriented point files field by field. The level is chosen once per process from what the CPU
 * reports. countWords, endOfLastBlank and parseRecords each switch on currentLevel and forward
 * their arguments unchanged, so every variant must give the same results. parseLines walks a
 * buffer one '\n' at a time, skips blank and '#' lines, and turns every other line into a record
 * through splitLine and readLine, growing the output columns as it goes. isEmptyOrComment and
 * isPointLine apply the same tests to a single line.
 */
#include "converter/recordscan.h"

#include <algorithm>
#include <limits>

#include "converter/recordscan_impl.h"
#include "converter/tokenreader.h"

// The instruction-set variants, each compiled in a file of its own.
wordCount countWordsSse2(const char* data, std::size_t size);
std::size_t endOfLastBlankSse2(const char* data, std::size_t size);
void parseRecordsSse2(const char* data, std::size_t size, std::uint64_t words,
                      std::uint64_t firstWord,
                      std::uint64_t endWord, const recordLayout& layout, parsedPart& out);
wordCount countWordsAvx2(const char* data, std::size_t size);
std::size_t endOfLastBlankAvx2(const char* data, std::size_t size);
void parseRecordsAvx2(const char* data, std::size_t size, std::uint64_t words,
                      std::uint64_t firstWord,
                      std::uint64_t endWord, const recordLayout& layout, parsedPart& out);

namespace {

// Scalar version of the byte masks, used when no x86 level applies: bit i of each mask stands for
// byte i, set one byte at a time.
struct portable {
    static void masks16(const char* p, std::uint32_t& blank, std::uint32_t& digit) {
        blank = digit = 0;
        for (int i = 0; i < 16; ++i) {
            blank |= std::uint32_t{isBlankByte(p[i])} << i;
            digit |= std::uint32_t{isDecimalDigit(p[i])} << i;
        }
    }
    // Reads all 64 bytes from p whatever the part's size; the callers mask off bits past the end.
    // Bytes 9 to 13 count as blank, so '\n' sets a bit in both masks.
    static void classify(const char* p, std::uint64_t& blank, std::uint64_t& lineEnd) {
        blank = lineEnd = 0;
        for (int i = 0; i < 64; ++i) {
            const auto c = static_cast<unsigned char>(p[i]);
            const bool isBlank = c == ' ' || (c >= '\t' && c <= '\r');
            blank |= std::uint64_t{isBlank} << i;
            lineEnd |= std::uint64_t{c == '\n'} << i;
        }
    }
};

enum class level { portable, sse2, avx2 };

// The AVX2 level needs AVX2, BMI2 and POPCNT together. An x86 CPU lacking any of them gets SSE2,
// and other targets get the portable loops.
level chooseLevel() {
#if defined(__x86_64__) || defined(__i386__)
    // Fills in the CPU data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
        __builtin_cpu_supports("popcnt")) {
        return level::avx2;
    }
    return level::sse2;
#else
    return level::portable;
#endif
}

level currentLevel() {
    // A function-local static is initialized once, even when first calls race, so the CPU is
    // probed a single time and every later call takes the same branch.
    static const level chosen = chooseLevel();
    return chosen;
}

}  // namespace

wordCount countWords(const char* data, std::size_t size) {
    switch (currentLevel()) {
#if defined(__x86_64__) || defined(__i386__)
    case level::avx2:
        return countWordsAvx2(data, size);
    case level::sse2:
        return countWordsSse2(data, size);
#endif
    // Non-x86 builds compile only this branch, so the switch always lands on the portable loops.
    default:
        return countWordsWith<portable>(data, size);
    }
}

std::size_t endOfLastBlank(const char* data, std::size_t size) {
    // An empty part returns 0 before any variant runs, so no 64-byte block at data is classified.
    if (size == 0) return 0;
    switch (currentLevel()) {
#if defined(__x86_64__) || defined(__i386__)
    case level::avx2:
        return endOfLastBlankAvx2(data, size);
    case level::sse2:
        return endOfLastBlankSse2(data, size);
#endif
    default:
        return endOfLastBlankWith<portable>(data, size);
    }
}

void parseRecords(const char* data, std::size_t size, std::uint64_t words,
                      std::uint64_t firstWord,
                  std::uint64_t endWord, const recordLayout& layout, parsedPart& out) {
    switch (currentLevel()) {
#if defined(__x86_64__) || defined(__i386__)
    case level::avx2:
        return parseRecordsAvx2(data, size, words, firstWord, endWord, layout, out);
    case level::sse2:
        return parseRecordsSse2(data, size, words, firstWord, endWord, layout, out);
#endif
    default:
        return parseRecordsWith<portable>(data, size, words, firstWord, endWord, layout, out);
    }
}

// Names the level every dispatcher above uses; the first call also runs the CPU probe.
const char* scanLevel() {
    switch (currentLevel()) {
    case level::avx2:
        return "avx2";
    case level::sse2:
        return "sse2";
    default:
        return "portable";
    }
}

namespace {

// Whitespace inside a line: unlike isBlankByte it leaves out '\n', where parseLines has already
// cut.
bool isLineBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// "nan" in any letter case, with an optional sign.
bool isNanWord(std::string_view text) {
    // The sign is stripped first, so "-NaN" and "+nan" pass. OR-ing 0x20 folds ASCII upper case to
    // lower, so 'N' becomes 'n'.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return text.size() == 3 && (text[0] | 0x20) == 'n' && (text[1] | 0x20) == 'a' &&
           (text[2] | 0x20) == 'n';
}

// A field as a number: the quick form, else the exact reader; NaN for "nan".
numberStatus readNumber(std::string_view text, bool wide, double& value) {
    if (isNanWord(text)) {
        value = std::numeric_limits<double>::quiet_NaN();
        return numberStatus::ok;
    }
    quickDecimal q{};
    // An empty field skips scanQuick, which reads its first byte unconditionally.
    const bool quick = !text.empty() && scanQuick(text.data(), text.data() + text.size(), q);
    if (wide) {
        // For example, "12.5" scans to mantissa 125 and exponent -1, and quickDouble gives 125 /
        // 10 = 12.5. A mantissa of 2^53 or more, or an exponent beyond ±22, falls to parseDouble.
        if (quick && quickDouble(q, value)) return numberStatus::ok;
        return parseDouble(text, value);
    }
    float f = 0.0f;
    numberStatus status = numberStatus::ok;
    // Narrow fields are read as float and then widened, so the double holds a float-rounded value.
    if (!quick || !quickFloat(q, f)) status = parseFloat(text, f);
    value = f;
    return status;
}

// Keeps a field when it is one of the layout's three columns.
inline void keepField(const lineLayout& layout, int column, std::string_view field,
                      std::string_view* wanted) {
    // There is no break, so one column fills several roles when the layout names it more than
    // once.
    for (int role = 0; role < 3; ++role) {
        if (layout.columns[role] == column) wanted[role] = field;
    }
}

// Splits a line up to column `last`, keeping the layout's three columns in
// `wanted`; returns how many fields were found, or -1 with `problem` set when
// one of them is empty.
int splitLine(std::string_view line, const lineLayout& layout, int last,
              std::string_view* wanted, std::string& problem) {
    int count = 0;
    std::size_t at = 0;
    const std::size_t size = line.size();
    // In the whitespace layout a field is a run of bytes that are neither blank nor comma. A
    // single comma, with blanks around it, also separates fields.
    if (layout.separator == 0) {
        while (at < size && isLineBlank(line[at])) ++at;
        // Stops once field `last` is kept, so fields after it are never looked at.
        while (at < size && count <= last) {
            const std::size_t start = at;
            while (at < size && !isLineBlank(line[at]) && line[at] != ',') ++at;
            // A comma at the very start leaves at == start, which gives "field 1 is empty".
            if (at == start) {
                problem = "field " + std::to_string(count + 1) + " is empty";
                return -1;
            }
            keepField(layout, count++, line.substr(start, at - start), wanted);
            while (at < size && isLineBlank(line[at])) ++at;
            if (at < size && line[at] == ',') {
                ++at;
                while (at < size && isLineBlank(line[at])) ++at;
                // A comma followed by the line end or another comma leaves a needed field empty.
                // "1, 2,,3" with last 2 reports "field 3 is empty".
                if ((at == size || line[at] == ',') && count <= last) {
                    problem = "field " + std::to_string(count + 1) + " is empty";
                    return -1;
                }
            }
        }
        // The result is at most last + 1; a smaller count means the line ran out, and readLine
        // reports that.
        return count;
    }
    // In the separator layout each field runs to the next separator and is trimmed. Only fields 0
    // to last must be non-empty.
    for (;;) {
        const std::size_t next = line.find(layout.separator, at);
        const std::string_view field =
            trimmed(line.substr(at, next == std::string_view::npos ? size - at : next - at));
        if (count <= last) {
            if (field.empty()) {
                problem = "field " + std::to_string(count + 1) + " is empty";
                return -1;
            }
            keepField(layout, count, field, wanted);
        }
        ++count;
        // With columns 0, 1 and 2, "1;2;3;4" returns 3 without reaching "4", and "1;2" returns 2.
        if (next == std::string_view::npos || count > last) return count;
        at = next + 1;
    }
}

// Reads the layout's three columns of a line; false with the failure noted
// in `out`.
bool readLine(std::string_view line, const lineLayout& layout, partialRecord& record,
              parsedPart& out) {
    // The highest column the layout needs; a line must have at least last + 1 fields.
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
    // Fields of 64 bytes or more keep their commas and go to readNumber as written. In the
    // whitespace layout a field never holds a comma, so only separator layouts get here with one.
    char decimal[64];
    for (int role = 0; role < 3; ++role) {
        std::string_view text = fields[role];
        if (layout.decimalComma && text.find(',') != std::string_view::npos &&
            text.size() < sizeof decimal) {
            std::copy(text.begin(), text.end(), decimal);
            std::replace(decimal, decimal + text.size(), ',', '.');
            text = std::string_view(decimal, text.size());
        }
        // Roles 0 and 1 are read as doubles when doubleHorizontal is set; role 2 is always read as
        // a float.
        const bool wide = role != 2 && layout.doubleHorizontal;
        double value = 0.0;
        const numberStatus status = readNumber(text, wide, value);
        if (status != numberStatus::ok) {
            out.failed = true;
            out.failure = status;
            // badWord gets the field as written, before any comma was replaced.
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

bool skippedLine(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && isLineBlank(line[at])) ++at;
    return at == line.size() || line[at] == '#';
}

}  // namespace

void parseLines(const char* data, std::size_t size, const lineLayout& layout, parsedPart& out) {
    // Resets what this call reports; out's column vectors keep their size, which serves as
    // capacity.
    out.head = out.tail = partialRecord{};
    out.failed = false;
    out.problem.clear();
    std::size_t records = 0;
    const char* p = data;
    const char* const end = data + size;
    std::uint64_t lineEnds = 0;
    while (p < end) {
        // Without a final '\n' the last line runs to end, and stop + 1 then passes end, which ends
        // the loop.
        const char* const lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* const stop = lineEnd != nullptr ? lineEnd : end;
        const std::string_view line(p, static_cast<std::size_t>(stop - p));
        if (!skippedLine(line)) {
            partialRecord record;
            if (!readLine(line, layout, record, out)) {
                // lineEnds counts the lines before this one, so it is the failing line's index
                // from 0.
                out.lineEndsBeforeBadWord = lineEnds;
                break;
            }
            // Columns are sized by height. When full they grow to max(1024, twice the count): 0 to
            // 1024, then 2048 and 4096. Their size can exceed the count, so out.records says how
            // many entries are valid.
            if (records == out.height.size()) {
                const std::size_t grown = std::max<std::size_t>(1024, 2 * records);
                out.first.resize(grown);
                out.second.resize(grown);
                out.height.resize(grown);
            }
            out.first[records] = record.first;
            out.height[records] = record.height;
            out.second[records] = record.second;
            ++records;
        }
        // Skipped lines are counted too, so lineEnds keeps pace with the file's lines.
        ++lineEnds;
        p = stop + 1;
    }
    out.records = records;
}

bool isEmptyOrComment(std::string_view line) { return skippedLine(line); }

bool isPointLine(std::string_view line, const lineLayout& layout) {
    // A scratch part takes any failure text, so a rejected line leaves nothing behind for the
    // caller.
    parsedPart scratch;
    partialRecord record;
    return !skippedLine(line) && readLine(line, layout, record, scratch);
}
