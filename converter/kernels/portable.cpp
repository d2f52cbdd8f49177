// The kernels with no instructions beyond the base set: for any CPU, and
// the reference that tests hold the wider sets to.
#include "converter/kernels/rows.h"

#include <cstddef>
#include <cstdint>

#include "converter/base/generalfloat.h"
#include "converter/base/text.h"
#include "converter/kernels/levels.h"
#include "converter/kernels/locate.h"
#include "converter/kernels/scan/lines.h"
#include "converter/kernels/scan/primitives.h"
#include "converter/kernels/scan/records.h"
#include "converter/kernels/scan/wordcount.h"
#include "converter/kernels/relax.h"
#include "converter/kernels/window.h"

namespace {

// The simd parameter of the four scanning templates in the table. Each method sets bit i of a mask
// for byte p[i] over a fixed count of bytes, so it reads the whole span even past the data's end;
// parseXyzLinesWith clears the line-end bits beyond it.
struct portable : plainPrimitives {
    // Only the low 16 bits are set. For "12 x" and twelve more bytes, digit has bits 0 and 1 (3)
    // and blank has bit 2 (4), which is the layout of readField's digitMask.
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

}  // namespace

// Every cell, the last included, is followed by one space. The count of bytes written is returned,
// 0 when count is 0.
std::size_t formatRowPortable(const float* cells, std::size_t count, char* out) {
    char* p = out;
    for (std::size_t i = 0; i < count; ++i) {
        p += formatFloatGeneral(cells[i], p);
        *p++ = ' ';
    }
    return static_cast<std::size_t>(p - out);
}

// byLocating hands the lambda values that become template arguments, so one instantiation of
// locateEach runs over all count points from index 0.
void locateCellsPortable(const extentCells& extent, const double* first, const float* height,
                         const double* second, std::size_t count, std::uint32_t* cells) {
    byLocating(extent, [&](auto exact, auto nodes) {
        locateEach<exact, nodes>(extent, first, height, second, 0, count, cells);
    });
}

void sumWindowPortable(const windowReach* reaches, std::size_t count, double* sums,
                       double* weights) {
    sumWindowWith<2, 4>(reaches, count, sums, weights);
}

// Sixteen bytes hold two doubles. For a level of 7 cells, the vector loop covers cells 0 to 5 and
// the scalar loop covers cell 6.
void relaxFinePortable(const fineCells& level, std::size_t first) {
    relaxFineWith<16>(level, first);
}

double residualFinePortable(const fineCells& level, float* residuals) {
    return residualFineWith<16>(level, residuals);
}

void correctFinePortable(const fineCells& level, const float* corrections, double step) {
    correctFineWith<16>(level, corrections, step);
}

// Sixteen bytes hold four floats. The sweep reads level.x and writes every cell to out, copying
// the cells that are not of the colour.
void relaxCoarsePortable(const coarseCells& level, std::size_t first, float* out) {
    relaxCoarseWith<16>(level, first, out);
}

void residualCoarsePortable(const coarseCells& level, float* residuals) {
    residualCoarseWith<16>(level, residuals);
}

void correctCoarsePortable(const coarseCells& level, const float* corrections) {
    correctCoarseWith<16>(level, corrections);
}

// Writes 2 * count floats and reads near and far from index -1 to count, one past each end.
void interpolateRowPortable(const float* near, const float* far, std::size_t count, float* out) {
    interpolateRowWith<16>(near, far, count, out);
}

void levelRowPortable(const float* heights, std::size_t count, double lowest, double span,
                      std::uint16_t* levels) {
    levelRowWith(heights, count, lowest, span, levels);
}

// The entries follow kernelTable's member order. The scanning templates are instantiated with
// portable, so their masks come from its byte loops.
const kernelTable portableKernels = {
    instructionSet::portable, "portable",      countWordsWith<portable>,
    endOfLastBlankWith<portable>, parseRecordsWith<portable>, parseLinesWith<portable>,
    formatRowPortable,        locateCellsPortable,      sumWindowPortable,
    relaxFinePortable, residualFinePortable, correctFinePortable,
    relaxCoarsePortable, residualCoarsePortable, correctCoarsePortable, interpolateRowPortable,
    levelRowPortable,
};
