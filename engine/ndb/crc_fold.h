// Carry-less folding of the format's CRC-32 (PCLMULQDQ where the processor
// has it, tables otherwise): the bulk CRC of long inputs, and the CRC of a
// stream's prefix kept unreduced so that the CRC of any range between two
// prefixes costs a few multiplications (see engine/recovery/range_crc_window.h).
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

// The CRC of a stream's prefix, unreduced: 16 bytes that stand for the
// register PstCrc32(0, prefix). The default value is the empty prefix.
struct CrcPrefix {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
};

// The longest range, in 64-byte units, that CrcOfRange takes.
inline constexpr std::size_t kMaxCrcRangeUnits = 4096;

// Advances prefix over the `units` 64-byte units that start at data and
// stores the prefix after each unit in out[0 .. units).
void AdvanceCrcPrefix(CrcPrefix& prefix, const std::uint8_t* data, std::size_t units, CrcPrefix* out);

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
