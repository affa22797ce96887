/*
 * Saves a recovery session's scan results to a snapshot file and loads them back. The file is a
 * header, then counted records for step-1 nodes, found blocks, found folders and found messages,
 * then the folder table, then up to two tagged parts. SnapshotWriter buffers everything into a
 * hidden temp file in the target's folder and renames it into place only in Commit, so a save that
 * throws leaves no file behind. SnapshotReader serves reads from a 64 KiB window and either fills
 * the whole request or consumes nothing. LoadSnapshot tests the magic and walks the whole body
 * with CheckSnapshotBody before it stores anything, then reads the parts in the order SaveSnapshot
 * writes them.
 */
#include "engine/session/snapshot_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include "engine/recovery/deleted_item_scanner.h"
#include "engine/recovery/found_message_blocks.h"
#include "engine/ndb/node_ids.h"
#include "engine/ndb/page_layout.h"
#include "platform/failure_reason.h"
#include "platform/little_endian.h"
#include "engine/session/pst_recovery.h"
#include "platform/guid.h"
#include "platform/utf16.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

// PutBytes hands this many buffered bytes to Flush each time the buffer fills.
constexpr std::size_t kWriteBufferSize = 1 << 16;
// The size of the read window; a read crossing its end refills the window from the current
// position.
constexpr std::size_t kReadBufferSize = 1 << 16;
// Each UTF-16 unit takes two bytes, so a field of N units is 2N bytes long.
constexpr std::size_t kPathFieldBytes = kSnapshotPathUnits * 2;

// Prefixes every error that CheckSnapshotBody reports about the body's layout.
std::string Damaged(const std::string& what) { return "invalid snapshot file: " + what; }

// A zero errno becomes EIO, so the thrown system_error always carries a nonzero code, even for a
// write that returned 0.
[[noreturn]] void ThrowErrno(int error, const std::string& what) {
    throw std::system_error(error ? error : EIO, std::generic_category(), what);
}

// The fixed-size parts of the body, in file order.
struct FixedPart {
    // Used in the error texts of SkipCountedRecords.
    const char* name;
    // The bytes of one record; SkipCountedRecords skips count times this.
    std::uint64_t record_size;
};
// This order has to match SaveSnapshot: step-1 nodes, then WriteScannerSnapshot's blocks, folders
// and messages.
constexpr FixedPart kFixedParts[] = {
    {"step-1 node", kSnapshotNodeRecordSize},
    {"found block", kSnapshotBlockRecordSize},
    {"found folder", kSnapshotFoundNodeRecordSize},
    {"found message", kSnapshotFoundNodeRecordSize},
};

// The number of records a count announces: none for 0 or less.
std::uint64_t RecordCount(std::int64_t count) { return count > 0 ? static_cast<std::uint64_t>(count) : 0; }

// Each record is five 8-byte little-endian fields (nid, data BID, sub BID, parent, flag), the
// layout GetFoundNodes decodes at offsets 0 to 32.
void PutFoundNodes(FoundNodeLists& lists, SnapshotWriter& out) {
    // Records are written only while every list of the group has one, so the
    // count always matches the records that follow it.
    const std::uint64_t count = std::min({lists.nid.GetCount(), lists.data_bid.GetCount(),
                                          lists.sub_bid.GetCount(), lists.parent.GetCount(),
                                          lists.flag.GetCount()});
    // Written as a signed 64-bit count, the form every count in the body takes.
    out.PutI64(static_cast<std::int64_t>(count));
    // Starts the lists' read cursor before the GetNext walk.
    lists.BeginRead();
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t nid = 0, bid_data = 0, bid_sub = 0, parent = 0;
        std::uint8_t flag = 0;
        // A list that runs short cannot be patched once its count is written, so the save throws
        // and the writer's destructor removes the temp file.
        if (!lists.GetNext(nid, bid_data, bid_sub, parent, flag)) {
            throw std::runtime_error("the list " + lists.nid.Name() + " ended before its count");
        }
        out.PutU64(nid);
        out.PutU64(bid_data);
        out.PutU64(bid_sub);
        out.PutU64(parent);
        // The 8-bit flag is widened to 64 bits so all five fields have the same width.
        out.PutU64(flag);
    }
}

