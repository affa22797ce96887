// What the user chose for one save: the output type, the destination, the
// PST split and prefix, which items (the delete mode) and the stop folder
// of the relative folder paths (the output type's route: save_route.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "export/imap/imap_session.h"
#include "export/saving/save_route.h"
#include "platform/settings_store.h"

namespace pst {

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
    ImapSessionOptions imap_options;
};

// Fills the delete mode (default 1; an unknown value counts as 1) and the
// stop folder from the profile.
void ReadSaveProfile(const SettingsStore& profile, SaveRequest& request);

}  // namespace pst
