// The RTF body as a message stores it (property 0x1009): a 16-byte header
// and either LZ77-style compressed data ("LZFu") or the RTF text as it is
// ("MELA"), in the published compressed RTF format.
//
// Header, four little-endian 32-bit fields:
//   0  compressed size: the bytes after this field (header rest + data)
//   4  raw size: the length of the decoded RTF text
//   8  compression type: "LZFu" (0x75465A4C) or "MELA" (0x414C454D)
//   12 CRC-32 of the data ("LZFu"), 0 for "MELA"
//   16 data
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "engine/ltp/property_tags.h"

namespace pst {

inline constexpr std::size_t kRtfHeaderSize = 16;
inline constexpr std::uint32_t kRtfTypeCompressed = 0x75465A4C;    // "LZFu"
inline constexpr std::uint32_t kRtfTypeUncompressed = 0x414C454D;  // "MELA"

// The most RTF text one value may decode to, whatever its header claims.
inline constexpr std::size_t kMaxDecodedRtfSize = std::size_t{256} << 20;

// Why decoding stopped.
enum class RtfDecodeEnd {
    kEndMarker,     // "LZFu": the end marker was read (an intact stream)
    kEndOfData,     // the data ran out: all of "MELA", or "LZFu" without its end marker
    kBadReference,  // "LZFu": a reference into dictionary bytes never written
    kOutputLimit,   // the caller's output limit was reached before the end
};

struct DecodedRtf {
    // False when the value is shorter than the header or its compression type
    // is neither "LZFu" nor "MELA"; then nothing else is set.
    bool recognised = false;
    bool compressed = false;  // "LZFu"
    std::uint32_t raw_size = 0;
    // The decoded RTF bytes: all of them for an intact stream, those decoded
    // before the damage otherwise.
    std::vector<std::uint8_t> text;
    RtfDecodeEnd end = RtfDecodeEnd::kEndOfData;
    // The compressed size claims more bytes than the value holds.
    bool size_exceeds_value = false;
    // The stored CRC equals the CRC of the data (0 for "MELA"). Decoding does
    // not depend on it.
    bool crc_matches = false;

    // Decoded whole: the end marker met ("LZFu") or all stored bytes copied
    // ("MELA"), with as many bytes as the header's raw size.
    bool Intact() const;
};

// Decodes a compressed RTF value. Every read stays inside the value and
// inside the compressed size it claims. The data is decoded to its end
// whatever the header's raw size says (a text of another size is not
// intact); the output never grows past output_limit.
DecodedRtf DecodeCompressedRtf(std::span<const std::uint8_t> value,
                               std::size_t output_limit = kMaxDecodedRtfSize);

// The format's CRC-32 of the data after the header.
std::uint32_t CompressedRtfCrc(std::span<const std::uint8_t> data);

// Decodes the value into a new file at path (created exclusively, bytes
// written as decoded, so binary data inside the RTF survives). False, with no
// file made, when the value is shorter than the header or of an unknown
// compression type; false when the file cannot be created or written (a file
// that could not be written whole is removed). A damaged stream gives a file
// with the bytes decoded before the damage, and true.
bool DecompressRtf(std::span<const std::uint8_t> value, const std::filesystem::path& path);

}  // namespace pst
