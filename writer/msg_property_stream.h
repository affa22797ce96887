// The property stream "__properties_version1.0" of one object of an MSG file
// (the message, an attached message, an attachment or a recipient) and the
// value streams beside it.
//
// Property stream (all numbers little-endian):
//   header: message 32 bytes (8 reserved, next recipient id, next attachment
//           id, recipient count, attachment count, 8 reserved); attached
//           message the same without the last 8 bytes (24); attachment and
//           recipient 8 reserved bytes
//   one 16-byte entry per property: tag (type | id << 16), flags (readable
//   and writable, 6), then 8 bytes: a fixed-size value in place (zero
//   padded), or the size of the value's stream and 4 reserved bytes. The
//   size of a string is its stream's size plus 2 (the terminator the stream
//   leaves out); an attached message (type 0x000D) has size 0xFFFFFFFF.
//
// Value streams "__substg1.0_IIIITTTT" (id, type, upper-case hex):
//   strings (always written as UTF-16LE, type 0x001F), binary values and
//   GUIDs whole; a multi-valued fixed-size property as its values one after
//   the other; a multi-valued string or binary property as a length stream
//   (4 bytes per string: its byte length with the terminator; 8 per binary
//   value: length and 4 reserved) and a stream "...-NNNNNNNN" per value
//   (strings with their terminator).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "writer/msg_named_properties.h"
#include "writer/out_message.h"

namespace pst::writer {

inline constexpr const char* kMsgPropertyStream = "__properties_version1.0";
inline constexpr std::uint32_t kMsgPropertyFlags = 0x00000006;  // readable | writable
inline constexpr std::size_t kMsgPropertyEntrySize = 16;

enum class MsgObjectKind { Message, EmbeddedMessage, Attachment, Recipient };

// The header's size for an object kind: 32, 24 or 8.
std::size_t MsgPropertyHeaderSize(MsgObjectKind kind);

// The name of a value stream: "__substg1.0_" and the tag in upper-case hex.
std::string MsgValueStreamName(std::uint16_t id, std::uint16_t type);

// One stream to write beside the property stream: bytes of its own, bytes
// borrowed from the message (which outlives the layout), or the first `size`
// bytes of a file.
struct MsgValueStream {
    std::string name;
    std::vector<std::uint8_t> owned;
    std::span<const std::uint8_t> borrowed;
    std::filesystem::path file;
    std::uint64_t size = 0;

    bool FromFile() const { return !file.empty(); }
    std::span<const std::uint8_t> Bytes() const {
        return owned.empty() ? borrowed : std::span<const std::uint8_t>(owned);
    }
};

struct MsgPropertyLayout {
    std::vector<std::uint8_t> property_stream;
    std::vector<MsgValueStream> value_streams;
    // Properties left out: a type the format does not hold, a malformed
    // value, a repeated id, or no named-property id left.
    std::size_t skipped = 0;
    // Set when a value's file cannot be read: nothing may be written then.
    std::string error;
};

struct MsgObjectLayoutInput {
    MsgObjectKind kind = MsgObjectKind::Message;
    // Properties that win over those of `properties` with the same id (the
    // writer's own additions).
    std::span<const OutProperty> leading;
    std::span<const OutProperty> properties;
    // For a message: the counts of its recipient and attachment storages.
    std::uint32_t recipient_count = 0;
    std::uint32_t attachment_count = 0;
    // For an attachment: an entry for the attached message's storage
    // "__substg1.0_3701000D".
    bool has_embedded_message = false;
    // iconv charset of the 8-bit strings (type 0x001E), which are stored as
    // UTF-16.
    std::string charset;
};

// Lays out the property stream and value streams of one object; named
// properties take their ids from `names`.
MsgPropertyLayout LayOutMsgProperties(const MsgObjectLayoutInput& input, MsgNamedProperties& names);

}  // namespace pst::writer
