// The kernels with AVX2 (and BMI, BMI2 and POPCNT); this file is compiled
// for it, and its functions run only on CPUs that have it. Rows are
// formatted as the portable ones are.
#include "converter/kernels/avx2.h"

#include <cstddef>
#include <cstdint>

#include "converter/kernels/levels.h"
#include "converter/kernels/locate.h"
#include "converter/kernels/rows.h"
#include "converter/kernels/scan/lines.h"
#include "converter/kernels/scan/records.h"
#include "converter/kernels/scan/wordcount.h"
#include "converter/kernels/relax.h"
#include "converter/kernels/window.h"

namespace {

constexpr int tileShift = cellTileShift;

// locateEach's loop four points at a time, for as many points as fill a
// register; returns how many it located.
template <bool exact, bool nodes>
std::size_t locateFour(const extentCells& setup, const double* first, const float* height,
                       const double* second, std::size_t count, std::uint32_t* cells) {
    const __m256d xMin = _mm256_set1_pd(setup.xMin), xMax = _mm256_set1_pd(setup.xMax);
    const __m256d zMin = _mm256_set1_pd(setup.zMin), zMax = _mm256_set1_pd(setup.zMax);
    const __m256d lastRow = _mm256_set1_pd(setup.lastRow);
    const __m256d lastCol = _mm256_set1_pd(setup.lastCol);
    const __m256d rows = _mm256_set1_pd(setup.lastRow + 1.0);
    const __m256d cols = _mm256_set1_pd(setup.lastCol + 1.0);
    const __m256d half = _mm256_set1_pd(0.5), zero = _mm256_setzero_pd();
    // When exact is set, the offset is multiplied by the inverse cell size; otherwise it is
    // divided by the cell size itself, the same choice in every lane.
    const __m256d byX = _mm256_set1_pd(exact ? setup.inverseX : setup.cellX);
    const __m256d byZ = _mm256_set1_pd(exact ? setup.inverseZ : setup.cellZ);
    const __m256d skipped = _mm256_set1_pd(setup.skipHeight);
    // All ones in every lane when a skip height is set, so that without one the AND below drops
    // the equality test.
    const __m256d skips = _mm256_castsi256_pd(_mm256_set1_epi64x(setup.hasSkipHeight ? -1 : 0));
    // The low half of each 64-bit mask, as four 32-bit lanes.
    const __m256i lowHalves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m128i columns = _mm_set1_epi32(static_cast<int>(setup.tileColumns));
    const __m128i inTile = _mm_set1_epi32((1 << tileShift) - 1);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d x = _mm256_loadu_pd(first + i), z = _mm256_loadu_pd(second + i);
        const __m256d h = _mm256_cvtps_pd(_mm_loadu_ps(height + i));
        __m256d qx = exact ? _mm256_mul_pd(_mm256_sub_pd(x, xMin), byX)
                           : _mm256_div_pd(_mm256_sub_pd(x, xMin), byX);
        __m256d qz = exact ? _mm256_mul_pd(_mm256_sub_pd(z, zMin), byZ)
                           : _mm256_div_pd(_mm256_sub_pd(z, zMin), byZ);
        __m256d inside;
        // Node mode adds half a cell, so a point rounds to its nearest node, and tests the shifted
        // quotient against 0 and the row and column counts; ordered compares put NaN outside.
        if constexpr (nodes) {
            qx = _mm256_add_pd(qx, half);
            qz = _mm256_add_pd(qz, half);
            inside = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(qx, zero, _CMP_GE_OQ),
                                                 _mm256_cmp_pd(qx, rows, _CMP_LT_OQ)),
                                   _mm256_and_pd(_mm256_cmp_pd(qz, zero, _CMP_GE_OQ),
                                                 _mm256_cmp_pd(qz, cols, _CMP_LT_OQ)));
        } else {
            // Cell mode tests the raw coordinates against the half-open extent, then clamps the
            // quotients, so a quotient that reaches the row or column count through rounding still
            // selects the last row or column.
            inside = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(x, xMin, _CMP_GE_OQ),
                                                 _mm256_cmp_pd(x, xMax, _CMP_LT_OQ)),
                                   _mm256_and_pd(_mm256_cmp_pd(z, zMin, _CMP_GE_OQ),
                                                 _mm256_cmp_pd(z, zMax, _CMP_LT_OQ)));
            // min(last, q) is last < q ? last : q, as std::min(q, last).
            qx = _mm256_min_pd(lastRow, qx);
            qz = _mm256_min_pd(lastCol, qz);
        }
        // 0 outside the extent.
        const __m128i r = _mm256_cvttpd_epi32(_mm256_and_pd(qx, inside));
        const __m128i c = _mm256_cvttpd_epi32(_mm256_and_pd(qz, inside));
        // Cells are numbered tile by tile: with a shift of 2 and 3 tile columns, row 5, column 6
        // is in tile 1 * 3 + 1 = 4, and its code is 4 << 4 | 1 << 2 | 2 = 70.
        const __m128i tile = _mm_add_epi32(_mm_mullo_epi32(_mm_srli_epi32(r, tileShift), columns),
                                           _mm_srli_epi32(c, tileShift));
        const __m128i code = _mm_or_si128(
            _mm_slli_epi32(tile, 2 * tileShift),
            _mm_or_si128(_mm_slli_epi32(_mm_and_si128(r, inTile), tileShift),
                         _mm_and_si128(c, inTile)));
        // A hole is a NaN height, or a height equal to the skip height when one is set.
        const __m256d hole = _mm256_or_pd(_mm256_cmp_pd(h, h, _CMP_UNORD_Q),
                                          _mm256_and_pd(skips, _mm256_cmp_pd(h, skipped, _CMP_EQ_OQ)));
        const __m128i in = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(_mm256_castpd_si256(inside), lowHalves));
        const __m128i none = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(_mm256_castpd_si256(hole), lowHalves));
        // The outside code differs from the hole's in its lowest bit.
        const __m128i result = _mm_or_si128(
            _mm_blendv_epi8(_mm_set1_epi32(static_cast<int>(outsideCode)), code, in), none);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + i), result);
    }
    // i is a multiple of 4, and the last count % 4 points are left to the scalar loop.
    return i;
}

