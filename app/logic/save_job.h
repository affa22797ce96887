// What the save wizard's pages hand the save after Finish, and how it
// becomes the save request of one source: the output type's route, the
// source's own output folder under the destination, and the items taken
// (the saving preference, or the MBOX page's "Exclude deleted items").
#pragma once

#include <filesystem>
#include <string>

#include "app/logic/save_filters.h"
#include "export/saving/save_request.h"
#include "platform/settings_store.h"

namespace pst {

struct SaveJobChoice {
    SaveOutputType output_type = SaveOutputType::kNone;  // its route: SaveRouteOf
    std::string destination;      // the destination page's, or the MBOX page's folder
    bool keep_hierarchy = true;
    int oe_folder_id = 0;
    int split_index = 0;
    std::string prefix;
    std::string mbox_client;
    bool exclude_deleted = false;  // the MBOX page's check box
    // Chosen items: each is saved, whatever deleted items the profile leaves out.
    bool all_items = false;
    SaveFilterSet filters;
    // IMAP: the server and login that passed the login page's test, and
    // the chosen account's label.
    ImapLogin imap_login;
    std::string account_label;
};

// The request for one source. output_folder: where its files go (see
// OutputFolderFor). The delete mode and the stop folder come from the
// profile, as the destination page wrote them; "Exclude deleted items" on
// the MBOX page leaves deleted items out. An IMAP save takes the login page's
// server and login, and the top-level mailbox from the profile.
SaveRequest MakeSaveRequest(const SaveJobChoice& choice, const SettingsStore& profile,
                            const std::filesystem::path& output_folder);

}  // namespace pst
