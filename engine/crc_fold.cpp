#include "engine/crc_fold.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "engine/pst_crc.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PSTR_HAVE_CLMUL_PATH 1
#endif

namespace pst {
namespace {

using crc_detail::CrcOfWord;
using crc_detail::ReflectedPowers;
using crc_detail::TableCrc;

std::atomic<int> level_limit{static_cast<int>(CrcFoldLevel::Avx512)};

CrcFoldLevel DetectLevel() {
#ifdef PSTR_HAVE_CLMUL_PATH
    if (!__builtin_cpu_supports("pclmul") || !__builtin_cpu_supports("sse4.1")) return CrcFoldLevel::Tables;
    if (__builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx2")) {
        return CrcFoldLevel::Avx512;
    }
    return CrcFoldLevel::Clmul;
#else
    return CrcFoldLevel::Tables;
#endif
}

CrcFoldLevel Level() {
    static const CrcFoldLevel available = DetectLevel();
    return std::min(available, static_cast<CrcFoldLevel>(level_limit.load(std::memory_order_relaxed)));
}

// ---- Tables: a prefix holds the register itself in its first word ----

// The advances over n units.
const std::vector<CrcZeroAdvance>& UnitAdvances() {
    static const std::vector<CrcZeroAdvance> advances = CrcZeroAdvance::Series(64, kMaxCrcRangeUnits + 1);
    return advances;
}

void TablePrefix(CrcPrefix& prefix, const std::uint8_t* data, std::size_t units, CrcPrefix* out) {
    auto crc = static_cast<std::uint32_t>(prefix.first);
    for (std::size_t u = 0; u < units; ++u) {
        crc = TableCrc(crc, data + 64 * u, 64);
        out[u] = {crc, 0};
    }
    prefix = {crc, 0};
}

std::uint32_t TableRange(const CrcPrefix& at_begin, const CrcPrefix& at_end, std::size_t units,
                         const std::uint8_t* tail, std::size_t tail_length) {
    const auto begin = static_cast<std::uint32_t>(at_begin.first);
    const auto end = static_cast<std::uint32_t>(at_end.first);
    const std::uint32_t crc = end ^ UnitAdvances()[units].Apply(begin);
    return TableCrc(crc, tail, tail_length);
}

#ifdef PSTR_HAVE_CLMUL_PATH
// ---- Carry-less folding ----
// A lane of 16 bytes is moved S bits on with two products: its first eight
// bytes (the higher powers) times x^(S+32) and its last eight times
// x^(S-32), both mod P as reflected 33-bit constants. A pair is stored in
// that order, so it loads as one 128-bit operand; S may be 0 or negative.
struct FoldPair {
    std::uint64_t first_half;   // x^(S+32)
    std::uint64_t second_half;  // x^(S-32)
};

struct FoldTables {
    FoldPair join[4];            // the lanes of a unit moved to its last lane: S = 384, 256, 128, 0
    FoldPair by512;              // a lane moved on one unit
    std::uint64_t x64 = 0;       // x^64, for the final reduction
    std::vector<FoldPair> units; // S = 512 * n, n = 1 .. kMaxCrcRangeUnits (index n - 1)
    std::vector<FoldPair> tail;  // S = 8 * n, n = 1 .. 63 (index n - 1)
    std::vector<FoldPair> back;  // S = -8 * (64 - n), n = 1 .. 63 (index n - 1)
};

std::vector<FoldPair> MakePairs(std::int64_t first_shift, std::uint64_t step, std::size_t count) {
    const std::vector<std::uint64_t> high = ReflectedPowers(first_shift + 32, step, count);
    const std::vector<std::uint64_t> low = ReflectedPowers(first_shift - 32, step, count);
    std::vector<FoldPair> pairs(count);
    for (std::size_t i = 0; i < count; ++i) pairs[i] = {high[i], low[i]};
    return pairs;
}

const FoldTables& Tables() {
    static const FoldTables tables = [] {
        FoldTables t;
        const std::vector<FoldPair> join = MakePairs(0, 128, 4);
        for (int i = 0; i < 4; ++i) t.join[i] = join[3 - i];
        t.by512 = MakePairs(512, 0, 1)[0];
        t.x64 = ReflectedPowers(64, 1, 1)[0];
        t.units = MakePairs(512, 512, kMaxCrcRangeUnits);
        t.tail = MakePairs(8, 8, 63);
        t.back = MakePairs(-8 * 63, 8, 63);
        return t;
    }();
    return tables;
}

#define PSTR_CLMUL __attribute__((target("pclmul,sse4.1")))
#define PSTR_AVX512_CLMUL __attribute__((target("vpclmulqdq,avx512f,avx512bw,avx2,pclmul,sse4.1")))

PSTR_CLMUL inline __m128i Load(const FoldPair& pair) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&pair));
}

