// The checksums of the personal-folder format: the CRC-32 that block and page
// trailers carry (dwCRC) and the 16-bit block signature (wSig).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pst {

// The format's CRC-32: reflected polynomial 0xEDB88320, the caller's initial
// value and no final inversion. Block trailers hold PstCrc32(0, data, cb).
// Equal to ~crc32(~initial, ...) of zlib.
std::uint32_t PstCrc32(std::uint32_t initial, const std::uint8_t* data, std::uint32_t length);

// Advances a CRC register over a fixed number of zero bytes:
// Apply(crc) == PstCrc32(crc, zeros, length). The CRC is linear, so the CRC
// of A followed by B is Apply_|B|(PstCrc32(0, A)) ^ PstCrc32(0, B).
class CrcZeroAdvance {
public:
    CrcZeroAdvance() = default;  // over no bytes
    explicit CrcZeroAdvance(std::uint64_t length);
    std::uint32_t Apply(std::uint32_t crc) const;

    // The advances over 0, step, 2 * step, ... bytes (count of them), made
    // together at the cost of one multiplication each.
    static std::vector<CrcZeroAdvance> Series(std::uint64_t step, std::size_t count);

private:
    std::uint64_t length_ = 0;
    // x^(8 * length - 32) mod the CRC polynomial, bit-reflected in 33 bits;
    // used from 4 bytes on.
    std::uint64_t multiplier_ = 0;
};

// The block signature of a block at file offset ib with identifier bid: with
// x = ib XOR bid on their low 32 bits, the low 16 bits of x XOR (x >> 16) are
// the signature a genuine block trailer holds in wSig.
inline std::uint32_t ComputeBlockSig(std::uint32_t ib, std::uint32_t bid) {
    const std::uint32_t x = ib ^ bid;
    return (x ^ (x >> 16)) & 0xFFFF;
}
// The same from 64-bit values; only their low halves count.
inline std::uint32_t ComputeBlockSig64(std::uint64_t ib, std::uint64_t bid) {
    return ComputeBlockSig(static_cast<std::uint32_t>(ib), static_cast<std::uint32_t>(bid));
}

// ---- Shared with the folding code (engine/ndb/crc_fold.cpp) ----
namespace crc_detail {

// The table-driven CRC, eight bytes per step.
std::uint32_t TableCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t length);
// The CRC of eight bytes given as one little-endian word, from register 0.
std::uint32_t CrcOfWord(std::uint64_t word);
// x^e mod P, bit-reflected in 33 bits (bit j is the coefficient of
// x^(32 - j)), for e = first, first + step, ... (count of them). first may be
// negative: x is invertible modulo P.
std::vector<std::uint64_t> ReflectedPowers(std::int64_t first, std::uint64_t step, std::size_t count);
// The 32 x 33-bit carry-less product.
std::uint64_t CarrylessMultiply(std::uint32_t a, std::uint64_t b);

}  // namespace crc_detail
}  // namespace pst
