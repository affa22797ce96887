// Attachments of a message: each attachment object is a subnode of its
// message holding a property context; its data is written to a file in the
// session's work folder, or, for an attached message, parsed into a property
// bag for the export code.
//
// Attachment names come from the file and are not trusted: the data file is
// named by a safe form of the name (a base name without separators or control
// characters, of bounded length), created exclusively, and given a distinct
// name when the first is taken; the name handed out is the file's own.
#include <new>

#include "engine/items/attachment_reader.h"
#include "platform/little_endian.h"
#include "engine/ltp/property_context.h"
#include "engine/ltp/property_tags.h"
#include "engine/ndb/subnode_reader.h"
#include "platform/guid.h"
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

// Passes bytes on to a file and keeps the first four, by which an attached
// message (a heap-on-node holding a property context) is recognised.
class HeadKeepingSink final : public ByteSink {
public:
    explicit HeadKeepingSink(ByteSink& out) : out_(out) {}
    void Append(std::span<const std::uint8_t> bytes) override {
        for (std::size_t i = 0; i < bytes.size() && head_.size() < 4; ++i) head_.push_back(bytes[i]);
        out_.Append(bytes);
    }
    std::uint64_t Size() const override { return out_.Size(); }
    bool HoldsPropertyContext() const {
        return head_.size() == 4 && head_[2] == kHeapSignature && head_[3] == kClientPropertyContext;
    }

private:
    ByteSink& out_;
    std::vector<std::uint8_t> head_;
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

void RemoveFile(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
}

}  // namespace

ReadResult<std::filesystem::path> ReadAttachment(ReadingContext& context, std::uint64_t attachment_id,
                                                 std::string& file_name, const CSubnodeMap& message_subnodes,
                                                 std::string& mime_tag, std::string& content_id,
                                                 std::vector<AttachedMessage>& attached_messages,
                                                 std::uint32_t message_code_page) {
    using Result = ReadResult<std::filesystem::path>;
    if (attachment_id == kSkippedAttachmentId) return Result::Absent();
    const std::filesystem::path folder = context.ValueFolder();
    if (folder.empty()) return Result::Absent();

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
        ParseHeapOnNode(context, object.Bytes(), properties, own_subnodes, nullptr, &object.blocks, false, false));

    const CPropertyNode* data = properties.Find(kPropAttachData);
    const std::optional<std::uint32_t> reference =
        data != nullptr ? DataReference(*data, own_subnodes) : std::nullopt;
    std::string tag = properties.GetString(kPropAttachMimeTag);
    std::string id = properties.GetString(kPropAttachContentId);
    if (file_name.empty()) {
        for (std::uint16_t name_id : {kPropDisplayName, kPropAttachLongFilename, kPropAttachFilename}) {
            file_name = properties.GetString(name_id);
            if (!file_name.empty()) break;
        }
    }
    if (file_name.empty()) return {status, {}};
    mime_tag = std::move(tag);
    content_id = std::move(id);
    if (data == nullptr) return {status, {}};

    std::unique_ptr<FileSink> file = CreateDataFile(folder, file_name);
    if (!file) return {status, {}};
    const std::filesystem::path path = file->Path();

    if (!reference) {
        // Small data held in the bag itself.
        if (auto bytes = properties.GetBytes(kPropAttachData)) file->Append(*bytes);
        return {status, path};
    }

    HeadKeepingSink sink(*file);
    std::uint64_t message_bid_sub = 0;
    try {
        status.AddPart(ReadSubnodeData(context, *reference, own_subnodes, sink, message_bid_sub));
    } catch (const std::bad_alloc&) {
        // Out of memory is not a damaged attachment: it goes on to the caller.
        file.reset();
        RemoveFile(path);
        throw;
    } catch (const std::exception&) {
        // The file keeps what was written before the failure.
        status.MarkDamaged(ReadDamage::kMissingBlock);
    }
    const std::uint64_t size = file->Size();
    file.reset();
    if (!sink.HoldsPropertyContext() || size > kMaxContextSize) return {status, path};

    // An attached message: parsed for the export code, which saves it as a
    // message of its own. Its raw data is not needed any more.
    file_name += ".eml";
    AttachedMessage message;
    message.properties.InheritCodePage(message_code_page);
    if (message_bid_sub != 0) status.AddPart(ReadSubnodeTree(context, message_bid_sub, message.subnodes));
    if (auto bytes = ReadValueFile(path)) {
        status.AddPart(
            ParseHeapOnNode(context, *bytes, message.properties, message.subnodes, nullptr, nullptr, false, false));
    }
    RemoveFile(path);
    attached_messages.push_back(std::move(message));
    return {status, {}};
}

}  // namespace pst
