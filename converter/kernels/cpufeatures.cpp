/*
 * Reports whether the processor has the x86 extensions the wider kernels need, computing each
 * answer once into a function-local static; off x86 both are false.
 */
#include "converter/kernels/cpufeatures.h"

bool cpuHasAvx2() {
#ifdef HMAPCONV_X86
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    }();
    return has;
#else
    return false;
#endif
}

bool cpuHasAvx512() {
#ifdef HMAPCONV_X86
    static const bool has = [] {
        __builtin_cpu_init();
        // Includes the AVX2 checks, so true here implies cpuHasAvx2 is true too.
        return cpuHasAvx2() && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512cd") &&
               __builtin_cpu_supports("avx512vbmi2");
    }();
    return has;
#else
    return false;
#endif
}
