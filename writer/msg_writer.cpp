#include "writer/msg_writer.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/little_endian.h"
#include "engine/ltp/property_tags.h"
#include "platform/windows_code_page.h"
#include "writer/checked_rtf_body.h"
#include "writer/compound_file_writer.h"
#include "writer/msg_named_properties.h"
#include "writer/msg_property_stream.h"
#include "writer/ndb_writer.h"

namespace pst::writer {

namespace {

constexpr std::uint32_t kStoreUnicodeOk = 0x00040000;
constexpr const char* kEmbeddedMessageStorage = "__substg1.0_3701000D";

std::vector<std::uint8_t> U32Bytes(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

OutProperty Integer32Property(std::uint16_t id, std::uint32_t value) {
    OutProperty p;
    p.id = id;
    p.type = prop_type::kInt32;
    p.value.bytes = U32Bytes(value);
    return p;
}

// The first 32-bit integer value of an unnamed property, when present.
const std::vector<std::uint8_t>* Integer32Value(const std::vector<OutProperty>& properties, std::uint16_t id) {
    for (const OutProperty& p : properties) {
        if (!p.name && p.id == id && p.type == prop_type::kInt32 && p.value.file.empty() && p.value.bytes.size() >= 4) {
            return &p.value.bytes;
        }
    }
    return nullptr;
}

// The charset of a message's 8-bit strings: its own code page, else the
// one it inherits (empty: the system's ANSI code page).
std::string MessageCharset(const OutMessage& message, const std::string& inherited) {
    for (std::uint16_t id : {kPropMessageCodePage, kPropInternetCodePage}) {
        if (const auto* value = Integer32Value(message.properties, id)) {
            std::string charset = CharsetOfWindowsCodePage(ReadLe32(value->data()));
            if (!charset.empty()) return charset;
        }
    }
    return inherited;
}

// A message's properties with its compressed RTF body only as far as the
// body's header can be believed (checked_rtf_body.h); nothing when the body
// is kept as it is. Throws WriteError when the body's file cannot be read.
std::optional<std::vector<OutProperty>> MsgPropertiesWithCheckedRtf(const std::vector<OutProperty>& properties) {
    const auto rtf = std::find_if(properties.begin(), properties.end(), [](const OutProperty& p) {
        return !p.name && p.id == kPropRtfCompressed && p.type == prop_type::kBinary;
    });
    if (rtf == properties.end()) return std::nullopt;
    CheckedRtfBody checked = CheckRtfBody(rtf->value);
    if (checked.action == RtfBodyAction::kKeep) return std::nullopt;
    std::vector<OutProperty> out;
    out.reserve(properties.size());
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        if (it != rtf) {
            out.push_back(*it);
        } else if (checked.action == RtfBodyAction::kReplace) {
            OutProperty replaced;
            replaced.id = rtf->id;
            replaced.type = rtf->type;
            replaced.value = std::move(checked.replacement);
            out.push_back(std::move(replaced));
        }
    }
    return out;
}

std::string NumberedName(const char* prefix, std::size_t index) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%08X", prefix, static_cast<unsigned>(index));
    return name;
}

class MsgFileBuilder {
public:
    explicit MsgFileBuilder(CompoundFileWriter& file) : file_(file) {}

    bool Build(const OutMessage& message) {
        CompoundStorage& root = file_.Root();
        if (!root.SetClassId(MsgRootClassId())) return false;
        if (!WriteMessage(root, message, MsgObjectKind::Message, MessageCharset(message, {}), 0)) return false;
        return WriteNamedProperties(root);
    }

    std::size_t Skipped() const { return skipped_; }
    const std::string& Error() const { return error_; }

private:
    bool WriteObject(CompoundStorage& storage, const MsgObjectLayoutInput& input) {
        MsgPropertyLayout layout = LayOutMsgProperties(input, names_);
        if (!layout.error.empty()) {
            error_ = layout.error;
            return false;
        }
        skipped_ += layout.skipped;
        for (const MsgValueStream& stream : layout.value_streams) {
            const bool ok = stream.FromFile() ? storage.CopyStreamFromFile(stream.name, stream.file, stream.size)
                                              : storage.WriteStream(stream.name, stream.Bytes());
            if (!ok) return false;
        }
        return storage.WriteStream(kMsgPropertyStream, layout.property_stream);
    }

