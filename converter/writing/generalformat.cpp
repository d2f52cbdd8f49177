/*
 * Formats a row of float cells through the formatRow that kernels() returns.
 */
#include "converter/writing/generalformat.h"

#include "converter/kernels/kernels.h"

std::size_t formatRow(const float* cells, std::size_t count, char* out) {
    return kernels().formatRow(cells, count, out);
}
