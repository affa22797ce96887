#include "engine/ndb/pst_crc.h"

#include <array>
#include <cstddef>

#include "engine/ndb/crc_fold.h"
#include "platform/little_endian.h"

namespace pst {
namespace {

using CrcTable = std::array<std::uint32_t, 256>;

// Table 0 is the ordinary bytewise table; table k advances a byte through k
// further zero bytes, so eight bytes are folded in with eight look-ups.
constexpr std::array<CrcTable, 8> MakeTables() {
    std::array<CrcTable, 8> tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
        tables[0][i] = c;
    }
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::uint32_t i = 0; i < 256; ++i) {
            const std::uint32_t previous = tables[k - 1][i];
            tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFF];
        }
    }
    return tables;
}

constexpr std::array<CrcTable, 8> kTables = MakeTables();

inline std::uint32_t CrcByte(std::uint32_t crc, std::uint8_t byte) {
    return kTables[0][(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// Folds eight bytes, given as two little-endian words, into the register.
inline std::uint32_t CrcEight(std::uint32_t crc, std::uint32_t low_word, std::uint32_t high_word) {
    const std::uint32_t low = crc ^ low_word;
    return kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^ kTables[5][(low >> 16) & 0xFF] ^
           kTables[4][low >> 24] ^ kTables[3][high_word & 0xFF] ^ kTables[2][(high_word >> 8) & 0xFF] ^
           kTables[1][(high_word >> 16) & 0xFF] ^ kTables[0][high_word >> 24];
}

// ---- Polynomial arithmetic modulo the CRC polynomial ----
// Here a 32-bit value is a polynomial in the ordinary bit order (bit d is the
// coefficient of x^d), reduced modulo P = x^32 + 0x04C11DB7.
constexpr std::uint32_t kPolynomial = 0x04C11DB7u;

std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (int bit = 31; bit >= 0; --bit) {
        const bool carry = (product >> 31) != 0;
        product <<= 1;
        if (carry) product ^= kPolynomial;
        if ((b >> bit) & 1) product ^= a;
    }
    return product;
}

// x^-1 mod P: P = x * Q + 1, so x * Q = 1 modulo P (signs do not matter
// over GF(2)), and Q is P without its constant term, shifted down.
constexpr std::uint32_t kInverseOfX = 0x82608EDBu;

std::uint32_t PowerModP(std::uint32_t base, std::uint64_t exponent) {
    std::uint32_t result = 1;
    std::uint32_t square = base;
    for (; exponent != 0; exponent >>= 1) {
        if (exponent & 1) result = MultiplyModP(result, square);
        square = MultiplyModP(square, square);
    }
    return result;
}

std::uint32_t PowerOfXModP(std::uint64_t exponent) { return PowerModP(2, exponent); }

// Also for negative exponents: x is invertible modulo P.
std::uint32_t SignedPowerOfXModP(std::int64_t exponent) {
    if (exponent >= 0) return PowerModP(2, static_cast<std::uint64_t>(exponent));
    return PowerModP(kInverseOfX, static_cast<std::uint64_t>(-(exponent + 1)) + 1);
}

std::uint32_t ReverseBits(std::uint32_t value) {
    std::uint32_t reversed = 0;
    for (int bit = 0; bit < 32; ++bit) reversed |= ((value >> bit) & 1u) << (31 - bit);
    return reversed;
}

// The register's bit order, widened to 33 bits: the form in which a
// carry-less product with reflected data lands where the CRC wants it.
std::uint64_t Reflect33(std::uint32_t polynomial) { return std::uint64_t{ReverseBits(polynomial)} << 1; }

}  // namespace

namespace crc_detail {

std::uint32_t TableCrc(std::uint32_t crc, const std::uint8_t* p, std::size_t left) {
    if (left >= 4) {
        // Bytes one at a time up to the first 4-byte-aligned address.
        while (left > 0 && (reinterpret_cast<std::uintptr_t>(p) & 3) != 0) {
            crc = CrcByte(crc, *p++);
            --left;
        }
        // The words are read as little-endian values so the result does not
        // depend on the host's byte order.
        while (left >= 8) {
            crc = CrcEight(crc, ReadLe32(p), ReadLe32(p + 4));
            p += 8;
            left -= 8;
        }
    }
    while (left > 0) {
        crc = CrcByte(crc, *p++);
        --left;
    }
    return crc;
}

std::uint32_t CrcOfWord(std::uint64_t word) {
    return CrcEight(0, static_cast<std::uint32_t>(word), static_cast<std::uint32_t>(word >> 32));
}

std::vector<std::uint64_t> ReflectedPowers(std::int64_t first, std::uint64_t step, std::size_t count) {
    std::vector<std::uint64_t> powers;
    powers.reserve(count);
    // In the register's bit order, multiplying by x^step is the advance over
    // step zero bits: one carry-less product and the CRC of its eight bytes.
    const std::uint64_t step_multiplier = Reflect33(SignedPowerOfXModP(static_cast<std::int64_t>(step) - 32));
    std::uint32_t power = ReverseBits(SignedPowerOfXModP(first));
    for (std::size_t i = 0; i < count; ++i) {
        powers.push_back(std::uint64_t{power} << 1);
        power = CrcOfWord(CarrylessMultiply(power, step_multiplier));
    }
    return powers;
}

}  // namespace crc_detail

std::uint32_t PstCrc32(std::uint32_t initial, const std::uint8_t* data, std::uint32_t length) {
    if (length == 0 || data == nullptr) return initial;
    std::uint32_t crc = initial;
    const std::size_t blocks = length / 64;
    if (blocks > 0 && FoldCrcBlocks(crc, data, blocks)) {
        return crc_detail::TableCrc(crc, data + blocks * 64, length - blocks * 64);
    }
    return crc_detail::TableCrc(initial, data, length);
}

CrcZeroAdvance::CrcZeroAdvance(std::uint64_t length) : length_(length) {
    if (length_ >= 4) multiplier_ = Reflect33(PowerOfXModP(8 * length_ - 32));
}

std::vector<CrcZeroAdvance> CrcZeroAdvance::Series(std::uint64_t step, std::size_t count) {
    std::vector<CrcZeroAdvance> series;
    series.reserve(count);
    // Lengths below 4 bytes are advanced byte by byte; the rest from the
    // first step of at least 4 bytes on, one multiplication each.
    std::size_t n = 0;
    for (; n < count && step * n < 4; ++n) series.emplace_back(step * n);
    if (n == count) return series;
    const std::vector<std::uint64_t> powers =
        crc_detail::ReflectedPowers(static_cast<std::int64_t>(8 * step * n) - 32, 8 * step, count - n);
    for (const std::uint64_t power : powers) {
        CrcZeroAdvance advance;
        advance.length_ = step * n++;
        advance.multiplier_ = power;
        series.push_back(advance);
    }
    return series;
}

std::uint32_t CrcZeroAdvance::Apply(std::uint32_t crc) const {
    if (length_ < 4) {
        for (std::uint64_t i = 0; i < length_; ++i) crc = CrcByte(crc, 0);
        return crc;
    }
    // The product of the register and x^(8 * length - 32) is a 64-bit value
    // whose own CRC is the register moved on by length bytes.
    return crc_detail::CrcOfWord(crc_detail::CarrylessMultiply(crc, multiplier_));
}

}  // namespace pst
