// What the processor offers beyond the baseline the program is built for,
// asked once. Code with a faster path for such a processor keeps the plain
// path beside it and picks one at run time.
#pragma once

namespace pst {

// Whether AVX-512 with byte permutations (F, BW and VBMI) may be used: the
// 64-byte table lookups of the block decoding and of base64 need all three.
inline bool ProcessorHasAvx512Vbmi() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512vbmi");
    return available;
#else
    return false;
#endif
}

// Whether AVX-512 with byte compression (F, BW and VBMI2) may be used.
inline bool ProcessorHasAvx512Vbmi2() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512vbmi2");
    return available;
#else
    return false;
#endif
}

}  // namespace pst
