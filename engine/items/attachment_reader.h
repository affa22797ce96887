// Attachments of a message: each attachment object is a subnode of its
// message holding a property context; its data is written to a file in the
// context's value folder (the session's work folder) or kept in memory, or,
// for an attached message, parsed into a property bag for the export code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/items/attachment_data_stream.h"
#include "engine/items/attachment_lists.h"
#include "engine/ndb/read_result.h"
#include "engine/ndb/reading_context.h"
#include "engine/ndb/subnode_map.h"

namespace pst {

// Reads attachment object attachment_id (a subnode of the message whose
// subnode map is message_subnodes) into a new file in the value folder and
// returns its path; empty when the attachment has no name or no data, or is
// an attached message. file_name: filled from the attachment's names when
// empty on entry (display name, long file name, file name), kept as the file
// gives it; the data file's own name is a safe form of it, made unique in the
// folder. mime_tag and content_id are set once the attachment has a name. An
// attached message gets ".eml" appended to its name and is appended, parsed,
// to attached_messages.
//
// Absent when the message has no such attachment object (or there is no
// value folder and held is not given); damaged when the object or its data cannot be read whole:
// the path is then that of a file with what could be read, or empty.
// message_code_page: the message's own code page (0x3FFD, 0 when it names
// none), in which the attachment's 8-bit names are read when it names none
// of its own; an attached message inherits it the same way.
//
// held: when given, data of up to held->limit bytes is kept in held->bytes
// (held->kept is then set, and the path is empty) rather than written to a
// file; larger data goes to its file as without it. With held->may_stream,
// data in a tree of blocks of its own that is no attached message and that
// the attachment says fits the limit is not read but given as held->stream (the
// status then says how the attachment object was read, its data's own is
// the stream's).
struct HeldAttachmentData {
    std::uint64_t limit = 0;
    bool may_stream = false;
    std::string bytes;
    bool kept = false;
    std::optional<AttachmentDataStream> stream;
};
ReadResult<std::filesystem::path> ReadAttachment(ReadingContext& context, std::uint64_t attachment_id,
                                                 std::string& file_name, const CSubnodeMap& message_subnodes,
                                                 std::string& mime_tag, std::string& content_id,
                                                 std::vector<AttachedMessage>& attached_messages,
                                                 std::uint32_t message_code_page = 0,
                                                 HeldAttachmentData* held = nullptr);

// Whether attachment object attachment_id names itself and holds data (its
// own or a reference to a subnode): what ReadAttachment needs to give an
// attachment or an attached message. Only the object is read; its data is
// neither read nor written anywhere.
bool AttachmentGivesData(ReadingContext& context, std::uint64_t attachment_id, const CSubnodeMap& message_subnodes);

}  // namespace pst
