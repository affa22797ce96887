// The save's one vocabulary: the output type codes and the route table that
// says, for each type, which target takes its items, whether they go
// through the engine program, whether all folders go into one store file,
// and the per-item file format. The wizard, the task pane, the saving of
// chosen items and the save pipeline all read their routes here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pst {

// The save wizard's output type. 9 (DOC) and 13 (Print) have no row in the
// wizard's list; kNone is no type (a group caption, nothing chosen).
enum class SaveOutputType : std::int32_t {
    kNone = 0,
    kPst = 1,
    kMsg = 2,
    kDbx = 3,
    kEml = 4,
    kMbox = 5,
    kImap = 6,
    kTxt = 7,
    kRtf = 8,
    kDoc = 9,
    kHtml = 10,
    kMhtml = 11,
    kPdf = 12,
    kPrint = 13,
};

// The per-item file format of the save pipeline; the engine process takes
// the same numbers (all below 1024) as item types.
namespace item_output_format {
inline constexpr std::int32_t kTxt = 0;
inline constexpr std::int32_t kRtf = 1;
inline constexpr std::int32_t kMsg = 3;  // also PST, DBX, EML and MBOX: no per-item format
inline constexpr std::int32_t kDoc = 4;
inline constexpr std::int32_t kHtml = 5;
inline constexpr std::int32_t kMhtml = 10;
inline constexpr std::int32_t kEml = 1024;
inline constexpr std::int32_t kPdf = 2001;
}  // namespace item_output_format

// Which target takes the items (export/saving/item_delivery.h makes it).
enum class SaveTargetKind {
    kUnavailable,  // nothing is saved: this build cannot write the type
    kEmlFiles,
    kMboxFiles,
    kImapServer,
    kEngine,     // the engine process writes each item (PST, MSG, TXT, ...)
    kEnginePdf,  // the engine writes MHTML, which is printed to PDF
    kDbxStores,
};

// One row of the route table.
struct SaveRoute {
    SaveOutputType type = SaveOutputType::kNone;
    const char* name = "";  // lower case: "pst", "msg", ...; empty for kNone
    SaveTargetKind target = SaveTargetKind::kUnavailable;
    std::int32_t item_format = item_output_format::kMsg;
    bool engine = false;        // the items go through the engine program
    bool single_store = false;  // all folders go into one store file (PST, DBX)

    // False for Print, kNone and unknown codes: nothing is saved.
    bool Saves() const { return target != SaveTargetKind::kUnavailable; }
    // To a mail server instead of files.
    bool ToMailServer() const { return target == SaveTargetKind::kImapServer; }
};

// The route of a type; kNone's row (saves nothing) for a code no type has.
const SaveRoute& SaveRouteOf(SaveOutputType type);

// The lower-case name of a type ("pst", "msg", "dbx", "eml", "mbox", "imap",
// "txt", "rtf", "doc", "html", "mhtml", "pdf", "print") and back.
const char* SaveOutputTypeName(SaveOutputType type);
std::optional<SaveOutputType> SaveOutputTypeFromName(std::string_view name);

}  // namespace pst
