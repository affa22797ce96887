// Attachments of a message: each attachment object is a subnode of its
// message holding a property context; its data is written to a file in the
// session's work folder or kept in memory for a message composed there, or,
// for an attached message, parsed into a property bag for the export code.
//
// Attachment names come from the file and are not trusted: the data file is
// named by a safe form of the name (a base name without separators or control
// characters, of bounded length), created exclusively, and given a distinct
// name when the first is taken; the name handed out is the file's own.
#include <algorithm>
#include <new>
#include <system_error>

#include "engine/items/attachment_reader.h"
#include "platform/little_endian.h"
#include "engine/ltp/property_context.h"
#include "engine/ltp/property_tags.h"
#include "engine/ndb/subnode_reader.h"
#include "platform/guid.h"
#include "platform/large_buffer.h"
#include "platform/safe_file_name.h"

namespace pst {
namespace {

// This identifier is never read as an attachment.
constexpr std::uint64_t kSkippedAttachmentId = (std::uint64_t{0x87D0} << 32) | 0x250B04;

// The property context of an attachment object or of an attached message is
// held in memory to be parsed; data beyond this is dropped.
constexpr std::uint64_t kMaxContextSize = 64u << 20;

// Keeps what is appended in memory, up to kMaxContextSize bytes.
class BoundedMemorySink final : public ByteSink {
public:
    void Append(std::span<const std::uint8_t> bytes) override {
        const std::size_t room = kMaxContextSize - bytes_.size();
        const std::size_t taken = std::min(room, bytes.size());
        if (taken == 0) return;
        // Each block of a data tree comes in one piece: where it starts
        // locates the heap items of its block.
        blocks.starts.push_back(static_cast<std::uint32_t>(bytes_.size()));
        blocks.sizes.push_back(static_cast<std::uint32_t>(taken));
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + taken);
    }
    std::uint64_t Size() const override { return bytes_.size(); }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    CDataBlockMap blocks;

private:
    std::vector<std::uint8_t> bytes_;
};

// The subnode that holds the attachment's data, when the bag's first 0x3701
// refers to one rather than holding the data itself. An object (an attached
// message) refers to its subnode by NID (with its size in the next four
// bytes); binary data kept in a subnode is left by the parser as that
// subnode's 4-byte NID, which the attachment's own subnode map holds. The
// type and the map are both consulted, so data of exactly 4 or 8 bytes held
// in the bag is not taken for a reference.
std::optional<std::uint32_t> DataReference(const CPropertyNode& node, const CSubnodeMap& own_subnodes) {
    if (!node.temp_path.empty()) return std::nullopt;
    if (node.type == prop_type::kObject && (node.size == 4 || node.size == 8)) {
        const std::uint32_t nid = ReadLe32(node.data.data());
        if (nid != 0) return nid;
        return std::nullopt;
    }
    if (node.size == 4) {
        const std::uint32_t nid = ReadLe32(node.data.data());
        if (ClassifyHnid(nid) == HnidKind::Subnode && own_subnodes.Find(nid)) return nid;
    }
    return std::nullopt;
}

// A new file for the attachment's data: named after the attachment when its
// name can be made safe, else (or when no such file can be made) by a fresh
// GUID with ".Bin".
std::unique_ptr<FileSink> CreateDataFile(const std::filesystem::path& folder, const std::string& file_name) {
    std::error_code error;
    const std::string safe = SafeFileName(file_name);
    if (!safe.empty()) {
        if (auto file = CreateUniqueFile(folder, safe, error)) return file;
    }
    return FileSink::Create(folder / (NewGuidText() + ".Bin"), error);
}

// The name an attachment object gives itself: its display name, else its
// long file name, else its file name; empty when it gives none.
std::string AttachmentObjectName(const CPropertyBag& properties) {
    for (std::uint16_t name_id : {kPropDisplayName, kPropAttachLongFilename, kPropAttachFilename}) {
        std::string name = properties.GetString(name_id);
        if (!name.empty()) return name;
    }
    return {};
}

void RemoveFile(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
}

// Where an attachment's data goes: a file named after the attachment, or,
// when the caller holds data in memory, its string while the data keeps
// within the caller's limit (data that grows past it moves to a file).
// Keeps the first four bytes, by which an attached message (a heap-on-node
// holding a property context) is recognised.
class DataFileOrMemory final : public ByteSink {
public:
    DataFileOrMemory(const ReadingContext& context, const std::string& file_name, HeldAttachmentData* held)
        : context_(context), file_name_(file_name), held_(held) {
        if (held_ != nullptr) {
            held_->bytes.clear();
            held_->kept = false;
        }
    }

    bool Holding() const { return held_ != nullptr && !to_file_; }
    // Data held in memory is read in one piece: room for it is made once,
    // for the size the attachment gives (bounded by the source, which a
    // damaged size may pass, and by the limit).
    void Expect(std::uint64_t size, std::uint64_t source_size) {
        const std::uint64_t expected = std::min({size, source_size, held_->limit});
        ReserveForFilling(held_->bytes, static_cast<std::size_t>(expected));
    }
    // A file in the value folder, looked for only now: data held in memory
    // needs none.
    bool OpenFile() {
        const std::filesystem::path folder = context_.ValueFolder();
        if (folder.empty()) return false;
        file_ = CreateDataFile(folder, file_name_);
        to_file_ = file_ != nullptr;
        if (to_file_) context_.NoteMadeFile(file_->Path());
        return to_file_;
    }