// kept_bits: the bits of the stored flag kept beside the 1 of a found node.
bool GetFoundNodes(FoundNodeLists& lists, SnapshotReader& in, std::string& error, std::uint8_t kept_bits) {
    // A negative or zero count reads no records, through RecordCount.
    std::int64_t count = 0;
    if (!in.GetI64(count)) {
        error = "cannot read the snapshot file";
        return false;
    }
    // Filled in full or not at all by GetBytes, so a short file fails here and never yields half a
    // record.
    std::array<std::uint8_t, kSnapshotFoundNodeRecordSize> record{};
    for (std::uint64_t i = 0; i < RecordCount(count); ++i) {
        if (!in.GetBytes(record)) {
            error = "cannot read the snapshot file";
            return false;
        }
        // A found node's flag is 1, with the bits of a message found by its
        // own block beside it; snapshots from before those bits hold 1.
        const std::uint64_t stored = ReadLe64(record.data() + 32);
        // A stored 0 stays 0. Any other value becomes kFoundNodeFlag plus the stored bits that
        // kept_bits allows; folders pass 0, so each of their nonzero flags loads as exactly
        // kFoundNodeFlag.
        const std::uint8_t flag = stored == 0 ? 0 : static_cast<std::uint8_t>(kFoundNodeFlag | (stored & kept_bits));
        // The fields come back in the order PutFoundNodes wrote them: nid, data BID, sub BID,
        // parent.
        lists.Append(ReadLe64(record.data()), ReadLe64(record.data() + 8), ReadLe64(record.data() + 16),
                     ReadLe64(record.data() + 24), flag);
    }
    return true;
}

// Refuses, before any file is made, a folder-table text the 16-bit length
// cannot describe; such a text is never cut short.
void CheckFolderStrings(const FolderTable& folders) {
    // Runs before the writer exists, so a text that is too long fails the save without making a
    // file.
    for (std::size_t i = 0; i < folders.Size(); ++i) {
        const FolderEntry& entry = folders[i];
        for (const std::string* text : {&entry.display_name, &entry.container_class}) {
            // Measured in UTF-16 units after conversion, the same measure WriteSnapshotString
            // checks, so that check cannot throw halfway through a file.
            const std::size_t units = Utf8ToUtf16(*text).size();
            if (units > kSnapshotMaxStringUnits) {
                throw std::runtime_error(
                    std::string("The ") + (text == &entry.display_name ? "display name" : "container class") +
                    " of folder " + std::to_string(i) + " is too long for a snapshot file (" +
                    std::to_string(units) + " UTF-16 units, at most " +
                    std::to_string(kSnapshotMaxStringUnits) + ")");
            }
        }
    }
}

}  // namespace

// ---- Header ----

SnapshotHeaderCheck ReadSnapshotHeader(const fs::path& path) {
    // ok stays false, with error_text set, on every early return.
    SnapshotHeaderCheck result;
    std::error_code error;
    std::uint64_t size = 0;
    std::array<std::uint8_t, kSnapshotHeaderSize> bytes{};
    {
        // The source lives only inside this block, so the file is closed before the path checks
        // below.
        std::unique_ptr<FileByteSource> source = FileByteSource::Open(path, error);
        if (!source) {
            result.error_text = "Unable to open file";
            return result;
        }
        size = source->Size();
        // bytes starts zeroed, so a file shorter than the header leaves zeros in the unread tail;
        // the size test below rejects such a file.
        source->ReadZeroFilled(0, bytes);
    }

    SnapshotHeader& header = result.header;
    const std::span<const std::uint8_t> all(bytes);
    // The source path is decoded from its fixed-width UTF-16 field at its offset in the header.
    const std::string source_text = Utf16LeZToUtf8(all.subspan(kSnapshotSourcePathOffset, kPathFieldBytes));
    std::string root_text = Utf16LeZToUtf8(all.subspan(kSnapshotTempRootOffset, kPathFieldBytes));
    header.source_path = source_text;
    header.source_size = ReadLe64(bytes.data() + kSnapshotSourceSizeOffset);
    header.format_kind = static_cast<std::int32_t>(ReadLe32(bytes.data() + kSnapshotFormatKindOffset));
    header.is_4k = ReadLe32(bytes.data() + kSnapshotIs4kOffset) != 0;
    header.all_in_one_mode = ReadLe32(bytes.data() + kSnapshotAllInOneOffset) != 0;

    // The source file is looked up before the magic is compared; a missing source fails with its
    // path in the text.
    if (!fs::exists(header.source_path, error)) {
        result.error_text = "File " + source_text + " not found";
        return result;
    }
    // The magic and the size are tested before the temp root is looked at;
    // nothing named in the file is ever created.
    if (size < kSnapshotMinimumSize || std::memcmp(bytes.data(), kSnapshotMagic, sizeof kSnapshotMagic) != 0) {
        result.error_text = "invalid snapshot file";
        return result;
    }
    // An empty root means the snapshot names no temp root, and the check is skipped.
    if (!root_text.empty()) {
        // A trailing slash is added, so "/tmp/work" is tested and stored as "/tmp/work/".
        if (root_text.back() != '/') root_text.push_back('/');
        if (!fs::is_directory(root_text, error)) {
            result.error_text = "Temp path " + root_text + " not found";
            return result;
        }
    }
    // temp_root is filled in only once every check has passed.
    header.temp_root = root_text;
    result.ok = true;
    return result;
}

