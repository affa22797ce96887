// The targets of a save: the one an output type's route names
// (save_route.h), and the targets written here (EML files and MBOX files,
// written by the program itself; the engine process; an IMAP server). A target that
// is not in this build answers every save with one kTargetNotAvailable
// failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "export/saving/save_request.h"
#include "export/saving/save_target.h"

namespace pst {

// The target the type's route names.
std::unique_ptr<SaveTarget> MakeSaveTarget(SaveOutputType type);

// EML: the item's message file copied to "<n>.eml" in the folder's directory.
std::unique_ptr<SaveTarget> MakeEmlFileTarget();
// MBOX: one "<folder name>.MBOX" per folder, in the folder's directory.
std::unique_ptr<SaveTarget> MakeMboxFileTarget();
// Writes the item's files through the engine process to target as the given
// engine item type (engine_protocol.h); saved only when the file is there.
using EngineItemWriter = std::function<ItemDelivery(const std::filesystem::path& target, std::int32_t type)>;
// A per-item step of its own on the engine route (PDF: the engine writes an
// MHTML file, which is then printed): deliver gets the item's message file
// and the writer, and answers how the item ended, or leaves it pending while
// its later stages go on beside the next items (at most most_pending items
// at once); finish then gives the outcome of the earliest item left pending.
struct EngineItemStep {
    std::function<ItemDelivery(SaveRun& run, const std::filesystem::path& message_file, const EngineItemWriter& write)>
        deliver;
    std::function<ItemDelivery(SaveRun& run)> finish;
    std::size_t most_pending = 0;

    explicit operator bool() const { return static_cast<bool>(deliver); }
};
// PST (one store, split by size) and the per-item formats the engine process
// writes (MSG, TXT, RTF, DOC, HTML, MHTML), or, with an item step, whatever
// that step makes of the engine's files: export/saving/engine_save_target.cpp.
std::unique_ptr<SaveTarget> MakeEngineSaveTarget(SaveOutputType type, EngineItemStep item_step = {});
// IMAP: one mailbox per folder on the request's server.
std::unique_ptr<SaveTarget> MakeImapSaveTarget();
// Outlook Express stores: export/saving/dbx_save_target.cpp.
std::unique_ptr<SaveTarget> MakeDbxSaveTarget();
// An output type this build cannot write.
std::unique_ptr<SaveTarget> MakeUnavailableTarget(SaveOutputType type);

// Prepares the folder's output directory (output folder + its directory):
// refuses a path longer than kMaxFolderPathUnits (asking for another output
// folder when the window can), then creates it. kEndSave when the user gave
// no other folder, kSkipFolder when the directory cannot be made; both are
// reported.
FolderStep PrepareFolderDirectory(SaveRun& run);

// A new file "<n><ext>" in the current folder's directory, "<n> (2)<ext>"
// when that name is taken (by anything, a link too); the path of a file that
// does not exist yet, empty when the folder is not prepared or no name is
// free.
std::filesystem::path NumberedFilePath(const SaveRun& run, const std::string& extension);

}  // namespace pst
