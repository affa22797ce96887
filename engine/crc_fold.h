// Carry-less folding of the format's CRC-32 (PCLMULQDQ where the processor
// has it, tables otherwise): the bulk CRC of long inputs, and the CRC of a
// stream's prefix kept unreduced so that the CRC of any range between two
// prefixes costs a few multiplications (see engine/range_crc_window.h).
//
// The arithmetic: the CRC register of data D is D(x) * x^32 mod P. A 16-byte
// lane of data read little-endian is a polynomial whose first bit is its
// highest power; multiplying a lane by a constant x^k mod P moves it k bits
// further on modulo P, and any 16 bytes congruent to the data modulo P give
// the same CRC. All results equal PstCrc32's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pst {

// The CRC of a stream's prefix, unreduced: up to 64 bytes that stand for
// the register PstCrc32(0, prefix). With tables the first word holds the
// register itself; with 128-bit products the first 16 bytes are one lane
// that ends where the prefix ends; with 512-bit products all 64 bytes are
// four lanes, the last of which ends there (so that moving the prefix on
// over a unit needs no joining of the unit's lanes). The default value is
// the empty prefix.
struct alignas(64) CrcPrefix {
    std::uint64_t words[8] = {};
};

// The longest range, in 64-byte units, that CrcOfRange takes.
inline constexpr std::size_t kMaxCrcRangeUnits = 4096;

// Advances prefix over the `units` 64-byte units that start at data and
// stores the prefix after each unit in out[0 .. units).
void AdvanceCrcPrefix(CrcPrefix& prefix, const std::uint8_t* data, std::size_t units, CrcPrefix* out);

// Independent streams advanced side by side, each by the same number of
// units: the chains of dependent products of several streams overlap, which
// the chain of one stream cannot. Each run is advanced as AdvanceCrcPrefix
// would advance it alone.
struct CrcPrefixRun {
    CrcPrefix* prefix;
    const std::uint8_t* data;
    CrcPrefix* out;
};
inline constexpr std::size_t kMaxCrcPrefixRuns = 4;
// count runs (at most kMaxCrcPrefixRuns).
void AdvanceCrcPrefixRuns(const CrcPrefixRun* runs, std::size_t count, std::size_t units);

// The prefix of a stream A followed by B, from the prefix of A and the prefix
// of B alone, B being `units` whole units long (at most kMaxCrcRangeUnits).
CrcPrefix JoinCrcPrefixes(const CrcPrefix& first, std::size_t units, const CrcPrefix& second);

// How this process folds: with tables only, with 128-bit carry-less
// products (PCLMULQDQ), or with 512-bit ones (VPCLMULQDQ) where they help.
// The results are the same at every level.
enum class CrcFoldLevel { Tables = 0, Clmul = 1, Avx512 = 2 };
// The best level the processor offers.
CrcFoldLevel AvailableCrcFoldLevel();
// From now on folds at most at `level` (the tests check every level this
// way); returns the limit set before. CrcPrefix values made before a change
// must not be used after it.
CrcFoldLevel LimitCrcFoldLevel(CrcFoldLevel level);

// The register a prefix stands for: PstCrc32(0, the prefix's bytes).
std::uint32_t CrcPrefixRegister(const CrcPrefix& prefix);

// PstCrc32(0, R + T), where R is the stream between two prefixes at_begin and
// at_end that lie `units` whole units apart (at most kMaxCrcRangeUnits), and
// T the tail_length (< 64) bytes at tail that follow R.
std::uint32_t CrcOfRange(const CrcPrefix& at_begin, const CrcPrefix& at_end, std::size_t units,
                         const std::uint8_t* tail, std::size_t tail_length);

// PstCrc32(crc, data, 64 * blocks) by folding; false, crc untouched, when
// the processor cannot fold (the caller then uses the tables).
bool FoldCrcBlocks(std::uint32_t& crc, const std::uint8_t* data, std::size_t blocks);

}  // namespace pst
