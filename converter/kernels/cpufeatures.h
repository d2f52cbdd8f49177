#pragma once

// What the processor offers beyond the base instruction set, for the kernels
// compiled per instruction set; asked once. Always false off x86. Each check
// asks for exactly what HMAPCONV_FLAGS_AVX2 and HMAPCONV_FLAGS_AVX512 let
// the compiler use.

// AVX2 with BMI, BMI2 and POPCNT.
bool cpuHasAvx2();

// AVX-512 F, BW, VL, DQ, CD and VBMI2, with all of the above.
bool cpuHasAvx512();
