// The header texts and body files of one message, taken from its property
// bag: what the message file is composed from and what the session keeps
// of the item opened last.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "export/engine_client/item_job.h"
#include "export/opening/mail_message.h"

namespace pst {

class CPropertyBag;
class MadeWorkFiles;

struct MessageSummary {
    std::string from;     // sender name, then "<" address ">" when there is one
    std::string to;       // display To (0x0E04)
    std::string cc;       // display Cc (0x0E03)
    std::string bcc;      // display Bcc (0x0E02)
    std::filesystem::path plain_body_file;
    std::filesystem::path html_body_file;
    // Bodies read into memory instead (BodyValues::kInMemory): the value's
    // bytes as stored; a value the bag already keeps in a file still comes
    // as that file.
    std::optional<std::string> plain_body_bytes;
    std::optional<std::string> html_body_bytes;
    std::filesystem::path rtf_body_file;   // the decompressed RTF body
    std::string transport_headers;         // 0x007D
    std::string subject;                   // 0x0037 without its prefix marker
    bool plain_body_is_unicode = false;
    bool html_body_is_unicode = false;     // 0x1013 stored as a UTF-16 string
    ItemJob job;
    // The sender as a mailbox, for a message whose headers name none.
    MailAddress sender;
    // The code pages of the item's 8-bit strings (0x3FFD, or the one its bag
    // inherits) and of its bodies (0x3FDE); 0 when absent.
    std::uint32_t message_code_page = 0;
    std::uint32_t internet_code_page = 0;

    bool HasPlainBody() const { return !plain_body_file.empty() || plain_body_bytes.has_value(); }
    bool HasHtmlBody() const { return !html_body_file.empty() || html_body_bytes.has_value(); }
};

// Where ExtractBody leaves the bodies: in files of their own (what the
// preview opens); or the plain and HTML bodies in memory (a save composes the
// message file from them and needs no file) and the RTF body in a file (the
// engine program reads it); or the same with the RTF body only when the
// message has neither of the others (a save by the program's own writers
// reads it only then).
enum class BodyValues { kFiles, kInMemory, kInMemoryRtfWhenAlone };

// Where ExtractBody makes its files: the folder, looked for only when a file
// is made (none is made without one), and where each file made is noted.
struct BodyFileFolder {
    BodyFileFolder(const std::filesystem::path& folder) : find([folder] { return folder; }) {}
    BodyFileFolder(std::function<std::filesystem::path()> find_folder, MadeWorkFiles* made_files)
        : find(std::move(find_folder)), made(made_files) {}
    std::function<std::filesystem::path()> find;
    MadeWorkFiles* made = nullptr;
};

// Reads the summary of a message from its bag. Body files are made in the
// folder under fresh GUID names (a value already kept in a file stands for
// itself): the plain body is the largest of the string values 0x6619,
// 0x0002 and 0x1000 (a later one on equal sizes); values of other types are
// never taken for a body. In memory (BodyValues::kInMemory...) the plain and
// HTML bodies held in memory are copied into the summary instead of into
// files.
MessageSummary ExtractBody(const CPropertyBag& bag, const BodyFileFolder& folder,
                           BodyValues bodies = BodyValues::kFiles);

}  // namespace pst