    bool WriteMessage(CompoundStorage& storage, const OutMessage& message, MsgObjectKind kind,
                      const std::string& charset, int depth) {
        // Every string is written as UTF-16, and the mask says so.
        std::uint32_t mask = kStoreUnicodeOk;
        if (const auto* value = Integer32Value(message.properties, kPropStoreSupportMask)) mask |= ReadLe32(value->data());
        const OutProperty leading[] = {Integer32Property(kPropStoreSupportMask, mask)};

        std::optional<std::vector<OutProperty>> checked_properties;
        try {
            checked_properties = MsgPropertiesWithCheckedRtf(message.properties);
        } catch (const WriteError& e) {
            error_ = e.what();
            return false;
        }

        MsgObjectLayoutInput input;
        input.kind = kind;
        input.leading = leading;
        input.properties = checked_properties ? std::span<const OutProperty>(*checked_properties)
                                              : std::span<const OutProperty>(message.properties);
        input.recipient_count = static_cast<std::uint32_t>(message.recipients.size());
        input.attachment_count = static_cast<std::uint32_t>(message.attachments.size());
        input.charset = charset;
        if (!WriteObject(storage, input)) return false;

        for (std::size_t i = 0; i < message.recipients.size(); ++i) {
            auto recipient = storage.AddStorage(NumberedName("__recip_version1.0_#", i));
            if (!recipient) return false;
            MsgObjectLayoutInput row;
            row.kind = MsgObjectKind::Recipient;
            row.properties = message.recipients[i];
            row.charset = charset;
            if (!WriteObject(*recipient, row) || !recipient->Close()) return false;
        }
        for (std::size_t i = 0; i < message.attachments.size(); ++i) {
            auto attachment = storage.AddStorage(NumberedName("__attach_version1.0_#", i));
            if (!attachment || !WriteAttachment(*attachment, message.attachments[i], charset, depth) ||
                !attachment->Close()) {
                return false;
            }
        }
        return true;
    }

    bool WriteAttachment(CompoundStorage& storage, const OutAttachment& attachment, const std::string& charset,
                         int depth) {
        const bool embed = attachment.embedded != nullptr && depth < kMaxMsgEmbeddingDepth;
        if (attachment.embedded != nullptr && !embed) ++skipped_;
        // An attached message is always marked as one, whatever the source said.
        const OutProperty method[] = {Integer32Property(kPropAttachMethod, kAttachEmbeddedMessage)};

        MsgObjectLayoutInput input;
        input.kind = MsgObjectKind::Attachment;
        if (embed) input.leading = method;
        input.properties = attachment.properties;
        input.has_embedded_message = embed;
        input.charset = charset;
        if (!WriteObject(storage, input)) return false;
        if (!embed) return true;

        auto inner = storage.AddStorage(kEmbeddedMessageStorage);
        if (!inner) return false;
        const OutMessage& message = *attachment.embedded;
        return WriteMessage(*inner, message, MsgObjectKind::EmbeddedMessage, MessageCharset(message, charset),
                            depth + 1) &&
               inner->Close();
    }

    bool WriteNamedProperties(CompoundStorage& root) {
        auto storage = root.AddStorage(kMsgNameIdStorage);
        if (!storage) return false;
        // Readers expect the three streams even when they are empty.
        bool ok = storage->WriteStream("__substg1.0_00020102", names_.GuidStream()) &&
                  storage->WriteStream("__substg1.0_00030102", names_.EntryStream()) &&
                  storage->WriteStream("__substg1.0_00040102", names_.StringStream());
        for (const auto& [number, bytes] : names_.LookupStreams()) {
            if (!ok) break;
            ok = storage->WriteStream(MsgValueStreamName(number, 0x0102), bytes);
        }
        return ok && storage->Close();
    }