PSTR_CLMUL inline __m128i Fold(__m128i lane, __m128i pair) {
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, pair, 0x00), _mm_clmulepi64_si128(lane, pair, 0x11));
}

// The 64 bytes at bytes as one lane that ends where they end.
PSTR_CLMUL inline __m128i Join(const FoldTables& t, const std::uint8_t* bytes) {
    const auto* lanes = reinterpret_cast<const __m128i*>(bytes);
    const __m128i x0 = Fold(_mm_loadu_si128(lanes), Load(t.join[0]));
    const __m128i x1 = Fold(_mm_loadu_si128(lanes + 1), Load(t.join[1]));
    const __m128i x2 = Fold(_mm_loadu_si128(lanes + 2), Load(t.join[2]));
    return _mm_xor_si128(_mm_xor_si128(x0, x1), _mm_xor_si128(x2, _mm_loadu_si128(lanes + 3)));
}

// GCC 12's AVX-512 headers trip -Wmaybe-uninitialized on their own
// placeholder operands.
#pragma GCC diagnostic push
#if !defined(__clang__)  // clang has no such warning
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
PSTR_AVX512_CLMUL inline __m128i Join512(__m512i constants, __m512i data) {
    const __m512i moved = _mm512_xor_si512(_mm512_clmulepi64_epi128(data, constants, 0x00),
                                           _mm512_clmulepi64_epi128(data, constants, 0x11));
    const __m512i upper = _mm512_shuffle_i64x2(moved, moved, 0xEE);  // lanes 2 and 3 moved down
    const __m256i half = _mm256_xor_si256(_mm512_castsi512_si256(moved), _mm512_castsi512_si256(upper));
    return _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
}
#pragma GCC diagnostic pop

// The CRC of the data a lane stands for. The lane's first eight bytes H
// (the powers x^127 .. x^64) times x^64 give 96 bits that end with the lane;
// their first 32 bits G times x^64 again give 64 bits that do. G's product,
// the rest of H's and the lane's last eight bytes together are a 64-bit
// value congruent to the lane, whose CRC the tables give.
PSTR_CLMUL inline std::uint32_t Reduce(const FoldTables& t, __m128i lane) {
    const __m128i x64 = _mm_cvtsi64_si128(static_cast<long long>(t.x64));
    const __m128i h = _mm_clmulepi64_si128(lane, x64, 0x00);
    const __m128i g = _mm_and_si128(h, _mm_cvtsi32_si128(-1));
    const __m128i rest = _mm_xor_si128(_mm_srli_si128(h, 4), _mm_srli_si128(lane, 8));
    const __m128i word = _mm_xor_si128(_mm_clmulepi64_si128(g, x64, 0x00), rest);
    return CrcOfWord(static_cast<std::uint64_t>(_mm_cvtsi128_si64(word)));
}

PSTR_CLMUL inline __m128i LaneOf(const CrcPrefix& prefix) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&prefix));
}

PSTR_CLMUL inline void Store(CrcPrefix& prefix, __m128i lane) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&prefix), lane);
}

// The prefix is a lane that ends where the prefix ends: moved on over each
// unit, plus the unit's lanes joined into one.
PSTR_CLMUL void ClmulPrefix(CrcPrefix& prefix, const std::uint8_t* data, std::size_t units, CrcPrefix* out) {
    const FoldTables& t = Tables();
    const __m128i by512 = Load(t.by512);
    __m128i state = LaneOf(prefix);
    for (std::size_t u = 0; u < units; ++u, data += 64) {
        state = _mm_xor_si128(Fold(state, by512), Join(t, data));
        Store(out[u], state);
    }
    Store(prefix, state);
}