// Returns a zero-padded field of kPathFieldBytes bytes, or throws with `what` naming the path in
// the message.
std::vector<std::uint8_t> EncodeSnapshotPathField(const fs::path& path, std::string_view what) {
    const std::string text = path.string();
    const std::u16string units = Utf8ToUtf16(text);
    // Converting to UTF-16 and back must give the same text; a path that is not valid UTF-8 would
    // come back changed, so it is refused rather than stored altered.
    if (Utf16ToUtf8(units) != text) {
        throw std::runtime_error("The " + std::string(what) + " " + text +
                                 " cannot be stored in a snapshot file: it is not valid UTF-8");
    }
    // At least one zero unit must follow the path inside its field.
    if (units.size() >= kSnapshotPathUnits) {
        throw std::runtime_error("The " + std::string(what) + " " + text + " is too long for a snapshot file (" +
                                 std::to_string(units.size()) + " UTF-16 units, at most " +
                                 std::to_string(kSnapshotPathUnits - 1) + ")");
    }
    // The field starts zeroed: a path of 5 units fills bytes 0 to 9, and every byte after them
    // stays 0.
    std::vector<std::uint8_t> field(kPathFieldBytes, 0);
    for (std::size_t i = 0; i < units.size(); ++i) WriteLe16(field.data() + 2 * i, units[i]);
    return field;
}

// ---- Writer ----

std::unique_ptr<SnapshotWriter> SnapshotWriter::Create(const fs::path& final_path, std::string& error) {
    std::error_code ec;
    // A folder at the target path could never be replaced by the rename in Commit, so it is
    // refused before any temp file is made.
    if (fs::is_directory(final_path, ec)) {
        error = "Unable to create snapshot file " + final_path.string() + ": it is a folder";
        return nullptr;
    }
    fs::path folder = final_path.parent_path();
    // A bare file name has no parent, so the temp file goes in the current folder.
    if (folder.empty()) folder = ".";
    int fd = -1;
    int last_errno = 0;
    fs::path temp_path;
    // A fresh name each try; O_EXCL makes sure the file is a new one of ours.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        // The temp file sits in the target's folder, so the rename in Commit stays within one file
        // system.
        temp_path = folder / (".zvlsnp-" + NewGuidText() + ".tmp");
        // 0600 leaves the file readable and writable by its owner only; O_NOFOLLOW refuses a
        // symbolic link at that name.
        fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        last_errno = errno;
        // Only a name clash gets another try, at most 8 tries in all; any other error stops at
        // once.
        if (fd < 0 && last_errno != EEXIST) break;
    }
    if (fd < 0) {
        error = "Unable to create snapshot file " + final_path.string() + ": " +
                std::generic_category().message(last_errno);
        return nullptr;
    }
    // The writer now owns fd and the temp file; its destructor closes and removes them unless
    // Commit succeeds.
    return std::unique_ptr<SnapshotWriter>(new SnapshotWriter(fd, temp_path, final_path));
}

SnapshotWriter::SnapshotWriter(int fd, fs::path temp_path, fs::path final_path)
    : fd_(fd), temp_path_(std::move(temp_path)), final_path_(std::move(final_path)) {
    buffer_.reserve(kWriteBufferSize);
}

// A writer dropped without a successful Commit, for example because a Put call threw, removes its
// temp file.
SnapshotWriter::~SnapshotWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_path_.c_str());
}

// Loops until the whole buffer is written, since write may take only part of it; an EINTR retries
// the same call.
void SnapshotWriter::Flush() {
    const std::uint8_t* data = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
        const ssize_t wrote = ::write(fd_, data, left);
        if (wrote < 0 && errno == EINTR) continue;
        // A return of 0 is an error too, since it would otherwise loop forever.
        if (wrote <= 0) ThrowErrno(errno, "write " + temp_path_.string());
        data += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
    buffer_.clear();
}

// Copies into the buffer in chunks. For example, 70000 bytes into an empty buffer take 65536,
// flush, and leave 4464 buffered.
void SnapshotWriter::PutBytes(std::span<const std::uint8_t> bytes) {
    // Commit sets fd_ to -1, so this refuses any write after it.
    if (fd_ < 0) throw std::logic_error("snapshot writer used after commit");
    while (!bytes.empty()) {
        const std::size_t room = kWriteBufferSize - buffer_.size();
        const std::size_t take = std::min(room, bytes.size());
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        // Flushes only when the buffer is full; the last partial buffer waits for Commit.
        if (buffer_.size() == kWriteBufferSize) Flush();
    }
}

void SnapshotWriter::PutU16(std::uint16_t value) {
    std::array<std::uint8_t, 2> bytes{};
    // All numbers in the file are little-endian.
    WriteLe16(bytes.data(), value);
    PutBytes(bytes);
}

