// Writes a message as an Outlook item file (.msg): a compound file whose root
// storage holds the message's property stream and value streams (see
// writer/msg_property_stream.h), one storage per recipient
// ("__recip_version1.0_#XXXXXXXX") and per attachment
// ("__attach_version1.0_#XXXXXXXX", hexadecimal numbers from 0), an attached
// message as the storage "__substg1.0_3701000D" of its attachment (laid out
// as a message of its own), and the named-property mapping
// "__nameid_version1.0" for all of them (writer/msg_named_properties.h).
//
// The file is a Unicode item: every string is stored as UTF-16 (type
// 0x001F; 8-bit strings are converted from the message's code page) and the
// store support mask says so (STORE_UNICODE_OK). A compressed RTF body is
// written only as far as its header can be believed
// (writer/checked_rtf_body.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "writer/out_message.h"

namespace pst {
class DestinationFile;
class DestinationFolder;
}

namespace pst::writer {

// Class id of the root storage of an item file: {00020D0B-0000-0000-C000-000000000046}.
Guid MsgRootClassId();

// Attached messages nested deeper than this are left out (their attachment
// is written without them).
inline constexpr int kMaxMsgEmbeddingDepth = 32;

struct MsgWriteResult {
    bool ok = false;
    // Why no file was written: the target cannot be created or written, or
    // a value's file cannot be read.
    std::string error;
    // Properties and attached messages left out of a file that was written:
    // types the format does not hold, malformed values, repeated ids,
    // attached messages nested too deeply.
    std::size_t skipped = 0;
};

// Writes the message to `target` (replacing a file of that name). The file
// appears only when it is complete; on failure nothing is left behind.
MsgWriteResult WriteMsgFile(const OutMessage& message, const std::filesystem::path& target);
// Writes the message as the file name in folder, which must not exist: a
// file or link of that name is never replaced (the write fails instead).
MsgWriteResult WriteMsgFile(const OutMessage& message, const DestinationFolder& folder, const std::string& name);
// The same, all but the name: on success `finished` is the whole file,
// still unnamed, for the caller to Publish (without taking another name)
// when it chooses; dropped unpublished, it is removed.
MsgWriteResult WriteUnnamedMsgFile(const OutMessage& message, const DestinationFolder& folder, const std::string& name,
                                   std::unique_ptr<DestinationFile>& finished);

}  // namespace pst::writer