PSTR_AVX512_CLMUL void Avx512Prefix(CrcPrefix& prefix, const std::uint8_t* data, std::size_t units,
                                    CrcPrefix* out) {
    const FoldTables& t = Tables();
    const __m128i by512 = Load(t.by512);
    const __m512i join = _mm512_loadu_si512(t.join);
    const __m128i by1024 = Load(t.units[1]);
    __m128i state = LaneOf(prefix);
    std::size_t u = 0;
    // Two units a step: the prefix two units on depends on the one before
    // them through a single fold, which halves the chain of dependent
    // products; the prefix between them is worked out beside the chain.
    for (; u + 2 <= units; u += 2, data += 128) {
        const __m128i first = Join512(join, _mm512_loadu_si512(data));
        const __m128i second = Join512(join, _mm512_loadu_si512(data + 64));
        Store(out[u], _mm_xor_si128(Fold(state, by512), first));
        state = _mm_xor_si128(Fold(state, by1024), _mm_xor_si128(Fold(first, by512), second));
        Store(out[u + 1], state);
    }
    if (u < units) {
        state = _mm_xor_si128(Fold(state, by512), Join512(join, _mm512_loadu_si512(data)));
        Store(out[u], state);
    }
    Store(prefix, state);
}

PSTR_CLMUL std::uint32_t ClmulRange(const CrcPrefix& at_begin, const CrcPrefix& at_end, std::size_t units,
                                    const std::uint8_t* tail, std::size_t tail_length) {
    const FoldTables& t = Tables();
    // The range as a lane that ends where it ends: the prefix at its end less
    // the prefix at its start moved on to there.
    __m128i range = _mm_setzero_si128();
    if (units > 0) range = _mm_xor_si128(LaneOf(at_end), Fold(LaneOf(at_begin), Load(t.units[units - 1])));
    if (tail_length > 0) {
        // Moved on over the tail, plus the tail as a lane: the tail at the end
        // of 64 otherwise zero bytes (leading zeros do not change a CRC from 0).
        alignas(16) std::uint8_t padded[64] = {};
        std::memcpy(padded + 64 - tail_length, tail, tail_length);
        range = _mm_xor_si128(Fold(range, Load(t.tail[tail_length - 1])), Join(t, padded));
    }
    return Reduce(t, range);
}

// As ClmulRange. The tail is read with a masked load, which touches only its
// own bytes, into the front of a unit: the lane that gives is the range
// followed by the tail and 64 - n zero bytes, which one fold by a negative
// distance takes back to where the tail ends.
PSTR_AVX512_CLMUL std::uint32_t Avx512Range(const CrcPrefix& at_begin, const CrcPrefix& at_end, std::size_t units,
                                            const std::uint8_t* tail, std::size_t tail_length) {
    const FoldTables& t = Tables();
    __m128i range = _mm_setzero_si128();
    if (units > 0) range = _mm_xor_si128(LaneOf(at_end), Fold(LaneOf(at_begin), Load(t.units[units - 1])));
    if (tail_length > 0) {
        const __mmask64 mask = (~std::uint64_t{0}) >> (64 - tail_length);
        const __m128i padded = Join512(_mm512_loadu_si512(t.join), _mm512_maskz_loadu_epi8(mask, tail));
        range = Fold(_mm_xor_si128(Fold(range, Load(t.by512)), padded), Load(t.back[tail_length - 1]));
    }
    return Reduce(t, range);
}

