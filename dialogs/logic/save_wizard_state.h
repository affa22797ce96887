// What the save wizard's pages share while it runs: the chosen target (the
// output type, the mail-service defaults, the destination). The two flags
// by which the destination page words itself are the sheet's help flags.
#pragma once

#include <string>

#include "export/saving/save_route.h"

namespace pst {

struct SaveTargetInfo {
    std::string destination;       // the last folder accepted by a Browse
    int oe_folder_id = 0;
    SaveOutputType output_type = SaveOutputType::kNone;  // written by the output-type page
    std::string account_label;
    std::string imap_host;
    int imap_port = 0;
};

struct SaveWizardState {
    SaveTargetInfo target;
    // The task pane's preset target (1..21), or 0.
    int preset = 0;
};

// The profile values the wizard resets when it opens and the later pages
// fill; each lives in a section of its own name.
inline constexpr const char* kProfileDeleteMode = "saveDeleteditems";
inline constexpr const char* kProfileFolderPrefix = "folderprefix";
inline constexpr const char* kProfileFolderRoot = "strFolderRoot";

}  // namespace pst
