// The scanning loops with AVX2; this file alone is compiled for it, and its
// functions run only on CPUs that have it.
#include <immintrin.h>

#include "converter/recordscan_impl.h"

namespace {

// Takes masks16 and commaMask16 from sse2Words, and classifies 64 bytes as two 32-byte loads.
struct avx2 : sse2Words {
    static void classify(const char* p, std::uint64_t& blank, std::uint64_t& lineEnd) {
        const __m256i space = _mm256_set1_epi8(' ');
        const __m256i tab = _mm256_set1_epi8('\t');
        const __m256i four = _mm256_set1_epi8(4);
        const __m256i newline = _mm256_set1_epi8('\n');
        blank = lineEnd = 0;
        for (int i = 0; i < 2; ++i) {
            const __m256i bytes =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
            // Subtracting '\t' maps bytes 9 to 13 to 0 to 4, while every other byte wraps or lands
            // above 4. min(offset, 4) equals offset only for 0 to 4, so this marks '\t' to '\r';
            // the space compare adds ' '.
            const __m256i offset = _mm256_sub_epi8(bytes, tab);
            const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(offset, four), offset);
            const __m256i isBlank = _mm256_or_si256(control, _mm256_cmpeq_epi8(bytes, space));
            // Casting the movemask int to uint32_t first keeps a set bit 31 from sign-extending
            // into the upper half. The second load's bits are shifted up by 32.
            blank |= static_cast<std::uint64_t>(
                         static_cast<std::uint32_t>(_mm256_movemask_epi8(isBlank)))
                     << (32 * i);
            lineEnd |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                           _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, newline))))
                       << (32 * i);
        }
    }
};

}  // namespace

// External entry points that the dispatcher in recordscan.cpp calls when the CPU reports AVX2;
// each one instantiates the shared template with avx2.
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
