#pragma once

// What the processor offers beyond the base instruction set, for the code
// compiled per instruction set; asked once. Always false off x86.

// AVX2 with BMI2 and POPCNT.
bool cpuHasAvx2();

// AVX-512 F, BW, VL, DQ, CD and VBMI2, with all of the above.
bool cpuHasAvx512();
