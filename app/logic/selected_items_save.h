// Saving chosen items rather than checked folders: the item list's selected
// rows and the find results chosen, each saved with its "Save as" command's
// per-item format. Which output type a format saves to, what the save is
// told, and the chosen items gathered by the source file they belong to.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/logic/save_job.h"
#include "dialogs/logic/find_result_ref.h"
#include "export/saving/save_request.h"
#include "export/source/listed_item_id.h"

namespace pst {

// The chosen items of one source file, in the order they were chosen.
struct ChosenItems {
    std::string source_path;  // the session's source path, compared exactly
    std::vector<ChosenItem> items;
};

// The output type of a "Save as" command's per-item format code (MSG 3, EML
// 1024, TXT 0, RTF 1, DOC 4, HTML 5, MHTML 10, PDF 2001); none for any
// other code.
std::optional<SaveOutputType> OutputTypeOfItemFormat(int item_format);

// The save of chosen items to a destination: every item chosen is saved,
// whatever the wizard's filters or its deleted-items choice were last time,
// into a folder named after its source file below the destination (as the
// save wizard does).
SaveJobChoice ChoiceForChosenItems(SaveOutputType type, const std::filesystem::path& destination);

// The find results gathered by source file, the files in the order of their
// first result.
std::vector<ChosenItems> GroupBySource(std::span<const FindResultRef> results);

}  // namespace pst
