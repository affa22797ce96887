// The Outlook Express 5/6 DBX file layout: the file header, the tree of index
// nodes, indexed-info records (message info and folder info) and the chain of
// message blocks, as the published descriptions of the format give them.
//
// Every object in the body of a file starts with its own file offset (the
// "object marker"). All numbers are little-endian; offsets are 32-bit, so a
// file stays below 2 GiB as Outlook Express's own files do.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pst::dbx {

// ---- file header ---------------------------------------------------------
inline constexpr std::size_t kHeaderSize = 0x24BC;
inline constexpr std::uint32_t kSignature = 0xFE12ADCF;
inline constexpr std::uint32_t kMessageFileClass = 0x6F74FDC5;  // CLSID_MessageDatabase
inline constexpr std::uint32_t kFolderFileClass = 0x6F74FDC6;   // CLSID_FolderDatabase
// The rest of the class id and two version words, the same in every file.
inline constexpr std::array<std::uint8_t, 20> kClassTail = {0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00,
                                                            0xC0, 0x4F, 0xA3, 0x09, 0xD4, 0x05, 0x00,
                                                            0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
inline constexpr std::size_t kOffFileInfoLength = 0x1C;
inline constexpr std::size_t kOffLastIndex = 0x5C;    // highest message or folder index given
inline constexpr std::size_t kOffOne = 0x64;          // always 1
inline constexpr std::size_t kOffUsedSize = 0x7C;     // length of the used part of the file
inline constexpr std::size_t kOffTreeCount = 0xC4;    // values in the first tree
inline constexpr std::size_t kOffTreeRoot = 0xE4;     // root node of the first tree

// The file info after the header: a message file names its folder in it.
inline constexpr std::size_t kMessageFileInfoSize = 0x618;
inline constexpr std::size_t kFolderFileInfoSize = 0x108;
inline constexpr std::size_t kFileInfoSourceType = 0x04;   // 3: a local folder
inline constexpr std::size_t kFileInfoFolderName = 0x105;  // NUL-terminated, up to 0x10B bytes
inline constexpr std::size_t kFileInfoFolderNameMax = 0x210 - 0x105 - 1;

// ---- tree of index nodes --------------------------------------------------
inline constexpr std::size_t kTreeNodeSize = 0x27C;
inline constexpr std::size_t kTreeNodeHeaderSize = 0x18;
inline constexpr std::size_t kTreeNodeEntries = 0x33;  // 51 entries of 12 bytes
inline constexpr int kMaxTreeDepth = 32;

struct TreeEntry {
    std::uint32_t value = 0;        // the offset of an indexed-info object
    std::uint32_t child = 0;        // a node holding values after this one
    std::uint32_t child_count = 0;  // how many values that child's tree holds
};

struct TreeNode {
    std::uint32_t marker = 0;
    std::uint32_t child = 0;        // a node holding values before the first entry
    std::uint32_t parent = 0;
    std::uint8_t node_id = 0;
    std::uint32_t child_count = 0;
    std::vector<TreeEntry> entries;  // at most kTreeNodeEntries
};

std::array<std::uint8_t, kTreeNodeSize> EncodeTreeNode(const TreeNode& node);
// Nothing when the bytes are too short, the entry count is above 51 or the
// marker differs from the offset the node was read at.
std::optional<TreeNode> ParseTreeNode(std::span<const std::uint8_t> bytes, std::uint32_t offset);

// ---- indexed info (message info, folder info) -----------------------------
inline constexpr std::size_t kIndexedInfoHeaderSize = 0x0C;
inline constexpr std::uint32_t kDirectValueLimit = 0x1000000;  // values below fit in 3 bytes

// Message info indexes.
inline constexpr std::uint8_t kMsgIndex = 0x00;
inline constexpr std::uint8_t kMsgFlags = 0x01;
inline constexpr std::uint8_t kMsgSentTime = 0x02;
inline constexpr std::uint8_t kMsgBody = 0x04;  // offset of the first message block
inline constexpr std::uint8_t kMsgSavedTime = 0x06;
inline constexpr std::uint8_t kMsgMessageId = 0x07;
inline constexpr std::uint8_t kMsgSubject = 0x08;
inline constexpr std::uint8_t kMsgSenderNameAddress = 0x09;
inline constexpr std::uint8_t kMsgSenderName = 0x0D;
inline constexpr std::uint8_t kMsgSenderAddress = 0x0E;
inline constexpr std::uint8_t kMsgPriority = 0x10;
inline constexpr std::uint8_t kMsgLength = 0x11;
inline constexpr std::uint8_t kMsgReceivedTime = 0x12;
inline constexpr std::uint8_t kMsgReceiverName = 0x13;
inline constexpr std::uint8_t kMsgReceiverAddress = 0x14;
inline constexpr std::uint32_t kMsgFlagDownloaded = 0x01;
inline constexpr std::uint32_t kMsgFlagRead = 0x80;

// Folder info indexes.
inline constexpr std::uint8_t kFolderId = 0x00;
inline constexpr std::uint8_t kFolderParent = 0x01;
inline constexpr std::uint8_t kFolderName = 0x02;
inline constexpr std::uint8_t kFolderFileName = 0x03;
inline constexpr std::uint8_t kFolderFlags = 0x06;
inline constexpr std::uint8_t kFolderMessageCount = 0x07;
inline constexpr std::uint8_t kFolderUnreadCount = 0x08;
inline constexpr std::uint8_t kFolderSpecialType = 0x09;  // 0: not a special folder
inline constexpr std::uint8_t kFolderSourceType = 0x0A;   // 3: a local folder
inline constexpr std::uint32_t kNoParent = 0xFFFFFFFF;

// A record of numbered values: small integers are stored in the index field
// itself, everything else in the data field that follows it.
class IndexedInfo {
public:
    void SetInt(std::uint8_t index, std::uint32_t value);
    void SetString(std::uint8_t index, std::string_view bytes);  // stored NUL-terminated
    void SetBytes(std::uint8_t index, std::span<const std::uint8_t> bytes);
    void SetFileTime(std::uint8_t index, std::uint64_t filetime);

    std::optional<std::uint32_t> Int(std::uint8_t index) const;
    // The stored bytes up to the first NUL.
    std::optional<std::string> String(std::uint8_t index) const;
    bool Has(std::uint8_t index) const { return Find(index) != nullptr; }

    std::uint8_t Changes() const { return changes_; }
    void SetChanges(std::uint8_t changes) { changes_ = changes; }

    // The object's bytes for the given offset (its marker), padded to 4.
    std::vector<std::uint8_t> Encode(std::uint32_t offset) const;
    // The byte position, inside Encode's result, of a direct value's 3 bytes.
    std::optional<std::size_t> DirectValuePosition(std::uint8_t index) const;

    // Reads an object from bytes starting at its marker; nothing when the
    // marker differs from offset or a length or index is out of range.
    static std::optional<IndexedInfo> Parse(std::span<const std::uint8_t> bytes, std::uint32_t offset);
    // The whole object's length as its header states it (header included),
    // or nothing when the header is not readable.
    static std::optional<std::uint32_t> StatedLength(std::span<const std::uint8_t> header);

private:
    // A value stored in the index field, or a run of data_.
    struct Value {
        std::uint8_t index = 0;
        bool direct = false;
        std::uint32_t number = 0;
        std::uint32_t at = 0;  // in data_
        std::uint32_t size = 0;
    };
    const Value* Find(std::uint8_t index) const;
    // The value of an index, made when missing (values_ stays in index order).
    Value& Slot(std::uint8_t index);
    void PutData(std::uint8_t index, const std::uint8_t* bytes, std::size_t size);
    std::span<const std::uint8_t> DataOf(const Value& v) const {
        return std::span(data_).subspan(v.at, v.size);
    }

    // A record holds a handful of values: a sorted vector and one buffer for
    // their bytes keep building and encoding one down to a few allocations.
    std::vector<Value> values_;
    std::vector<std::uint8_t> data_;
    std::uint8_t changes_ = 0;
};

// ---- message blocks -------------------------------------------------------
inline constexpr std::size_t kMessageBlockSize = 0x210;
inline constexpr std::size_t kMessageBlockHeaderSize = 0x10;
inline constexpr std::size_t kMessageBlockData = 0x200;

// Largest offset a file may reach: Outlook Express keeps its files below 2 GiB.
inline constexpr std::uint64_t kMaxFileSize = 0x7FFFFFFF;

std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t at);
void PutU32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value);

}  // namespace pst::dbx
