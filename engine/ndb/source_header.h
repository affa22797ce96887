// The header of a personal-folder file as the reader takes it: only the
// version (which decides the layout), the crypt method and the two B-tree
// root offsets. Nothing else is checked, so a damaged header still reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pst {

// The three layouts of the format.
enum class FileLayout {
    Ansi,     // 32-bit identifiers, 512-byte pages
    Unicode,  // 64-bit identifiers, 512-byte pages
    FourK,    // 64-bit identifiers, 4096-byte pages, zlib-compressed blocks
};

// Block encodings named by bCryptMethod.
enum CryptMethod : std::uint32_t {
    kCryptNone = 0,
    kCryptPermute = 1,
    kCryptCyclic = 2,
};

// How much of the file's start the header read takes.
inline constexpr std::size_t kHeaderReadSize = 65536;

namespace header_offsets {
inline constexpr std::size_t kVersion = 10;
inline constexpr std::size_t kAnsiNbtRoot = 188;
inline constexpr std::size_t kAnsiBbtRoot = 196;
inline constexpr std::size_t kUnicodeNbtRoot = 224;
inline constexpr std::size_t kUnicodeBbtRoot = 240;
inline constexpr std::size_t kAnsiCryptMethod = 461;
inline constexpr std::size_t kUnicodeCryptMethod = 513;
}  // namespace header_offsets

struct SourceHeader {
    std::uint16_t version = 0;
    FileLayout layout = FileLayout::Ansi;
    std::uint32_t crypt_method = 0;  // stored as found, without a range check
    std::uint64_t nbt_root = 0;      // file offset of the node B-tree root page
    std::uint64_t bbt_root = 0;      // file offset of the block B-tree root page
};

// The layout a header version stands for: 14 and 15 ANSI, 21 and 23 Unicode,
// 35 and above the 4K layout, any other value ANSI.
FileLayout LayoutFromVersion(std::uint16_t version);

// Parses the header from the file's first bytes. Bytes the span does not hold
// count as zero.
SourceHeader ParseSourceHeader(std::span<const std::uint8_t> bytes);

// The smallest header of the format (the ANSI one).
inline constexpr std::size_t kMinHeaderSize = 512;
// How much of the file's start the refusal looks at.
inline constexpr std::size_t kHeaderCheckSize = 520;

// Why a file cannot be a personal-folder file, as the rest of a sentence
// that begins with the file's name ("is empty: ..."), or nothing when it may be
// one: it is empty, shorter than a header, or it has no trace of a header
// of the format: neither its mark ("!BDN"), nor a version of the format,
// nor the sentinel of the header's root (a text file, a picture). A damaged
// header, with its mark or its version or its whole start wiped to zeros,
// is still taken: the scan recovers what it can.
// bytes: the file's first bytes (kHeaderCheckSize when it has them).
std::optional<std::string> SourceHeaderRefusal(std::span<const std::uint8_t> bytes, std::uint64_t file_size);

}  // namespace pst
