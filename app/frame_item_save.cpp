// The frame's saving of chosen items: the item list's selected rows and the
// find results chosen, saved with a "Save as" command's per-item format into
// a folder the user chooses. The save itself is the wizard's (RunSave and
// SaveSource in frame_save.cpp): the same progress, Stop, report and
// completion, each source's items in a folder named after the source.
#include "app/folder_view.h"
#include "app/logic/selected_items_save.h"
#include "app/main_frame.h"
#include "dialogs/ghostscript_info_dialog.h"
#include "export/pdf/pdf_printer.h"

namespace pst {

void CMainFrame::SaveSelectedItems(int item_format, const std::vector<ListedItemId>& items) {
    // The list shows the items of the folder listed last.
    RecoverySource* session = FindSessionOfItem(sessions_, *folder_view_, listed_folder_);
    if (session == nullptr || items.empty()) return;
    ChosenItems chosen{session->SourcePath().string(), {}};
    for (const ListedItemId& item : items) chosen.items.push_back({listed_folder_, item});
    SaveChosenItems(item_format, {chosen});
}

void CMainFrame::SaveChosenItems(int item_format, const std::vector<ChosenItems>& chosen) {
    const std::optional<SaveOutputType> type = OutputTypeOfItemFormat(item_format);
    if (!type || chosen.empty()) return;
    // One save at a time; while a scan or a listing runs, the rows are not
    // settled yet.
    if (busy_.IsSaving() || busy_.IsSaveJobRunning()) return;
    if (busy_.IsProcessRunning() || busy_.IsFolderLoading()) {
        prompter_.Ask(kPleaseWaitCurrentProcess, PromptButtons::Ok, PromptIcon::Warning);
        return;
    }
    if (*type == SaveOutputType::kPdf && FindGhostscript(&prompter_) != 1) {
        CGhostscriptInfoDlg notice(this);
        notice.ShowModal();
        return;
    }
    const std::filesystem::path destination = ChooseSavingLocation();
    if (destination.empty()) return;

    const SaveJobChoice choice = ChoiceForChosenItems(*type, destination);
    {
        BusyScope job(busy_, BusyJob::SaveJob);
        RunSave(choice, [this, &choice, &chosen](SaveReport& total) {
            for (const ChosenItems& source : chosen) {
                if (busy_.IsAbortRequested()) break;
                RecoverySource* session = FindSessionOfSource(sessions_, source.source_path);
                // A source that could not be opened (or is gone) saves nothing.
                if (session == nullptr || !session->IsOpen()) {
                    total.AddSaveFailed(source.source_path, SaveFailureReason::kSourceNotOpened,
                                        "the file is gone or could not be read");
                    continue;
                }
                total.Merge(SaveSource(*session, choice, &source.items));
            }
        });
    }
    CarryOutRememberedClose();
}

}  // namespace pst