    void Append(std::span<const std::uint8_t> bytes) override {
        for (std::size_t i = 0; i < bytes.size() && head_.size() < 4; ++i) head_.push_back(bytes[i]);
        if (Holding() && bytes.size() <= held_->limit - held_->bytes.size()) {
            held_->bytes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return;
        }
        if (!file_) MoveHeldToFile();
        file_->Append(bytes);
    }
    std::uint64_t Size() const override {
        if (file_) return file_->Size();
        return held_ != nullptr ? held_->bytes.size() : 0;
    }

    bool HoldsPropertyContext() const {
        return head_.size() == 4 && head_[2] == kHeapSignature && head_[3] == kClientPropertyContext;
    }
    std::span<const std::uint8_t> HeldBytes() const {
        if (!Holding()) return {};
        return {reinterpret_cast<const std::uint8_t*>(held_->bytes.data()), held_->bytes.size()};
    }
    std::filesystem::path FilePath() const { return file_ ? file_->Path() : std::filesystem::path(); }
    void Close() {
        if (file_) path_closed_ = file_->Path();
        file_.reset();
    }
    // The data is not wanted: its file (or what is held) goes.
    void Discard() {
        Close();
        if (!path_closed_.empty()) RemoveFile(path_closed_);
        if (held_ != nullptr) held_->bytes = std::string();
    }
    // The outcome for data that stays: its file's path, or, held, an empty
    // path with the data marked kept.
    ReadResult<std::filesystem::path> Finish(const ReadStatus& status) {
        if (Holding()) {
            held_->kept = true;
            return {status, {}};
        }
        const std::filesystem::path path = FilePath();
        Close();
        return {status, path};
    }

private:
    void MoveHeldToFile() {
        if (!OpenFile()) {
            throw std::system_error(std::make_error_code(std::errc::io_error), "the attachment's file cannot be made");
        }
        if (held_ != nullptr) {
            file_->Append({reinterpret_cast<const std::uint8_t*>(held_->bytes.data()), held_->bytes.size()});
            held_->bytes = std::string();
        }
    }

    const ReadingContext& context_;
    const std::string& file_name_;
    HeldAttachmentData* held_;
    std::unique_ptr<FileSink> file_;
    bool to_file_ = false;
    std::filesystem::path path_closed_;
    std::vector<std::uint8_t> head_;
};

// The size the attachment gives its data, bounded by the source (which a
// damaged size may pass).
std::uint64_t ExpectedDataSize(const CPropertyBag& properties, const ReadingContext& context) {
    const auto size = static_cast<std::uint64_t>(properties.GetInt64(kPropAttachSize));
    return std::min<std::uint64_t>(size, context.source_file.Size());
}

// Whether subnode nid's data is a tree of blocks (its BID marks an internal
// block) rather than one block, which is read at once as it is small.
bool SpansSeveralBlocks(std::uint32_t nid, const CSubnodeMap& subnodes) {
    const auto index = subnodes.Find(nid);
    return index && (subnodes.data_bid[*index] & 2) != 0;
}

// Keeps the first four bytes of what is appended, then is full.
class HeadSink final : public ByteSink {
public:
    void Append(std::span<const std::uint8_t> bytes) override {
        for (std::size_t i = 0; i < bytes.size() && head_.size() < 4; ++i) head_.push_back(bytes[i]);
    }
    std::uint64_t Size() const override { return head_.size(); }
    bool Full() const override { return head_.size() == 4; }
    bool StartsPropertyContext() const {
        return head_.size() == 4 && head_[2] == kHeapSignature && head_[3] == kClientPropertyContext;
    }

private:
    std::vector<std::uint8_t> head_;
};

// Whether the data in subnode nid starts as an attached message does (a
// heap holding a property context), from its first block alone. A read
// that fails says so too: the data is then read at once, as it was before.
bool StartsPropertyContext(ReadingContext& context, std::uint32_t nid, const CSubnodeMap& subnodes) {
    HeadSink head;
    std::uint64_t bid_sub = 0;
    try {
        // Its outcome is the stream's to tell, when the data is read.
        static_cast<void>(ReadSubnodeData(context, nid, subnodes, head, bid_sub));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return true;
    }
    return head.StartsPropertyContext();
}

}  // namespace

