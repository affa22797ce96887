// What passes between the program and its engine process (tools/pst_engine):
// frames over an inherited Unix socket pair, each
//
//   u32 code, u32 length, length bytes           (little-endian)
//
// carrying the fixed records below byte for byte. Text fields hold UTF-16LE
// ended by a zero unit inside the field; the units after it mean nothing.
// A field is decoded within its own bounds even when it holds no zero unit.
//
// Commands (program -> engine), each answered by one result frame after any
// replies it caused:
//   1124 EngineOpenRecord, 3042 bytes
//        0 output folder (260 units), 520 PST file name (260 units),
//        1040 and 2040 two texts of 500 units sent empty, 3040 flag byte 0,
//        3041 padding
//   1125 EngineFolderRecord, 10004 bytes
//        0 folder path (5000 units, levels joined by '\'), 10000 kind (i32)
//   1126 EngineItemRecord, 1204 bytes
//        0 work folder (300 units), 600 target (300 units), 1200 type (i32)
//   16   close: no record; the engine answers and ends
// Replies (engine -> program):
//   3    EngineStoreSizeReply, 8 bytes: size of the PST being written (low, high u32)
//   4    EngineStoreNameReply, 1204 bytes: PST file name (300 units), store name (300 units),
//        sent as soon as the name is claimed (an empty file created
//        exclusively), before anything is written to the file and before
//        its first commit's reply 6
//   5    EngineFailureReply, 2000 bytes: why the command being handled failed
//        (1000 units: what failed, the path, the system's words), sent
//        before the result of that command
//   6    EngineStoreCommitReply, 620 bytes: what the PST file holds as of its
//        last commit, sent after each commit and when a write failed:
//        0 items committed (u64, counted from the file's open), 8 file size
//        (u64), 16 state (i32, EngineCommitState), 20 reason (300 units)
//   1    result of a command, 8 bytes: the command's code (u32), result (i32, 0 = failed)
// A program that does not know reply 6 passes it over.
//
// Commands are answered in the order they were sent. The program may send
// several 1126 commands before it awaits their results (up to four, each
// naming a work folder of its own, whose files it writes again only once
// that command's result came); the engine may write the items of several of
// them at once, but gives each target file its name, and sends each result,
// in command order, and handles any other command only after the items sent
// before it were answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pst {

inline constexpr std::uint32_t kEngineCmdOpenStore = 1124;
inline constexpr std::uint32_t kEngineCmdSelectFolder = 1125;
inline constexpr std::uint32_t kEngineCmdPutItem = 1126;
inline constexpr std::uint32_t kEngineCmdClose = 16;  // the window message WM_CLOSE
inline constexpr std::uint32_t kEngineReplyResult = 1;
inline constexpr std::uint32_t kEngineReplyStoreSize = 3;
inline constexpr std::uint32_t kEngineReplyStoreName = 4;
inline constexpr std::uint32_t kEngineReplyFailure = 5;
inline constexpr std::uint32_t kEngineReplyStoreCommit = 6;

inline constexpr std::size_t kEngineOpenRecordSize = 3042;
inline constexpr std::size_t kEngineFolderRecordSize = 10004;
inline constexpr std::size_t kEngineItemRecordSize = 1204;
inline constexpr std::size_t kEngineStoreSizeReplySize = 8;
inline constexpr std::size_t kEngineStoreNameReplySize = 1204;
inline constexpr std::size_t kEngineResultReplySize = 8;
inline constexpr std::size_t kEngineFailureReplySize = 2000;
inline constexpr std::size_t kEngineStoreCommitReplySize = 620;

inline constexpr std::size_t kEngineFrameHeaderSize = 8;
// No record is longer; a frame that says more is malformed and its bytes are
// passed over unread.
inline constexpr std::uint32_t kEngineMaxFramePayload = 16384;

// Item types of command 1126 (all below 1024; the save pipeline's per-item
// formats use the same numbers).
namespace engine_item_type {
inline constexpr std::int32_t kText = 0;
inline constexpr std::int32_t kRtf = 1;
inline constexpr std::int32_t kMsgOrStore = 3;  // empty target: into the open PST
inline constexpr std::int32_t kDoc = 4;
inline constexpr std::int32_t kHtml = 5;
inline constexpr std::int32_t kUnicodeMsg = 9;
inline constexpr std::int32_t kMhtml = 10;
inline constexpr std::int32_t kEml = 1024;
}  // namespace engine_item_type

// An item whose message file is at least this long is a large one: the
// engine reads and writes it on a thread of the large items, and the client
// keeps a few of them posted beside the small ones it keeps in flight.
inline constexpr std::size_t kLargeItemFileBytes = 256u << 10;

// Text is UTF-8 in these structures.
struct EngineOpenRecord {
    std::string output_folder;
    std::string pst_file_name;
    std::string text1{};
    std::string text2{};
    std::uint8_t flag = 0;
};

struct EngineFolderRecord {
    std::string folder_path;
    std::int32_t folder_kind = 0;
};

