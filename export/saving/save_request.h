// What the user chose for one save: the output type, the destination, the
// PST split and prefix, which items (the delete mode) and the stop folder
// of the relative folder paths; and the codes the save pipeline routes by.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "export/imap/imap_target.h"
#include "platform/settings_store.h"

namespace pst {

// The save wizard's output type. 9 (DOC) and 13 (Print) have no row in the
// wizard's list.
enum class SaveOutputType : std::int32_t {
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

// The per-item file format of the save pipeline (below 1024 Outlook's
// save-as codes, which the engine process takes as item types).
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

std::int32_t ItemOutputFormatFor(SaveOutputType type);
// The lower-case name of a type ("pst", "msg", "dbx", "eml", "mbox", "imap",
// "txt", "rtf", "doc", "html", "mhtml", "pdf", "print") and back.
const char* SaveOutputTypeName(SaveOutputType type);
std::optional<SaveOutputType> SaveOutputTypeFromName(std::string_view name);
// Items go through the engine process: PST and the Outlook save-as formats
// (MSG, TXT, RTF, DOC, HTML, MHTML) and PDF's first stage.
bool SavesThroughEngine(SaveOutputType type);
// All folders go into one store file: PST or DBX.
bool SavesToSingleStore(SaveOutputType type);

// Which items a save takes (the profile value "saveDeleteditems").
namespace delete_mode {
inline constexpr std::int32_t kAllItems = 1;
inline constexpr std::int32_t kWithoutDeleted = 2;
inline constexpr std::int32_t kDeletedOnly = 3;
}  // namespace delete_mode

// Profile values of a save; section and entry have the same name.
inline constexpr char kSaveDeletedItemsProfileKey[] = "saveDeleteditems";
inline constexpr char kFolderRootProfileKey[] = "strFolderRoot";

// The PST split limits by index (1 to 8); 0 for an index that never splits.
std::uint64_t SplitLimitBytes(std::int32_t split_index);

struct SaveRequest {
    SaveOutputType output_type = SaveOutputType::kEml;
    // The output folder (the frame makes one per source file beneath the
    // wizard's destination). Not used by IMAP.
    std::filesystem::path destination;
    std::int32_t split_index = 0;    // PST: 0 no split, 1..8 (SplitLimitBytes)
    std::string prefix;              // PST: in front of the output PST name
    std::int32_t delete_mode = delete_mode::kAllItems;
    // The user's stop folder of relative folder paths (upper-cased when
    // compared); empty for none.
    std::string folder_root;
    bool keep_hierarchy = false;     // kept for the wizard; no step reads it
    std::int32_t oe_folder_id = 0;   // DBX: the store folder chosen in the wizard
    std::string mbox_client;         // MBOX: the mail client chosen; kept only
    // IMAP: the server, the login and the mailbox options.
    ImapLogin imap_login;
    ImapTargetOptions imap_options;
};

// Fills the delete mode (default 1; an unknown value counts as 1) and the
// stop folder from the profile.
void ReadSaveProfile(const SettingsStore& profile, SaveRequest& request);

}  // namespace pst