ReadResult<std::filesystem::path> ReadAttachment(ReadingContext& context, std::uint64_t attachment_id,
                                                 std::string& file_name, const CSubnodeMap& message_subnodes,
                                                 std::string& mime_tag, std::string& content_id,
                                                 std::vector<AttachedMessage>& attached_messages,
                                                 std::uint32_t message_code_page, HeldAttachmentData* held) {
    using Result = ReadResult<std::filesystem::path>;
    if (attachment_id == kSkippedAttachmentId) return Result::Absent();
    // Data that goes to a file needs the folder; held data asks for it only
    // when it grows past what may be held.
    if (held == nullptr && context.ValueFolder().empty()) return Result::Absent();

    // The attachment object's property context, and its own subnodes.
    BoundedMemorySink object;
    std::uint64_t object_bid_sub = 0;
    ReadStatus status =
        ReadSubnodeData(context, static_cast<std::uint32_t>(attachment_id), message_subnodes, object, object_bid_sub);
    if (object.Size() == 0) return {status.IsFound() ? ReadStatus::Damaged(ReadDamage::kNotHeap) : status, {}};
    CSubnodeMap own_subnodes;
    if (object_bid_sub != 0) status.AddPart(ReadSubnodeTree(context, object_bid_sub, own_subnodes));
    // Parsed with the attachment's own subnodes: the data's subnode reference
    // is kept in the bag only when that subnode exists.
    CPropertyBag properties;
    properties.InheritCodePage(message_code_page);
    status.AddPart(
        ParsePropertyContextData(context, object.Bytes(), properties, own_subnodes, &object.blocks));

    const CPropertyNode* data = properties.Find(kPropAttachData);
    const std::optional<std::uint32_t> reference =
        data != nullptr ? DataReference(*data, own_subnodes) : std::nullopt;
    std::string tag = properties.GetString(kPropAttachMimeTag);
    std::string id = properties.GetString(kPropAttachContentId);
    if (file_name.empty()) file_name = AttachmentObjectName(properties);
    if (file_name.empty()) return {status, {}};
    mime_tag = std::move(tag);
    content_id = std::move(id);
    if (data == nullptr) return {status, {}};

    DataFileOrMemory sink(context, file_name, held);
    if (!sink.Holding() && !sink.OpenFile()) return {status, {}};

    std::uint64_t message_bid_sub = 0;
    if (!reference) {
        // Small data held in the bag itself.
        try {
            if (auto bytes = properties.GetBytes(kPropAttachData)) sink.Append(*bytes);
        } catch (const std::system_error&) {
            // Held data past the limit whose file cannot be made.
            sink.Discard();
            return {status, {}};
        }
        return sink.Finish(status);
    }
    if (held != nullptr && held->may_stream && sink.Holding() && status.IsFound() &&
        SpansSeveralBlocks(*reference, own_subnodes)) {
        const std::uint64_t expected = ExpectedDataSize(properties, context);
        if (expected <= held->limit && !StartsPropertyContext(context, *reference, own_subnodes)) {
            held->stream.emplace(context, *reference, std::move(own_subnodes), expected);
            return {status, {}};
        }
    }
    if (sink.Holding()) sink.Expect(properties.GetInt64(kPropAttachSize), context.source_file.Size());
    try {
        status.AddPart(ReadSubnodeData(context, *reference, own_subnodes, sink, message_bid_sub));
    } catch (const std::bad_alloc&) {
        // Out of memory is not a damaged attachment: it goes on to the caller.
        sink.Discard();
        throw;
    } catch (const std::exception&) {
        // The file keeps what was written before the failure.
        status.MarkDamaged(ReadDamage::kMissingBlock);
    }
    if (!sink.HoldsPropertyContext() || sink.Size() > kMaxContextSize) return sink.Finish(status);
    const std::filesystem::path path = sink.FilePath();
    std::optional<std::vector<std::uint8_t>> file_bytes;
    std::span<const std::uint8_t> bytes = sink.HeldBytes();
    if (!sink.Holding()) {
        sink.Close();
        file_bytes = ReadValueFile(path);
        if (file_bytes) bytes = *file_bytes;
    }

    // An attached message: parsed for the export code, which saves it as a
    // message of its own. Its raw data is not needed any more.
    file_name += ".eml";
    AttachedMessage message;
    message.properties.InheritCodePage(message_code_page);
    if (message_bid_sub != 0) status.AddPart(ReadSubnodeTree(context, message_bid_sub, message.subnodes));
    if (sink.Holding() || file_bytes) {
        status.AddPart(
            ParsePropertyContextData(context, bytes, message.properties, message.subnodes, nullptr));
    }
    sink.Discard();
    attached_messages.push_back(std::move(message));
    return {status, {}};
}

bool AttachmentGivesData(ReadingContext& context, std::uint64_t attachment_id, const CSubnodeMap& message_subnodes) {
    if (attachment_id == kSkippedAttachmentId) return false;
    BoundedMemorySink object;
    std::uint64_t object_bid_sub = 0;
    (void)ReadSubnodeData(context, static_cast<std::uint32_t>(attachment_id), message_subnodes, object, object_bid_sub);
    if (object.Size() == 0) return false;
    CSubnodeMap own_subnodes;
    if (object_bid_sub != 0) (void)ReadSubnodeTree(context, object_bid_sub, own_subnodes);
    CPropertyBag properties;
    (void)ParsePropertyContextData(context, object.Bytes(), properties, own_subnodes, &object.blocks);
    return properties.Find(kPropAttachData) != nullptr && !AttachmentObjectName(properties).empty();
}

}  // namespace pst
