/*
 * Declares each instruction set's kernel table and the functions that fill them. The portable
 * table and its kernels are always declared. The SSE2, AVX2 and AVX-512 tables and their kernels
 * are declared only when HMAPCONV_X86 is defined.
 */
#pragma once

#include "converter/kernels/kernels.h"

// Each set's row, defined by the file of that set, and the kernels that
// several rows share.

extern const kernelTable portableKernels;
#ifdef HMAPCONV_X86
// Code that names these tables needs the same HMAPCONV_X86 guard, or it will not compile where the
// macro is absent.
extern const kernelTable sse2Kernels;
extern const kernelTable avx2Kernels;
extern const kernelTable avx512Kernels;
#endif

// with no instructions beyond the base set
std::size_t formatRowPortable(const float* cells, std::size_t count, char* out);
void locateCellsPortable(const extentCells& extent, const double* first, const float* height,
                         const double* second, std::size_t count, std::uint32_t* cells);
void sumWindowPortable(const windowReach* reaches, std::size_t count, double* sums,
                       double* weights);
// first is the parity of the cells to update: a cell k takes its new value only where (k & 1) ==
// first, so a value other than 0 or 1 updates no cell.
void relaxFinePortable(const fineCells& level, std::size_t first);
double residualFinePortable(const fineCells& level, float* residuals);
void correctFinePortable(const fineCells& level, const float* corrections, double step);
// out needs level.count floats, since every cell is written there.
void relaxCoarsePortable(const coarseCells& level, std::size_t first, float* out);
void residualCoarsePortable(const coarseCells& level, float* residuals);
void correctCoarsePortable(const coarseCells& level, const float* corrections);
void interpolateRowPortable(const float* near, const float* far, std::size_t count, float* out);
void levelRowPortable(const float* heights, std::size_t count, double lowest, double span,
                      std::uint16_t* levels);

#ifdef HMAPCONV_X86
// AVX2 (locateCellsAvx2) and AVX-512 (formatRowAvx512), run only where the
// CPU has them
void locateCellsAvx2(const extentCells& extent, const double* first, const float* height,
                     const double* second, std::size_t count, std::uint32_t* cells);
std::size_t formatRowAvx512(const float* cells, std::size_t count, char* out);
void sumWindowAvx2(const windowReach* reaches, std::size_t count, double* sums, double* weights);
void sumWindowAvx512(const windowReach* reaches, std::size_t count, double* sums,
                     double* weights);
#endif
