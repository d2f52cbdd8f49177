#include "converter/grid/fillmultigrid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/instructionsets.h"

namespace {

// The largest residual as the stopping rule measures it: the weighted mean
// of an unknown cell's neighbours less the cell.
double largestResidual(const fineLevel& fine) {
    double largest = 0.0;
    for (std::int64_t r = 0; r < fine.rows; ++r) {
        for (std::int64_t c = 0; c < fine.cols; ++c) {
            const std::size_t i = fine.at(r, c);
            if (fine.kind(i) != unknownCell) continue;
            const double mean = fine.neighbourSum(i) / fine.weightsOf[fine.state[i]];
            largest = std::max(largest, std::fabs(mean - fine.x[i]));
        }
    }
    return largest;
}

struct shapeCase {
    const char* name;
    std::int64_t rows, cols;
    double sideX, sideZ;
    int mostCycles;  // well above what it takes, far below the bound of 200
    double wave;     // of the reached cells' terrain, per cell
    // The kind of cell r, c; reached cells hold a smooth terrain.
    std::function<int(std::int64_t, std::int64_t)> kindAt;
};

// Regions the fill meets: held all round by reached cells, held on one side
// only with the grid's edges round the rest (where a correction must carry
// on to the edge rather than fall to 0), with reached cells inside, and
// with cells of unequal sides. Every instruction set gives the same cells,
// bit for bit.
TEST(BoxMultigrid, ConvergesOnEveryShape) {
    const auto inside = [](std::int64_t r, std::int64_t c, std::int64_t top, std::int64_t left,
                           std::int64_t bottom, std::int64_t right) {
        return r >= top && r < bottom && c >= left && c < right;
    };
    const shapeCase cases[] = {
        {"square hole", 70, 70, 1.0, 1.0, 30, 0.07,
         [&](std::int64_t r, std::int64_t c) {
             return inside(r, c, 3, 3, 67, 67) ? unknownCell : fixedCell;
         }},
        // As the fill's boxes start: two cells before the region, here past
        // the grid's edge.
        {"open on three sides", 1003, 503, 1.0, 1.0, 30, 0.003,
         [](std::int64_t r, std::int64_t c) {
             if (r < 2) return outsideCell;
             return c == 1 ? fixedCell : c == 0 ? outsideCell : unknownCell;
         }},
        {"L with islands", 150, 150, 1.0, 1.0, 40, 0.07,
         [&](std::int64_t r, std::int64_t c) {
             if ((r * 7 + c * 13) % 97 == 0) return fixedCell;
             return inside(r, c, 10, 10, 140, 60) || inside(r, c, 90, 10, 140, 140)
                        ? unknownCell
                        : fixedCell;
         }},
        {"ring of outside cells", 90, 90, 1.0, 1.0, 40, 0.07,
         [&](std::int64_t r, std::int64_t c) {
             if (!inside(r, c, 5, 5, 85, 85)) return outsideCell;
             return inside(r, c, 40, 40, 44, 44) ? fixedCell : unknownCell;
         }},
        // Sides of 1 : 3 weigh neighbours 9 : 1, which cell-by-cell sweeps
        // smooth slowly.
        {"unequal sides", 80, 60, 0.5, 1.5, 100, 0.07,
         [&](std::int64_t r, std::int64_t c) {
             return inside(r, c, 2, 2, 78, 58) ? unknownCell : fixedCell;
         }},
        // Cells to solve up to the last: the sets' widths leave 1, 3 and 7
        // of them past their last whole vector.
        {"open, unequal sides", 41, 47, 0.5, 1.5, 100, 0.07,
         [](std::int64_t r, std::int64_t c) {
             if (r < 2) return outsideCell;
             return c == 1 ? fixedCell : c == 0 ? outsideCell : unknownCell;
         }},
    };
    std::vector<std::vector<double>> firstSet;  // each case's cells under the first set
    forEachInstructionSet([&] {
        boxMultigrid solver;  // one for all, as a thread keeps it
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            const shapeCase& s = cases[k];
            SCOPED_TRACE(s.name);
            fineLevel fine;
            fine.wx = 1.0 / (s.sideX * s.sideX);
            fine.wz = 1.0 / (s.sideZ * s.sideZ);
            fine.reset(s.rows, s.cols);
            double low = INFINITY, high = -INFINITY;
            for (std::int64_t r = 0; r < s.rows; ++r) {
                for (std::int64_t c = 0; c < s.cols; ++c) {
                    const std::size_t i = fine.at(r, c);
                    const int kind = s.kindAt(r, c);
                    fine.setKind(i, kind);
                    if (kind != fixedCell) continue;
                    fine.x[i] = 480.0 + 40.0 * std::sin(s.wave * static_cast<double>(r)) *
                                            std::cos(0.7 * s.wave * static_cast<double>(c));
                    low = std::min(low, fine.x[i]);
                    high = std::max(high, fine.x[i]);
                }
            }
            fine.startBetweenReached(0.5 * (low + high));
            fine.noteNeighbours();
            const double tolerance = 1e-9 * (high - low);
            const int cycles = solver.solve(fine, tolerance);
            EXPECT_LE(cycles, s.mostCycles);
            EXPECT_LT(largestResidual(fine), tolerance);
            if (firstSet.size() == k) {
                firstSet.push_back(fine.x);
            } else {
                EXPECT_TRUE(fine.x == firstSet[k]);
            }
        }
    });
}

}  // namespace