PSTR_CLMUL std::uint32_t ClmulBlocks(std::uint32_t crc, const std::uint8_t* p, std::size_t blocks) {
    const FoldTables& t = Tables();
    const __m128i by512 = Load(t.by512);
    const auto* lanes = reinterpret_cast<const __m128i*>(p);
    // Four lanes fold side by side; the initial register enters as the first
    // four bytes of the data.
    __m128i x0 = _mm_xor_si128(_mm_loadu_si128(lanes), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = _mm_loadu_si128(lanes + 1);
    __m128i x2 = _mm_loadu_si128(lanes + 2);
    __m128i x3 = _mm_loadu_si128(lanes + 3);
    for (std::size_t b = 1; b < blocks; ++b) {
        lanes += 4;
        x0 = _mm_xor_si128(Fold(x0, by512), _mm_loadu_si128(lanes));
        x1 = _mm_xor_si128(Fold(x1, by512), _mm_loadu_si128(lanes + 1));
        x2 = _mm_xor_si128(Fold(x2, by512), _mm_loadu_si128(lanes + 2));
        x3 = _mm_xor_si128(Fold(x3, by512), _mm_loadu_si128(lanes + 3));
    }
    const __m128i joined = _mm_xor_si128(_mm_xor_si128(Fold(x0, Load(t.join[0])), Fold(x1, Load(t.join[1]))),
                                         _mm_xor_si128(Fold(x2, Load(t.join[2])), x3));
    return Reduce(t, joined);
}

PSTR_CLMUL std::uint64_t ClmulProduct(std::uint32_t a, std::uint64_t b) {
    const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(a)),
                                                 _mm_cvtsi64_si128(static_cast<long long>(b)), 0x00);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}

PSTR_CLMUL std::uint32_t ClmulRegister(const CrcPrefix& prefix) { return Reduce(Tables(), LaneOf(prefix)); }
#endif

}  // namespace

CrcFoldLevel AvailableCrcFoldLevel() {
    static const CrcFoldLevel available = DetectLevel();
    return available;
}

CrcFoldLevel LimitCrcFoldLevel(CrcFoldLevel level) {
    return static_cast<CrcFoldLevel>(level_limit.exchange(static_cast<int>(level)));
}

namespace crc_detail {

std::uint64_t CarrylessMultiply(std::uint32_t a, std::uint64_t b) {
#ifdef PSTR_HAVE_CLMUL_PATH
    if (Level() != CrcFoldLevel::Tables) return ClmulProduct(a, b);
#endif
    std::uint64_t product = 0;
    for (int bit = 0; bit < 32; ++bit) {
        if ((a >> bit) & 1) product ^= b << bit;
    }
    return product;
}

}  // namespace crc_detail

void AdvanceCrcPrefix(CrcPrefix& prefix, const std::uint8_t* data, std::size_t units, CrcPrefix* out) {
    switch (Level()) {
#ifdef PSTR_HAVE_CLMUL_PATH
        case CrcFoldLevel::Avx512: return Avx512Prefix(prefix, data, units, out);
        case CrcFoldLevel::Clmul: return ClmulPrefix(prefix, data, units, out);
#endif
        default: return TablePrefix(prefix, data, units, out);
    }
}

std::uint32_t CrcPrefixRegister(const CrcPrefix& prefix) {
#ifdef PSTR_HAVE_CLMUL_PATH
    if (Level() != CrcFoldLevel::Tables) return ClmulRegister(prefix);
#endif
    return static_cast<std::uint32_t>(prefix.first);
}

std::uint32_t CrcOfRange(const CrcPrefix& at_begin, const CrcPrefix& at_end, std::size_t units,
                         const std::uint8_t* tail, std::size_t tail_length) {
    if (units > kMaxCrcRangeUnits || tail_length >= 64) return 0;
#ifdef PSTR_HAVE_CLMUL_PATH
    switch (Level()) {
        case CrcFoldLevel::Avx512: return Avx512Range(at_begin, at_end, units, tail, tail_length);
        case CrcFoldLevel::Clmul: return ClmulRange(at_begin, at_end, units, tail, tail_length);
        default: break;
    }
#endif
    return TableRange(at_begin, at_end, units, tail, tail_length);
}

bool FoldCrcBlocks(std::uint32_t& crc, const std::uint8_t* data, std::size_t blocks) {
#ifdef PSTR_HAVE_CLMUL_PATH
    if (blocks > 0 && Level() != CrcFoldLevel::Tables) {
        crc = ClmulBlocks(crc, data, blocks);
        return true;
    }
#endif
    return false;
}

}  // namespace pst
