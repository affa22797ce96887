// Snapshot files: the result of a scan of one source file kept on disk, so
// that a later run shows the same folder tree and reads the same items
// without scanning the source again. A snapshot holds identifiers and file
// offsets only; every item is still read from the source file.
//
// Layout (all numbers little-endian):
//   header, 1076 bytes:
//     0     4    magic "ZVLP"
//     4     520  source path, 260 UTF-16 units, zero-filled after the path
//     524   520  temp root of the session, 260 UTF-16 units, zero-filled
//     1044  8    size of the source file when the snapshot was written
//     1052  8    format kind (1 ANSI, 0 Unicode), sign-extended
//     1060  8    4K flag, 0 or 1
//     1068  8    all-in-one mode flag, 0 or 1
//   body, five parts one right after the other, each a signed 64-bit count
//   followed by that many records (a count of 0 or less: no records):
//     step-1 nodes    32 bytes: NID, data BID, subnode BID, parent NID
//     found blocks    24 bytes: BID, file offset, size (16 bits widened)
//     found folders   40 bytes: NID, data BID, subnode BID, parent NID, flag
//                     (1, or for a message found by its own block 1 with
//                     the bits of found_message_blocks.h: 2 found so, 4
//                     without its subnode tree)
//     found messages  40 bytes: as found folders
//     folder table    display name, container class (each a 16-bit byte
//                     length and that many bytes of UTF-16 without a
//                     terminator), NID, parent NID, item count (8 bytes each)
//   then, only when the scan kept any, the contents tables the whole-file
//   scan met (the newest node of each, by NID): the tag "CTBL", a signed
//   64-bit count and that many 24-byte records: NID, data BID, subnode BID.
//   A file without this part (also one written before it existed) ends with
//   the folder table and loads with no contents tables.
//   then, only when the scan noted any, the found blocks that begin as a
//   table context: the tag "TCBK", a signed 64-bit count and that many
//   8-byte BIDs, in the order found. A file without it (also one written
//   before it existed) loads with none.
//
// A snapshot is outside input: every count and length in it is checked
// against the bytes the file still holds before anything is read or stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_source.h"

namespace pst {

class CDeletedItemScanner;

inline constexpr char kSnapshotMagic[4] = {'Z', 'V', 'L', 'P'};
inline constexpr const char* kSnapshotExtension = "zvlsnp";
inline constexpr const char* kSnapshotFileFilter = "Snp File(*.zvlsnp)|*.ZVLSNP||";

inline constexpr std::size_t kSnapshotPathUnits = 260;
inline constexpr std::uint64_t kSnapshotSourcePathOffset = 4;
inline constexpr std::uint64_t kSnapshotTempRootOffset = 524;
inline constexpr std::uint64_t kSnapshotSourceSizeOffset = 1044;
inline constexpr std::uint64_t kSnapshotFormatKindOffset = 1052;
inline constexpr std::uint64_t kSnapshotIs4kOffset = 1060;
inline constexpr std::uint64_t kSnapshotAllInOneOffset = 1068;
inline constexpr std::uint64_t kSnapshotHeaderSize = 1076;
// The header and the five counts: no snapshot this program writes is shorter.
inline constexpr std::uint64_t kSnapshotMinimumSize = kSnapshotHeaderSize + 5 * 8;

inline constexpr std::uint64_t kSnapshotNodeRecordSize = 32;
inline constexpr std::uint64_t kSnapshotBlockRecordSize = 24;
inline constexpr std::uint64_t kSnapshotFoundNodeRecordSize = 40;
inline constexpr char kSnapshotContentsTablesTag[4] = {'C', 'T', 'B', 'L'};
inline constexpr std::uint64_t kSnapshotContentsTableRecordSize = 24;
inline constexpr char kSnapshotTableBlocksTag[4] = {'T', 'C', 'B', 'K'};
inline constexpr std::uint64_t kSnapshotTableBlockRecordSize = 8;
// Two empty strings (their lengths) and the three numbers.
inline constexpr std::uint64_t kSnapshotMinimumFolderRecordSize = 2 + 2 + 3 * 8;
// The longest text a 16-bit byte length holds: 32,767 UTF-16 units.
inline constexpr std::size_t kSnapshotMaxStringUnits = 0xFFFF / 2;

// The values of a snapshot's header.
struct SnapshotHeader {
    std::filesystem::path source_path;
    // Empty when the saving session had none; otherwise it ends in '/'.
    std::filesystem::path temp_root;
    std::uint64_t source_size = 0;
    std::int32_t format_kind = 0;  // the low 32 bits of the field
    bool is_4k = false;            // set when the low 32 bits are not 0
    bool all_in_one_mode = false;  // likewise
};

struct SnapshotHeaderCheck {
    bool ok = false;
    SnapshotHeader header;
    std::string error_text;  // empty when ok
};

// Tests a snapshot's header before any session is made for it. The error
// texts, in the order the tests run:
//   "Unable to open file"                   the file cannot be opened
//   "File " + source path + " not found"    the source path names nothing
//   "invalid snapshot file"                 no magic, or shorter than a header
//                                           with its five counts
//   "Temp path " + temp root + " not found" a temp root that is not a folder
// Nothing is created: a temp root named in the file is only used when it
// exists already.
SnapshotHeaderCheck ReadSnapshotHeader(const std::filesystem::path& path);

// Writes a snapshot into a new temporary file beside its final path and moves
// it there only when everything was written, so a failed save never leaves a
// partial file under the final name (an older file of that name stays as it
// was). Every Put throws std::system_error when the bytes cannot be written.
class SnapshotWriter {
public:
    // Creates the temporary file exclusively (mode 0600) in the folder of
    // final_path. Null, with error set, when it cannot be made.
    static std::unique_ptr<SnapshotWriter> Create(const std::filesystem::path& final_path, std::string& error);
    // Removes the temporary file unless Commit succeeded.
    ~SnapshotWriter();
    SnapshotWriter(const SnapshotWriter&) = delete;
    SnapshotWriter& operator=(const SnapshotWriter&) = delete;