void SnapshotWriter::PutU64(std::uint64_t value) {
    std::array<std::uint8_t, 8> bytes{};
    WriteLe64(bytes.data(), value);
    PutBytes(bytes);
}

// The order is flush, fsync, close, rename: the target name appears only once its bytes are on
// disk.
void SnapshotWriter::Commit() {
    Flush();
    if (::fsync(fd_) != 0) ThrowErrno(errno, "sync " + temp_path_.string());
    const int fd = fd_;
    // fd_ is cleared before close, so the destructor never closes the descriptor a second time,
    // even when close fails.
    fd_ = -1;
    if (::close(fd) != 0) ThrowErrno(errno, "close " + temp_path_.string());
    // If the rename fails, committed_ stays false and the destructor removes the temp file.
    if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
        ThrowErrno(errno, "rename to " + final_path_.string());
    }
    // Set only after the rename; from here on, the destructor leaves the file in place.
    committed_ = true;
    // Make the new name durable too; a failure here loses nothing written.
    fs::path folder = final_path_.parent_path();
    if (folder.empty()) folder = ".";
    // Failure to open or sync the folder is ignored, because the data is already in place.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// ---- Reader ----

SnapshotReader::SnapshotReader(ByteSource& source) : source_(source), size_(source.Size()) {
    // The window is sized once; size_ was taken when the reader was built, so data the file gains
    // later is never read.
    buffer_.resize(kReadBufferSize);
}

// Seeking to exactly the end is allowed; nothing past it is.
bool SnapshotReader::Seek(std::uint64_t offset) {
    if (offset > size_) return false;
    position_ = offset;
    return true;
}

// Skipping exactly the remaining bytes is allowed and leaves the reader at the end.
bool SnapshotReader::Skip(std::uint64_t count) {
    if (count > Remaining()) return false;
    position_ += count;
    return true;
}

// Either fills all of out and moves on by out.size(), or returns false with the position
// unchanged.
bool SnapshotReader::GetBytes(std::span<std::uint8_t> out) {
    if (out.size() > Remaining()) return false;
    const std::uint64_t start = position_;
    std::size_t done = 0;
    while (done < out.size()) {
        // True when the position lies inside the bytes last read into the window.
        const bool buffered = position_ >= buffer_start_ && position_ - buffer_start_ < buffer_length_;
        if (!buffered) {
            // The refill reads at most one window, and never past the size taken at construction.
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), Remaining()));
            buffer_start_ = position_;
            buffer_length_ = source_.ReadAt(position_, std::span(buffer_.data(), want));
            if (buffer_length_ == 0) {
                // The file shrank or cannot be read: consume nothing.
                position_ = start;
                return false;
            }
        }
        // For example, with a window starting at 0, a 40-byte read at 65520 takes 16 bytes here,
        // refills at 65536, then takes the other 24.
        const std::size_t at = static_cast<std::size_t>(position_ - buffer_start_);
        const std::size_t take = std::min(buffer_length_ - at, out.size() - done);
        std::memcpy(out.data() + done, buffer_.data() + at, take);
        done += take;
        position_ += take;
    }
    return true;
}

bool SnapshotReader::GetU16(std::uint16_t& value) {
    std::array<std::uint8_t, 2> bytes{};
    if (!GetBytes(bytes)) return false;
    value = ReadLe16(bytes.data());
    return true;
}

bool SnapshotReader::GetU64(std::uint64_t& value) {
    std::array<std::uint8_t, 8> bytes{};
    if (!GetBytes(bytes)) return false;
    value = ReadLe64(bytes.data());
    return true;
}

// The raw bits become a signed value, so a count with the top bit set reads as negative, and
// RecordCount then treats it as no records.
bool SnapshotReader::GetI64(std::int64_t& value) {
    std::uint64_t raw = 0;
    if (!GetU64(raw)) return false;
    value = static_cast<std::int64_t>(raw);
    return true;
}

// ---- Strings ----

void WriteSnapshotString(SnapshotWriter& out, std::string_view text) {
    // The prefix counts bytes, not units: "Inbox" is 5 units and is written with a prefix of 10.
    const std::u16string units = Utf8ToUtf16(text);
    // The prefix is 16 bits wide, so a longer text is refused rather than cut short.
    if (units.size() > kSnapshotMaxStringUnits) {
        throw std::runtime_error("a folder text of " + std::to_string(units.size()) +
                                 " UTF-16 units is too long for a snapshot file");
    }
    out.PutU16(static_cast<std::uint16_t>(units.size() * 2));
    std::vector<std::uint8_t> bytes(units.size() * 2);
    for (std::size_t i = 0; i < units.size(); ++i) WriteLe16(bytes.data() + 2 * i, units[i]);
    out.PutBytes(bytes);
}

