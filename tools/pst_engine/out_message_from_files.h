// Builds the message model of one item from the three files the program
// leaves in the item's work folder: its MIME message "EmlFile.Eml", the
// engine property file and the job file.
//
// The properties of the property file come first and win. The MIME message
// adds what they lack: recipients (To, Cc, Bcc), attachments (an attached
// message/rfc822 part becomes an attached message), the plain and HTML
// bodies, the subject, the sender and the dates; the job file adds the
// delivery time (the property file never holds it), the class, flags, icon
// and importance. All text is taken as UTF-8 through explicit charsets,
// never through the process locale. The program may hand the attachments
// over unencoded ("binary" parts): they are read as they stand.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tools/pst_engine/engine_input_file.h"
#include "tools/pst_engine/engine_property_reader.h"
#include "tools/pst_engine/item_job_reader.h"
#include "writer/out_message.h"

namespace pst::engine_process {

inline constexpr char kItemMessageFileName[] = "EmlFile.Eml";
// Attached messages nested deeper than this are kept as plain attachments.
inline constexpr int kMaxAttachedMessageDepth = 16;
// A larger message file is not read.
inline constexpr std::uintmax_t kMaxItemMessageFileSize = 512u << 20;

// Which attachments of the message get their bytes: a document that only
// names its attachments needs none of them, an HTML page that links
// pictures by "cid:" only the pictures with a content id; a new PST or MSG
// file all of them.
enum class AttachmentContents { kAll, kPicturesWithContentId, kNone };

writer::OutMessage BuildItemMessage(std::string_view mime_text, const EnginePropertyFileContents* properties,
                                    const ItemJobFacts* job, AttachmentContents wanted = AttachmentContents::kAll);

struct ItemFiles {
    std::string mime_text;
    std::optional<EnginePropertyFileContents> properties;
    std::optional<ItemJobFacts> job;
};

// Reads the item's files from its work folder; nothing, with a reason, when
// the message file is missing or unreadable (the other two may be missing).
std::optional<ItemFiles> ReadItemFiles(EngineInputFolders& inputs, const std::filesystem::path& work_folder,
                                       std::string& error);

}  // namespace pst::engine_process