    void PutBytes(std::span<const std::uint8_t> bytes);
    void PutU16(std::uint16_t value);
    void PutU64(std::uint64_t value);
    void PutI64(std::int64_t value) { PutU64(static_cast<std::uint64_t>(value)); }

    // Writes out what is buffered, syncs and closes the file and renames it to
    // the final path. Throws std::system_error on failure; the temporary file
    // is then removed by the destructor.
    void Commit();

private:
    SnapshotWriter(int fd, std::filesystem::path temp_path, std::filesystem::path final_path);
    void Flush();

    int fd_;
    std::filesystem::path temp_path_;
    std::filesystem::path final_path_;
    std::vector<std::uint8_t> buffer_;
    bool committed_ = false;
};

// Sequential reading of a snapshot through a buffer. The size is taken once
// when the reader is made; every read is checked against the bytes left and
// is false, with nothing consumed, when they do not suffice.
class SnapshotReader {
public:
    explicit SnapshotReader(ByteSource& source);

    std::uint64_t Size() const { return size_; }
    std::uint64_t Position() const { return position_; }
    std::uint64_t Remaining() const { return size_ - position_; }

    bool Seek(std::uint64_t offset);
    bool Skip(std::uint64_t count);
    bool GetBytes(std::span<std::uint8_t> out);
    bool GetU16(std::uint16_t& value);
    bool GetU64(std::uint64_t& value);
    bool GetI64(std::int64_t& value);

private:
    ByteSource& source_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t buffer_start_ = 0;
    std::size_t buffer_length_ = 0;
};

// The 260-unit field of a path: the path's UTF-16 units followed by zero
// units. Throws std::runtime_error, naming what (e.g. "source path"), when the
// path does not fit with at least one zero unit after it, or when it does not
// survive the conversion to UTF-16 unchanged.
std::vector<std::uint8_t> EncodeSnapshotPathField(const std::filesystem::path& path, std::string_view what);

// One folder-table string: the 16-bit byte length, then the UTF-16 units.
// Throws std::runtime_error when the text is longer than 32,767 units.
void WriteSnapshotString(SnapshotWriter& out, std::string_view text);
// Reads one string; the text ends at its first zero unit. False when the
// file ends first.
bool ReadSnapshotString(SnapshotReader& in, std::string& text);

// The found-block, found-folder and found-message parts from the scanner's
// lists. Throws std::system_error on a write failure and std::runtime_error
// when a list cannot give a record its count promised.
void WriteScannerSnapshot(CDeletedItemScanner& scanner, SnapshotWriter& out);
// Appends those parts to the scanner's lists. The body must have passed
// CheckSnapshotBody. False, with error set, when the file cannot be read or a
// list cannot store a record.
bool ReadScannerSnapshot(CDeletedItemScanner& scanner, SnapshotReader& in, std::string& error);

// The contents-table part from the scanner's kept contents tables, in NID
// order; nothing at all when it keeps none. Throws std::system_error on a
// write failure.
void WriteContentsTablesSnapshot(const CDeletedItemScanner& scanner, SnapshotWriter& out);
// Reads the contents-table part into the scanner when the file holds one
// after the folder table (the reader stands there); a record that names no
// contents table, or no data block, is passed over, as the scan would. The
// body must have passed CheckSnapshotBody. False, with error set, when the
// file cannot be read.
bool ReadContentsTablesSnapshot(CDeletedItemScanner& scanner, SnapshotReader& in, std::string& error);

// Walks the whole body from offset 1076 without storing anything: every count
// must fit in the bytes left, every string length too, and the folder table
// must end exactly at the end of the file or be followed by a whole
// contents-table part that does. False, with error set, otherwise.
// The reader is left at an unspecified position.
bool CheckSnapshotBody(SnapshotReader& in, std::string& error);

}  // namespace pst