// Decodes the form WriteSnapshotString writes: a 16-bit byte length, then UTF-16LE units.
bool ReadSnapshotString(SnapshotReader& in, std::string& text) {
    std::uint16_t length = 0;
    if (!in.GetU16(length)) return false;
    // An odd last byte pairs with a zero byte, as in a zeroed buffer.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length) + (length & 1u), 0);
    // Only length bytes are read, so the padding byte is never taken from the file.
    if (!in.GetBytes(std::span(bytes.data(), length))) return false;
    text = Utf16LeZToUtf8(bytes);
    return true;
}

// ---- Scanner parts ----

void WriteScannerSnapshot(CDeletedItemScanner& scanner, SnapshotWriter& out) {
    CFoundBlockLists& blocks = scanner.found_blocks;
    // Only as many blocks as every list can supply are counted, so the count matches the records
    // written.
    const std::uint64_t count =
        std::min({blocks.GetCount(), blocks.id.GetCount(), blocks.offset.GetCount(), blocks.size.GetCount()});
    out.PutI64(static_cast<std::int64_t>(count));
    blocks.BeginRead();
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t bid = 0, offset = 0;
        std::uint16_t size = 0;
        if (!blocks.GetNext(bid, offset, size)) {
            throw std::runtime_error("the list " + blocks.id.Name() + " ended before its count");
        }
        out.PutU64(bid);
        out.PutU64(offset);
        // The 16-bit size is widened to 8 bytes; ReadScannerSnapshot keeps only its low 16 bits.
        out.PutU64(size);
    }
    // Folders before messages, the order ReadScannerSnapshot and kFixedParts expect.
    PutFoundNodes(scanner.folders, out);
    PutFoundNodes(scanner.messages, out);
}

bool ReadScannerSnapshot(CDeletedItemScanner& scanner, SnapshotReader& in, std::string& error) {
    // Storing into the lists can throw; the throw becomes the error text instead of leaving the
    // load.
    try {
        std::int64_t count = 0;
        if (!in.GetI64(count)) {
            error = "cannot read the snapshot file";
            return false;
        }
        std::array<std::uint8_t, kSnapshotBlockRecordSize> record{};
        for (std::uint64_t i = 0; i < RecordCount(count); ++i) {
            if (!in.GetBytes(record)) {
                error = "cannot read the snapshot file";
                return false;
            }
            // Only the low 16 bits of the size field are a block size.
            const auto size = static_cast<std::uint16_t>(ReadLe64(record.data() + 16));
            // Append returns false once the lists can hold no more, and the load stops with that
            // error.
            if (!scanner.found_blocks.Append(ReadLe64(record.data()), ReadLe64(record.data() + 8), size)) {
                error = "the found block lists are full";
                return false;
            }
        }
        // Called once after every block is appended and before the node lists are read.
        scanner.found_blocks.PackIndex();
        // Messages keep their kFoundMessageFlagBits beside kFoundNodeFlag; folders keep only
        // kFoundNodeFlag.
        return GetFoundNodes(scanner.folders, in, error, 0) &&
               GetFoundNodes(scanner.messages, in, error, kFoundMessageFlagBits);
    } catch (const std::exception& failure) {
        error = "cannot store the found lists: " + JobFailureReason(failure);
        return false;
    }
}

// ---- Contents tables ----

void WriteContentsTablesSnapshot(const CDeletedItemScanner& scanner, SnapshotWriter& out) {
    // With no tables, the tag is not written either, and ReadContentsTablesSnapshot reads none.
    if (scanner.contents_tables.empty()) return;
    // In NID order, so that one scan always gives the same file.
    std::vector<std::uint64_t> nids;
    nids.reserve(scanner.contents_tables.size());
    for (const auto& [nid, node] : scanner.contents_tables) nids.push_back(nid);
    std::sort(nids.begin(), nids.end());
    // The tag lets a reader tell this optional part apart from what follows it.
    out.PutBytes(std::span(reinterpret_cast<const std::uint8_t*>(kSnapshotContentsTablesTag),
                           sizeof kSnapshotContentsTablesTag));
    out.PutI64(static_cast<std::int64_t>(nids.size()));
    for (std::uint64_t nid : nids) {
        // Each NID came from the map itself, so at() always finds it.
        const CDeletedItemScanner::FoundTableNode& node = scanner.contents_tables.at(nid);
        out.PutU64(nid);
        out.PutU64(node.bid_data);
        out.PutU64(node.bid_sub);
    }
}

// The tag of the tagged part that follows, without moving on; false at the
// end of the file or when the tag is not this one.
bool NextPartIs(SnapshotReader& in, const char* tag) {
    // NextPartIs compares the first 4 bytes of the tag.
    std::array<std::uint8_t, 4> next{};
    const std::uint64_t at = in.Position();
    const bool same = in.GetBytes(next) && std::memcmp(next.data(), tag, next.size()) == 0;
    // Goes back to where it started, whether or not a tag was read.
    in.Seek(at);
    return same;
}

