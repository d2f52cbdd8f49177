// The kernels with SSE2, which every x86-64 CPU has; rows and cells as
// the portable ones do them.
#include "converter/kernels/rows.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "converter/kernels/scan/lines.h"
#include "converter/kernels/scan/primitives.h"
#include "converter/kernels/scan/records.h"
#include "converter/kernels/scan/wordcount.h"

namespace {

// The hooks that the scan templates call for each 64-byte block: every mask comes from four
// 16-byte loads, and bit i of a mask stands for byte i of the block.
struct sse2 : sse2Words {
    static void classify(const char* p, std::uint64_t& blank, std::uint64_t& lineEnd) {
        const __m128i space = _mm_set1_epi8(' ');
        const __m128i tab = _mm_set1_epi8('\t');
        const __m128i four = _mm_set1_epi8(4);
        const __m128i newline = _mm_set1_epi8('\n');
        blank = lineEnd = 0;
        for (int i = 0; i < 4; ++i) {
            // Loads are unaligned and always read 64 bytes; near a part's end the callers clear
            // the bits past its size, but those bytes must still be readable.
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            // '\t' to '\r' are 9 to 13: below 5 once 9 is taken off, unsigned.
            const __m128i offset = _mm_sub_epi8(bytes, tab);
            // Taking 9 off wraps any byte below 9 to 247 or more, so the minimum with 4 equals the
            // offset only for 9 to 13; a space, 32, gives 23 and is caught by the next compare.
            const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(offset, four), offset);
            const __m128i isBlank = _mm_or_si128(control, _mm_cmpeq_epi8(bytes, space));
            // The movemask's 16 bits are shifted into the quarter of the block that this load
            // covers.
            blank |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(isBlank)))
                     << (16 * i);
            lineEnd |= static_cast<std::uint64_t>(static_cast<unsigned>(
                           _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline))))
                       << (16 * i);
        }
    }

    static std::uint64_t exponentMask(const char* p) {
        std::uint64_t exponent = 0;
        for (int i = 0; i < 4; ++i) {
            // Setting bit 0x20 makes 'E' (0x45) equal to 'e' (0x65); no other byte becomes 0x65,
            // so this marks both exponent letters.
            const __m128i bytes =
                _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)),
                             _mm_set1_epi8(0x20));
            exponent |= static_cast<std::uint64_t>(static_cast<unsigned>(
                            _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('e')))))
                        << (16 * i);
        }
        return exponent;
    }

    static void classifyNumbers(const char* p, std::uint64_t& blank, std::uint64_t& digit,
                                std::uint64_t& point, std::uint64_t& sign) {
        blank = digit = point = sign = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint32_t blanks = 0, digits = 0;
            // The blank and digit bits come from masks16, 16 per call, and are placed like the
            // movemask bits.
            masks16(p + 16 * i, blanks, digits);
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            const __m128i isSign = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('-')),
                                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('+')));
            const auto mask = [](__m128i m) {
                return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
            };
            blank |= std::uint64_t{blanks} << (16 * i);
            digit |= std::uint64_t{digits} << (16 * i);
            point |= mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))) << (16 * i);
            sign |= mask(isSign) << (16 * i);
        }
    }
};

}  // namespace

// Only the scanning entries use SSE2; the rest are the portable kernels, in the order that
// kernelTable lists them.
const kernelTable sse2Kernels = {
    instructionSet::sse2,     "sse2",        countWordsWith<sse2>,
    endOfLastBlankWith<sse2>, parseRecordsWith<sse2>, parseLinesWith<sse2>,
    formatRowPortable,        locateCellsPortable,      sumWindowPortable,
    relaxFinePortable, residualFinePortable, correctFinePortable,
    relaxCoarsePortable, residualCoarsePortable, correctCoarsePortable, interpolateRowPortable,
    levelRowPortable,
};
