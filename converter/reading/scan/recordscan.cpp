#include "converter/reading/scan/recordscan.h"

#include <algorithm>
#include <limits>

#include "converter/base/cpufeatures.h"
#include "converter/reading/scan/recordscan_impl.h"
#include "converter/reading/tokenreader.h"

// The instruction-set variants, each compiled in a file of its own.
wordCount countWordsSse2(const char* data, std::size_t size);
std::size_t endOfLastBlankSse2(const char* data, std::size_t size);
void parseRecordsSse2(const char* data, std::size_t size, std::uint64_t words,
                      std::uint64_t firstWord,
                      std::uint64_t endWord, const recordLayout& layout, parsedPart& out);
wordCount countWordsAvx2(const char* data, std::size_t size);
std::size_t endOfLastBlankAvx2(const char* data, std::size_t size);
void parseLinesSse2(const char* data, std::size_t size, const lineLayout& layout, parsedPart& out);
void parseLinesAvx2(const char* data, std::size_t size, const lineLayout& layout, parsedPart& out);
void parseRecordsAvx2(const char* data, std::size_t size, std::uint64_t words,
                      std::uint64_t firstWord,
                      std::uint64_t endWord, const recordLayout& layout, parsedPart& out);
wordCount countWordsAvx512(const char* data, std::size_t size);
std::size_t endOfLastBlankAvx512(const char* data, std::size_t size);
void parseRecordsAvx512(const char* data, std::size_t size, std::uint64_t words,
                        std::uint64_t firstWord, std::uint64_t endWord, const recordLayout& layout,
                        parsedPart& out);
void parseLinesAvx512(const char* data, std::size_t size, const lineLayout& layout,
                      parsedPart& out);

namespace {

struct portable : plainPrimitives {
    static void masks16(const char* p, std::uint32_t& blank, std::uint32_t& digit) {
        blank = digit = 0;
        for (int i = 0; i < 16; ++i) {
            blank |= std::uint32_t{isBlankByte(p[i])} << i;
            digit |= std::uint32_t{isDecimalDigit(p[i])} << i;
        }
    }
    static void classify(const char* p, std::uint64_t& blank, std::uint64_t& lineEnd) {
        blank = lineEnd = 0;
        for (int i = 0; i < 64; ++i) {
            const auto c = static_cast<unsigned char>(p[i]);
            blank |= std::uint64_t{isBlankByte(static_cast<char>(c))} << i;
            lineEnd |= std::uint64_t{c == '\n'} << i;
        }
    }
    static std::uint64_t exponentMask(const char* p) {
        std::uint64_t exponent = 0;
        for (int i = 0; i < 64; ++i) exponent |= std::uint64_t{p[i] == 'e' || p[i] == 'E'} << i;
        return exponent;
    }
    static void classifyNumbers(const char* p, std::uint64_t& blank, std::uint64_t& digit,
                                std::uint64_t& point, std::uint64_t& sign) {
        blank = digit = point = sign = 0;
        for (int i = 0; i < 64; ++i) {
            blank |= std::uint64_t{isBlankByte(p[i])} << i;
            digit |= std::uint64_t{isDecimalDigit(p[i])} << i;
            point |= std::uint64_t{p[i] == '.'} << i;
            sign |= std::uint64_t{p[i] == '-' || p[i] == '+'} << i;
        }
    }
};

scanSet chooseLevel() {
#if defined(__x86_64__) || defined(__i386__)
    if (cpuHasAvx512()) return scanSet::avx512;
    return cpuHasAvx2() ? scanSet::avx2 : scanSet::sse2;
#else
    return scanSet::portable;
#endif
}

scanSet& currentLevel() {
    static scanSet chosen = chooseLevel();
    return chosen;
}

}  // namespace

wordCount countWords(const char* data, std::size_t size) {
    switch (currentLevel()) {
#if defined(__x86_64__) || defined(__i386__)
    case scanSet::avx512:
        return countWordsAvx512(data, size);
    case scanSet::avx2:
        return countWordsAvx2(data, size);
    case scanSet::sse2:
        return countWordsSse2(data, size);
#endif
    default:
        return countWordsWith<portable>(data, size);
    }
}

std::size_t endOfLastBlank(const char* data, std::size_t size) {
    if (size == 0) return 0;
    switch (currentLevel()) {
#if defined(__x86_64__) || defined(__i386__)
    case scanSet::avx512:
        return endOfLastBlankAvx512(data, size);
    case scanSet::avx2:
        return endOfLastBlankAvx2(data, size);
    case scanSet::sse2:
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
    case scanSet::avx512:
        return parseRecordsAvx512(data, size, words, firstWord, endWord, layout, out);
    case scanSet::avx2:
        return parseRecordsAvx2(data, size, words, firstWord, endWord, layout, out);
    case scanSet::sse2:
        return parseRecordsSse2(data, size, words, firstWord, endWord, layout, out);
#endif
    default:
        return parseRecordsWith<portable>(data, size, words, firstWord, endWord, layout, out);
    }
}

const char* scanLevel() {
    switch (currentLevel()) {
    case scanSet::avx512:
        return "avx512";
    case scanSet::avx2:
        return "avx2";
    case scanSet::sse2:
        return "sse2";
    default:
        return "portable";
    }
}

void parseLines(const char* data, std::size_t size, const lineLayout& layout, parsedPart& out) {
    switch (currentLevel()) {
#if defined(__x86_64__) || defined(__i386__)
    case scanSet::avx512:
        return parseLinesAvx512(data, size, layout, out);
    case scanSet::avx2:
        return parseLinesAvx2(data, size, layout, out);
    case scanSet::sse2:
        return parseLinesSse2(data, size, layout, out);
#endif
    default:
        return parseLinesWith<portable>(data, size, layout, out);
    }
}

bool isEmptyOrComment(std::string_view line) { return skippedLine(line); }

bool isPointLine(std::string_view line, const lineLayout& layout) {
    parsedPart scratch;
    partialRecord record;
    return !skippedLine(line) && readLine(line, layout, record, scratch);
}

bool useScanSet(scanSet set) {
#if defined(__x86_64__) || defined(__i386__)
    if (set == scanSet::avx2 && !cpuHasAvx2()) return false;
    if (set == scanSet::avx512 && !cpuHasAvx512()) return false;
#else
    if (set != scanSet::portable) return false;
#endif
    currentLevel() = set;
    return true;
}