bool ReadContentsTablesSnapshot(CDeletedItemScanner& scanner, SnapshotReader& in, std::string& error) {
    // The scan kept none, or an older file.
    if (!NextPartIs(in, kSnapshotContentsTablesTag)) return true;
    std::array<std::uint8_t, sizeof kSnapshotContentsTablesTag> tag{};
    std::int64_t count = 0;
    // The tag is consumed here; NextPartIs had only looked at it.
    if (!in.GetBytes(tag) || !in.GetI64(count)) {
        error = "cannot read the snapshot file";
        return false;
    }
    std::array<std::uint8_t, kSnapshotContentsTableRecordSize> record{};
    for (std::uint64_t i = 0; i < RecordCount(count); ++i) {
        if (!in.GetBytes(record)) {
            error = "cannot read the snapshot file";
            return false;
        }
        // The record holds no parent, so the parent NID is 0.
        const NbtEntry node{ReadLe64(record.data()), ReadLe64(record.data() + 8), ReadLe64(record.data() + 16), 0};
        // What the scan itself keeps, and nothing else.
        if (NidType(static_cast<std::uint32_t>(node.nid)) != kNidTypeContentsTable || node.bid_data == 0) continue;
        // Only nodes that pass the test above are handed to the scanner.
        scanner.NoteContentsTable(node);
    }
    return true;
}

// ---- Table-context blocks ----

void WriteTableBlocksSnapshot(CDeletedItemScanner& scanner, SnapshotWriter& out) {
    CSpillList& blocks = scanner.table_context_blocks;
    // An empty list writes nothing, not even the tag.
    if (blocks.GetCount() == 0) return;
    out.PutBytes(std::span(reinterpret_cast<const std::uint8_t*>(kSnapshotTableBlocksTag),
                           sizeof kSnapshotTableBlocksTag));
    out.PutI64(static_cast<std::int64_t>(blocks.GetCount()));
    blocks.BeginRead();
    // Writes BIDs until GetNext returns false; the count above came from GetCount.
    for (std::uint64_t bid = 0; blocks.GetNext(&bid);) out.PutU64(bid);
}

bool ReadTableBlocksSnapshot(CDeletedItemScanner& scanner, SnapshotReader& in, std::string& error) {
    if (!NextPartIs(in, kSnapshotTableBlocksTag)) return true;  // none noted, or an older file
    std::array<std::uint8_t, sizeof kSnapshotTableBlocksTag> tag{};
    std::int64_t count = 0;
    if (!in.GetBytes(tag) || !in.GetI64(count)) {
        error = "cannot read the snapshot file";
        return false;
    }
    // AppendU64 can throw while storing; that becomes the error text.
    try {
        for (std::uint64_t i = 0; i < RecordCount(count); ++i) {
            std::uint64_t bid = 0;
            if (!in.GetU64(bid)) {
                error = "cannot read the snapshot file";
                return false;
            }
            // What the scan itself notes: data blocks only.
            if ((bid & 2) == 0) scanner.table_context_blocks.AppendU64(bid);
        }
    } catch (const std::exception& failure) {
        error = "cannot store the found lists: " + JobFailureReason(failure);
        return false;
    }
    return true;
}

// ---- Body check ----

// Skips a count and the records it counts; false, with error set, when the
// count is missing or counts more records than the bytes left hold.
bool SkipCountedRecords(SnapshotReader& in, const char* name, std::uint64_t record_size, std::string& error) {
    // Reads only the count, then moves past the records without decoding them.
    std::int64_t count = 0;
    if (!in.GetI64(count)) {
        error = Damaged(std::string("it ends before the ") + name + " count");
        return false;
    }
    const std::uint64_t records = RecordCount(count);
    // Dividing the bytes left, rather than multiplying the count, cannot overflow: with 100 bytes
    // left and 32-byte records, at most 3 records pass, while a huge count fails here.
    if (records > in.Remaining() / record_size) {
        error = Damaged(std::string("the ") + name + " count " + std::to_string(records) + " needs more than the " +
                        std::to_string(in.Remaining()) + " bytes left");
        return false;
    }
    // The test above ensures this skip stays within the file.
    in.Skip(records * record_size);
    return true;
}

