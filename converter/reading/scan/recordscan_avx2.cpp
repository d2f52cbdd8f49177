// The scanning loops with AVX2; this file is compiled for it, and its
// functions run only on CPUs that have it.
#include "converter/reading/scan/recordscan_avx2.h"


wordCount countWordsAvx2(const char* data, std::size_t size) {
    return countWordsWith<avx2>(data, size);
}

std::size_t endOfLastBlankAvx2(const char* data, std::size_t size) {
    return endOfLastBlankWith<avx2>(data, size);
}

void parseRecordsAvx2(const char* data, std::size_t size, std::uint64_t words,
                      std::uint64_t firstWord,
                      std::uint64_t endWord, const recordLayout& layout, parsedPart& out) {
    parseRecordsWith<avx2>(data, size, words, firstWord, endWord, layout, out);
}

void parseLinesAvx2(const char* data, std::size_t size, const lineLayout& layout, parsedPart& out) {
    parseLinesWith<avx2>(data, size, layout, out);
}