template <bool exact, bool nodes>
void locateWith(const extentCells& extent, const double* first, const float* height,
                const double* second, std::size_t count, std::uint32_t* cells) {
    const std::size_t done = locateFour<exact, nodes>(extent, first, height, second, count, cells);
    // locateEach resumes at done, so each point is located exactly once.
    locateEach<exact, nodes>(extent, first, height, second, done, count, cells);
}

}  // namespace

void locateCellsAvx2(const extentCells& extent, const double* first, const float* height,
                     const double* second, std::size_t count, std::uint32_t* cells) {
    // byLocating calls back with exact and nodes as compile-time values, which become template
    // arguments, so each combination gets its own loop with no branching per point.
    byLocating(extent, [&](auto exact, auto nodes) {
        locateWith<exact, nodes>(extent, first, height, second, count, cells);
    });
}

void sumWindowAvx2(const windowReach* reaches, std::size_t count, double* sums, double* weights) {
    sumWindowWith<4, 4>(reaches, count, sums, weights);
}

namespace {

// Each wrapper instantiates a shared template in this file, so the template is compiled with AVX2
// enabled; the AVX-512 table's wrappers pass 64 where these pass 32.
void relaxFineAvx2(const fineCells& level, std::size_t first) {
    relaxFineWith<32>(level, first);
}

double residualFineAvx2(const fineCells& level, float* residuals) {
    return residualFineWith<32>(level, residuals);
}

void correctFineAvx2(const fineCells& level, const float* corrections, double step) {
    correctFineWith<32>(level, corrections, step);
}

void relaxCoarseAvx2(const coarseCells& level, std::size_t first, float* out) {
    relaxCoarseWith<32>(level, first, out);
}

void residualCoarseAvx2(const coarseCells& level, float* residuals) {
    residualCoarseWith<32>(level, residuals);
}

void correctCoarseAvx2(const coarseCells& level, const float* corrections) {
    correctCoarseWith<32>(level, corrections);
}

void interpolateRowAvx2(const float* near, const float* far, std::size_t count, float* out) {
    interpolateRowWith<32>(near, far, count, out);
}

// levelRowWith takes no width argument, but instantiating it here still compiles it for AVX2.
void levelRowAvx2(const float* heights, std::size_t count, double lowest, double span,
                  std::uint16_t* levels) {
    levelRowWith(heights, count, lowest, span, levels);
}

}  // namespace

// The table is filled by position, so the entries must follow kernelTable's member order; row
// formatting uses the portable kernel, and locateCellsAvx2 is shared with the AVX-512 table.
const kernelTable avx2Kernels = {
    instructionSet::avx2,     "avx2",        countWordsWith<avx2>,
    endOfLastBlankWith<avx2>, parseRecordsWith<avx2>, parseLinesWith<avx2>,
    formatRowPortable,        locateCellsAvx2,          sumWindowAvx2,
    relaxFineAvx2, residualFineAvx2, correctFineAvx2,
    relaxCoarseAvx2, residualCoarseAvx2, correctCoarseAvx2, interpolateRowAvx2,
    levelRowAvx2,
};