// Walks from the end of the header to the end of the file and checks only that each count and
// length fits in the bytes left; no data is stored.
bool CheckSnapshotBody(SnapshotReader& in, std::string& error) {
    // A file shorter than the header cannot seek there.
    if (!in.Seek(kSnapshotHeaderSize)) {
        error = Damaged("it ends inside the header");
        return false;
    }
    // Step-1 nodes, found blocks, found folders and found messages, in file order.
    for (const FixedPart& part : kFixedParts) {
        if (!SkipCountedRecords(in, part.name, part.record_size, error)) return false;
    }

    std::int64_t count = 0;
    if (!in.GetI64(count)) {
        error = Damaged("it ends before the folder count");
        return false;
    }
    const std::uint64_t folders = RecordCount(count);
    // Each folder needs at least the minimum record size, so a count too large for the bytes left
    // fails before any loop runs.
    if (folders > in.Remaining() / kSnapshotMinimumFolderRecordSize) {
        error = Damaged("the folder count " + std::to_string(folders) + " needs more than the " +
                        std::to_string(in.Remaining()) + " bytes left");
        return false;
    }
    for (std::uint64_t i = 0; i < folders; ++i) {
        // Each folder starts with its two length-prefixed texts: the display name, then the
        // container class.
        for (int text = 0; text < 2; ++text) {
            std::uint16_t length = 0;
            if (!in.GetU16(length) || !in.Skip(length)) {
                error = Damaged("folder " + std::to_string(i) + " runs past the end of the file");
                return false;
            }
        }
        // The nid, the parent nid and the item count, 8 bytes each.
        if (!in.Skip(3 * 8)) {
            error = Damaged("folder " + std::to_string(i) + " runs past the end of the file");
            return false;
        }
    }
    // The tagged parts, each at most once and in this order; the last ends
    // exactly at the end of the file.
    struct TaggedPart {
        // Compared on its first 4 bytes by NextPartIs, and skipped as 4 bytes below.
        const char* tag;  // 4 bytes
        std::uint64_t record_size;
        const char* name;
        const char* after;  // what the bytes past it follow
    };
    static constexpr TaggedPart kTaggedParts[] = {
        {kSnapshotContentsTablesTag, kSnapshotContentsTableRecordSize, "contents table", "the contents tables"},
        {kSnapshotTableBlocksTag, kSnapshotTableBlockRecordSize, "table block", "the table blocks"},
    };
    const char* after = "the folder table";
    for (const TaggedPart& part : kTaggedParts) {
        // A file may end right after the folder table or after the first tagged part.
        if (in.Remaining() == 0) return true;
        // A missing part is passed over; an unknown tag is neither part, so it is reported below
        // as trailing bytes.
        if (!NextPartIs(in, part.tag)) continue;
        in.Skip(4);
        if (!SkipCountedRecords(in, part.name, part.record_size, error)) return false;
        after = part.after;
    }
    const std::uint64_t left = in.Remaining();
    if (left == 0) return true;
    // For example, 3 bytes left after the folder table give "3 bytes follow the folder table".
    error = Damaged(std::to_string(left) + (left == 1 ? " byte follows " : " bytes follow ") + after);
    return false;
}

// ---- Session ----

void CPstRecovery::WriteSnapshotFolders(SnapshotWriter& out) const {
    // Each folder record is two strings, then three 8-byte fields, the layout CheckSnapshotBody
    // walks.
    out.PutI64(static_cast<std::int64_t>(folders.Size()));
    for (const FolderEntry& entry : folders.Entries()) {
        WriteSnapshotString(out, entry.display_name);
        WriteSnapshotString(out, entry.container_class);
        out.PutU64(entry.nid);
        out.PutU64(entry.parent_nid);
        out.PutU64(static_cast<std::uint32_t>(entry.item_count));
    }
}

// Appends to folders; existing entries are kept.
bool CPstRecovery::ReadSnapshotFolders(SnapshotReader& in, std::string& error) {
    std::int64_t count = 0;
    if (!in.GetI64(count)) {
        error = "cannot read the snapshot file";
        return false;
    }
    for (std::uint64_t i = 0; i < RecordCount(count); ++i) {
        FolderEntry entry;
        std::uint64_t item_count = 0;
        if (!ReadSnapshotString(in, entry.display_name) || !ReadSnapshotString(in, entry.container_class) ||
            !in.GetU64(entry.nid) || !in.GetU64(entry.parent_nid) || !in.GetU64(item_count)) {
            error = "cannot read the snapshot file";
            return false;
        }
        // Keeps only the low 32 bits and reads them as signed, undoing the write.
        entry.item_count = static_cast<std::int32_t>(static_cast<std::uint32_t>(item_count));
        entry.tree_item = kNoTreeItem;  // not shown until the tree is built
        // Each folder is appended in file order, so the parent links point at NIDs, not at
        // positions.
        folders.Append(std::move(entry));
    }
    return true;
}

