/*
 * Keeps the largest truncated component; NaN fails the comparison and is skipped.
 */
#include "tests/support/truncatedmax.h"

#include <cmath>

double truncatedMax(int axis, const std::vector<pvector>& points) {
    double m = -1.0;
    for (const pvector& p : points) {
        const float component = p[axis];
        if (m < component) m = std::trunc(component);
    }
    return m;
}
