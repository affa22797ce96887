// The block encodings of the format (permute and cyclic) and the zlib
// inflation of 4K-layout blocks. Pure functions of the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/ndb/source_header.h"

namespace pst {

// Inflated data is capped here: a hostile 64 KiB block cannot make the reader
// allocate without bound.
inline constexpr std::size_t kMaxInflatedSize = 16u << 20;

// Decodes in place: method 1 permute, 2 cyclic keyed by key (the low 32 bits
// of the block's BID); any other method, or no data, changes nothing.
void DecodeBlock(std::uint8_t* data, std::size_t length, std::uint32_t key, std::uint32_t method);

// The inverse of DecodeBlock (for writing test data).
void EncodeBlock(std::uint8_t* data, std::size_t length, std::uint32_t key, std::uint32_t method);

// The permute method's substitution runs 64 bytes at a time where the
// processor can (x86-64 with AVX-512 VBMI), else a byte at a time; both give
// the same bytes. Tests turn the vector path off to compare: returns whether
// it was allowed before.
bool AllowVectorBlockCodec(bool allow);

// True when the bytes start with the zlib header 0x78 0x9C.
bool LooksZlibCompressed(std::span<const std::uint8_t> data);

// Inflates a zlib stream. A damaged or cut stream gives the bytes inflated
// before the damage; bytes after the end of the stream are ignored.
// At most limit bytes are given (the readers pass what the file's layout
// allows one block to hold).
std::vector<std::uint8_t> InflateBlock(std::span<const std::uint8_t> compressed,
                                       std::size_t limit = kMaxInflatedSize);

// True when the bytes are one whole zlib stream that ends with the last byte
// (no bytes after its end, none missing), inflating to at most limit bytes.
bool ZlibStreamFillsInput(std::span<const std::uint8_t> compressed, std::size_t limit = kMaxInflatedSize);

}  // namespace pst