bool CPstRecovery::SaveSnapshot(const fs::path& path) {
    // Declared outside the try, so after a throw the writer is destroyed on return and its temp
    // file is removed.
    std::unique_ptr<SnapshotWriter> out;
    try {
        // Everything that can refuse the save is tested before a file exists.
        const std::vector<std::uint8_t> source_field = EncodeSnapshotPathField(source_path, "source path");
        const std::vector<std::uint8_t> root_field = EncodeSnapshotPathField(temp_root, "temp root");
        CheckFolderStrings(folders);

        std::string error;
        out = SnapshotWriter::Create(path, error);
        if (!out) {
            SetErrorText(error);
            return false;
        }
        // Header: magic, source path field, temp root field, source size, format kind, 4K flag,
        // all-in-one flag.
        out->PutBytes(std::span(reinterpret_cast<const std::uint8_t*>(kSnapshotMagic), sizeof kSnapshotMagic));
        out->PutBytes(source_field);
        out->PutBytes(root_field);
        out->PutU64(reader.source_file.Size());
        out->PutI64(reader.format_kind);
        out->PutU64(reader.is_4k ? 1 : 0);
        out->PutU64(all_in_one_mode ? 1 : 0);

        // Each step-1 node is four 8-byte fields: nid, data BID, sub BID, parent nid.
        out->PutI64(static_cast<std::int64_t>(step1_nodes.size()));
        for (const NbtEntry& node : step1_nodes) {
            out->PutU64(node.nid);
            out->PutU64(node.bid_data);
            out->PutU64(node.bid_sub);
            out->PutU64(node.parent_nid);
        }
        // This order matches kFixedParts, the folder loop and kTaggedParts in CheckSnapshotBody,
        // and the reads in LoadSnapshot.
        WriteScannerSnapshot(scanner, *out);
        WriteSnapshotFolders(*out);
        WriteContentsTablesSnapshot(scanner, *out);
        WriteTableBlocksSnapshot(scanner, *out);
        // Only here does the file appear under its final name.
        out->Commit();
    } catch (const std::system_error& e) {
        // Writer I/O errors get the target path added to their text.
        SetErrorText("Unable to write snapshot file " + path.string() + ": " + e.what());
        return false;
    } catch (const std::exception& failure) {
        SetErrorText(JobFailureReason(failure));
        return false;
    }
    return true;
}

bool CPstRecovery::LoadSnapshot(const fs::path& path) {
    std::error_code open_error;
    std::unique_ptr<FileByteSource> source = FileByteSource::Open(path, open_error);
    if (!source) {
        SetErrorText("Unable to open file");
        return false;
    }
    // The reader borrows source, which outlives it within this function.
    SnapshotReader in(*source);
    std::array<std::uint8_t, sizeof kSnapshotMagic> magic{};
    // Refuses a file below the minimum size or with a different magic before the body is walked.
    if (in.Size() < kSnapshotMinimumSize || !in.GetBytes(magic) ||
        std::memcmp(magic.data(), kSnapshotMagic, magic.size()) != 0) {
        SetErrorText("invalid snapshot file");
        return false;
    }
    // The whole body is checked first, so a damaged snapshot stores nothing.
    std::string error;
    if (!CheckSnapshotBody(in, error)) {
        SetErrorText(error);
        return false;
    }

    // The session's work folder is a fresh private folder of its own. A temp
    // root (taken from the snapshot's header) is used only while it exists;
    // otherwise the work folder goes to the system temporary folder, so no
    // folder named in the file is ever created.
    std::error_code root_error;
    // A temp root that is no longer a folder is cleared, so GetWorkFolder uses the system
    // temporary folder instead.
    if (!temp_root.empty() && !fs::is_directory(temp_root, root_error)) temp_root.clear();
    // The work folder is set up before any part is stored.
    GetWorkFolder();

    // CheckSnapshotBody left the reader at the end, so reading starts again just past the header.
    in.Seek(kSnapshotHeaderSize);
    std::int64_t node_count = 0;
    if (!in.GetI64(node_count)) {
        SetErrorText("cannot read the snapshot file");
        return false;
    }
    std::array<std::uint8_t, kSnapshotNodeRecordSize> record{};
    // The body check already showed these records fit in the file.
    for (std::uint64_t i = 0; i < RecordCount(node_count); ++i) {
        if (!in.GetBytes(record)) {
            SetErrorText("cannot read the snapshot file");
            return false;
        }
        step1_nodes.push_back(NbtEntry{ReadLe64(record.data()), ReadLe64(record.data() + 8),
                                       ReadLe64(record.data() + 16), ReadLe64(record.data() + 24)});
    }
    // Parts are read in the order SaveSnapshot wrote them; the first failure supplies the
    // session's error text.
    if (!ReadScannerSnapshot(scanner, in, error) || !ReadSnapshotFolders(in, error) ||
        !ReadContentsTablesSnapshot(scanner, in, error) || !ReadTableBlocksSnapshot(scanner, in, error)) {
        SetErrorText(error);
        return false;
    }
    return true;
}

}  // namespace pst
