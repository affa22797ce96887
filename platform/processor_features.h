// What the processor offers beyond the baseline the program is built for,
// asked once. Code with a faster path for such a processor keeps the plain
// path beside it and picks one at run time.
#pragma once

#include <atomic>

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

// The switch of one such faster path: taken where the processor has what
// it needs and nobody turned it off (tests do, to compare both paths).
class VectorPathSwitch {
public:
    explicit constexpr VectorPathSwitch(bool (*processor_has)()) noexcept : processor_has_(processor_has) {}
    bool Usable() const { return allowed_.load(std::memory_order_relaxed) && processor_has_(); }
    // Allows the path or not; gives whether it was allowed before.
    bool Allow(bool allow) { return allowed_.exchange(allow, std::memory_order_relaxed); }

private:
    bool (*processor_has_)();
    std::atomic<bool> allowed_{true};
};

}  // namespace pst