// One level of a folder record's path: the folder's name as the source
// holds it (any text) and which of the folders of that name below one
// parent it is (1 for the first).
struct EngineFolderLevel {
    std::string name;
    std::uint32_t occurrence = 1;
    bool operator==(const EngineFolderLevel&) const = default;
};

// The folder path of a folder record: each level's name with '%' written
// "%25", '\' "%5C" and a zero character "%00", then "%#n" when it is the
// n-th folder of its name (n >= 2) or has no name, then '\'. Any name and
// any number of folders of one name go through unchanged.
std::string EncodeEngineFolderPath(const std::vector<EngineFolderLevel>& levels);
// The levels of such a path; empty levels are passed over, and a '%' that
// begins none of those forms is itself.
std::vector<EngineFolderLevel> DecodeEngineFolderPath(std::string_view path);

struct EngineItemRecord {
    std::string work_folder;
    std::string target;
    std::int32_t type = 0;
};

struct EngineStoreNameReply {
    std::string pst_file_name;
    std::string store_name;
};

// The state of the PST file a commit reply tells.
enum class EngineCommitState : std::int32_t {
    kCommitted = 0,  // the file holds the items counted and takes more
    kCutBack = 1,    // a write failed: the file holds its last commit and takes no more
    kRemoved = 2,    // the file was never whole and is gone
};

struct EngineStoreCommitReply {
    std::uint64_t items = 0;
    std::uint64_t size = 0;
    EngineCommitState state = EngineCommitState::kCommitted;
    std::string reason;  // why the file took no more (cut to fit its field)
};

struct EngineResultReply {
    std::uint32_t command = 0;
    std::int32_t result = 0;
};

// Encoders: nothing when a text does not fit its field with its zero unit
// (a cut path would name another file).
std::optional<std::vector<std::uint8_t>> EncodeEngineOpenRecord(const EngineOpenRecord& record);
std::optional<std::vector<std::uint8_t>> EncodeEngineFolderRecord(const EngineFolderRecord& record);
std::optional<std::vector<std::uint8_t>> EncodeEngineItemRecord(const EngineItemRecord& record);
std::vector<std::uint8_t> EncodeEngineStoreSizeReply(std::uint64_t size);
std::optional<std::vector<std::uint8_t>> EncodeEngineStoreNameReply(const EngineStoreNameReply& reply);
std::vector<std::uint8_t> EncodeEngineResultReply(const EngineResultReply& reply);
// A reason longer than the field is cut at a whole character (it is told,
// never refused).
std::vector<std::uint8_t> EncodeEngineFailureReply(const std::string& reason);
std::vector<std::uint8_t> EncodeEngineStoreCommitReply(const EngineStoreCommitReply& reply);

// Decoders: nothing when the record does not have its exact size.
std::optional<EngineOpenRecord> DecodeEngineOpenRecord(std::span<const std::uint8_t> bytes);
std::optional<EngineFolderRecord> DecodeEngineFolderRecord(std::span<const std::uint8_t> bytes);
std::optional<EngineItemRecord> DecodeEngineItemRecord(std::span<const std::uint8_t> bytes);
std::optional<std::uint64_t> DecodeEngineStoreSizeReply(std::span<const std::uint8_t> bytes);
std::optional<EngineStoreNameReply> DecodeEngineStoreNameReply(std::span<const std::uint8_t> bytes);
std::optional<EngineResultReply> DecodeEngineResultReply(std::span<const std::uint8_t> bytes);
std::optional<std::string> DecodeEngineFailureReply(std::span<const std::uint8_t> bytes);
std::optional<EngineStoreCommitReply> DecodeEngineStoreCommitReply(std::span<const std::uint8_t> bytes);

struct EngineFrame {
    std::uint32_t code = 0;
    std::vector<std::uint8_t> payload;
    // The frame said more than kEngineMaxFramePayload bytes: its payload was
    // passed over and is empty here.
    bool oversized = false;
};

std::vector<std::uint8_t> EncodeEngineFrame(std::uint32_t code, std::span<const std::uint8_t> payload);

// Cuts a byte stream into frames as its bytes arrive in pieces of any size.
class EngineFrameReader {
public:
    void Feed(std::span<const std::uint8_t> bytes);
    // The next complete frame, or nothing until more bytes are fed.
    std::optional<EngineFrame> Next();
    // A complete frame is ready for Next.
    bool HasFrame() const { return !ready_.empty(); }
    // Bytes of an unfinished frame are held (a stream that ends here ended mid-frame).
    bool HasPartialFrame() const { return !pending_.empty() || in_frame_; }

private:
    void FinishFrame();

    std::vector<std::uint8_t> pending_;  // bytes not yet cut into frames
    std::deque<EngineFrame> ready_;
    bool in_frame_ = false;       // a header was read, its payload is still coming
    EngineFrame current_;
    std::uint32_t remaining_ = 0;  // payload bytes still to come (or to pass over)
};

}  // namespace pst