    CompoundFileWriter& file_;
    MsgNamedProperties names_;
    std::size_t skipped_ = 0;
    std::string error_;
};

}  // namespace

Guid MsgRootClassId() {
    Guid guid;
    guid.bytes = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    return guid;
}

namespace {

// Files up to this size are built in memory and written in one piece; a
// larger one is streamed, its values' bytes written as they come rather
// than copied into the memory image first (a large attachment's bytes
// would otherwise be copied once more, into memory the process has to
// fault in).
constexpr std::uint64_t kMsgHeldInMemoryLimit = 1u << 20;

// The bytes of a message's values, embedded messages included; nothing
// when a value lives in a file (its size is not at hand, and a value is put
// in a file because it is large).
std::optional<std::uint64_t> MsgBytesInMemory(const OutMessage& message) {
    std::uint64_t total = 0;
    bool in_files = false;
    const auto add = [&](const std::vector<OutProperty>& properties) {
        for (const OutProperty& p : properties) {
            if (!p.value.file.empty()) in_files = true;
            // A stream of its own takes at least a mini sector, each value a
            // property stream entry.
            total += p.value.bytes.size() + 64;
            for (const auto& item : p.value.items) total += item.size() + 64;
        }
    };
    add(message.properties);
    for (const auto& recipient : message.recipients) add(recipient);
    for (const OutAttachment& attachment : message.attachments) {
        add(attachment.properties);
        if (attachment.embedded) {
            const auto inner = MsgBytesInMemory(*attachment.embedded);
            if (!inner) return std::nullopt;
            total += *inner;
        }
    }
    if (in_files) return std::nullopt;
    return total;
}

CompoundFileBuffering MsgBuffering(const OutMessage& message) {
    const auto bytes = MsgBytesInMemory(message);
    return bytes && *bytes <= kMsgHeldInMemoryLimit ? CompoundFileBuffering::kInMemory
                                                    : CompoundFileBuffering::kStreamed;
}

// Builds the file and commits it; with unnamed set, all but its name (the
// finished file is left there).
MsgWriteResult WriteMsgTo(const OutMessage& message, std::unique_ptr<CompoundFileWriter> file,
                          const std::filesystem::path& target, MsgWriteResult result,
                          std::unique_ptr<DestinationFile>* unnamed = nullptr) {
    if (!file) return result;
    MsgFileBuilder builder(*file);
    const bool built = builder.Build(message);
    const auto commit = [&] {
        if (!unnamed) return file->Commit();
        *unnamed = file->CommitUnnamed();
        return *unnamed != nullptr;
    };
    if (!built || !commit()) {
        result.error = !builder.Error().empty() ? builder.Error() : file->Error();
        if (result.error.empty()) result.error = "cannot write " + target.string();
        return result;
    }
    result.ok = true;
    result.skipped = builder.Skipped();
    return result;
}

}  // namespace

MsgWriteResult WriteMsgFile(const OutMessage& message, const std::filesystem::path& target) {
    MsgWriteResult result;
    auto file = CompoundFileWriter::Create(target, result.error, MsgBuffering(message));
    return WriteMsgTo(message, std::move(file), target, std::move(result));
}

MsgWriteResult WriteMsgFile(const OutMessage& message, const DestinationFolder& folder, const std::string& name) {
    MsgWriteResult result;
    auto file = CompoundFileWriter::Create(folder, name, result.error, MsgBuffering(message));
    return WriteMsgTo(message, std::move(file), folder.Path() / name, std::move(result));
}

MsgWriteResult WriteUnnamedMsgFile(const OutMessage& message, const DestinationFolder& folder, const std::string& name,
                                   std::unique_ptr<DestinationFile>& finished) {
    finished.reset();
    MsgWriteResult result;
    auto file = CompoundFileWriter::Create(folder, name, result.error, MsgBuffering(message));
    return WriteMsgTo(message, std::move(file), folder.Path() / name, std::move(result), &finished);
}

}  // namespace pst::writer
