#include "app/recovery_app.h"

#include <wx/image.h>

#include "ui/command_ids.h"
#include "app/main_frame.h"
#include "ui/modal_windows.h"
#include "dialogs/about_dialog.h"
#include "export/opening/work_files.h"
#include "platform/work_folder.h"

wxDEFINE_EVENT(UM_START_SELECT_FILE, wxCommandEvent);
wxDEFINE_EVENT(UM_SHOW_HELP_TOPIC, wxCommandEvent);
wxDEFINE_EVENT(UM_LOAD_FOLDER_ITEMS, wxCommandEvent);
wxDEFINE_EVENT(UM_PARSE_FOUND_FILE, wxCommandEvent);
wxDEFINE_EVENT(UM_PROCESS_COMPLETED, wxCommandEvent);
wxDEFINE_EVENT(UM_STOP_PROCESS, wxCommandEvent);

namespace pst {

bool CRecoveryApp::OnInit() {
    SetAppName("pst-recovery");
    SetAppDisplayName(kProductTitle);
    wxInitAllImageHandlers();
    ModalWindows::Watch();

    // A second instance is refused before any window is made; the running
    // one is left alone.
    lock_ = std::make_unique<InstanceLock>();
    if (lock_->IsAnotherRunning()) {
        prompter_.Ask(kAnotherInstanceRunning, PromptButtons::Ok, PromptIcon::Warning);
        lock_.reset();
        return false;
    }
    // What a run of ours that was killed left in the temporary folder (work
    // folders with copies of attachments, spill files) and in the exchange
    // folder (a PDF printer's pages and files) goes now.
    RemoveStaleSessionFiles();
    profile_ = std::make_unique<FileSettingsStore>(ProfilePath());

    frame_ = new CMainFrame(*profile_, prompter_);
    prompter_.SetParent(frame_);
    SetTopWindow(frame_);
    frame_->Maximize();
    frame_->Show();
    frame_->Update();
    // The window can go before the application ends (a close); forget it then.
    frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == frame_) {
            frame_ = nullptr;
            prompter_.SetParent(nullptr);
        }
        event.Skip();
    });

    // "pst-recovery FILE" scans the file straight away; otherwise the
    // wizard opens over the shown window.
    if (argc > 1) {
        const std::string file = argv[1].utf8_string();
        CallAfter([this, file] {
            if (frame_ != nullptr) frame_->ScanSingleFile(file, SystemTempFolder(), 0);
        });
    } else if (open_wizard_at_start_) {
        wxCommandEvent start(UM_START_SELECT_FILE);
        wxPostEvent(frame_, start);
    }
    return true;
}

int CRecoveryApp::OnExit() {
    if (profile_) profile_->Flush();
    return wxApp::OnExit();
}

int CRecoveryApp::FilterEvent(wxEvent& event) {
    // The key reaches no window: wherever the focus is, in the main window
    // or in a dialog over it, F1 opens the help's first page.
    if (event.GetEventType() == wxEVT_CHAR_HOOK && frame_ != nullptr) {
        const auto& key = static_cast<const wxKeyEvent&>(event);
        if (key.GetKeyCode() == WXK_F1 && key.GetModifiers() == wxMOD_NONE) {
            frame_->ShowHelp(0);
            return Event_Processed;
        }
    }
    return Event_Skip;
}

}  // namespace pst
