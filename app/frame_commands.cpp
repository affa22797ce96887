// The frame's small commands: help pages opened with the desktop's browser,
// the task pane's saving targets, the frame's own keys, its smallest size and
// the splitter bars the user may not drag.
#include <wx/app.h>

#include "ui/command_ids.h"
#include "ui/desktop_open.h"
#include "app/logic/frame_command_rules.h"
#include "app/main_frame.h"
#include "app/task_pane.h"
#include "ui/resources.h"

namespace pst {

void CMainFrame::BindFrameCommands() {
    SetMinSize(wxSize(700, 500));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { ShowHelp(0); }, kCmdSoftwareHelp);
    Bind(wxEVT_HELP, [this](wxHelpEvent&) { ShowHelp(0); });
    Bind(UM_SHOW_HELP_TOPIC, [this](wxCommandEvent& event) { ShowHelp(event.GetInt()); });
    // Ctrl+X closes (asking first), wherever the focus is; the key still
    // goes on to the focused control. (F1 is the application's, in every
    // window.)
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetModifiers() == wxMOD_CONTROL && (event.GetKeyCode() == 'X' || event.GetKeyCode() == 'x')) {
            CallAfter([this] { Close(); });
        }
        event.Skip();
    });
    FixSplitterBars();
}

void CMainFrame::FixSplitterBars() {
    // The folder list's bar stays where the frame puts it; the item list's
    // bar too while the list takes the whole height. The mouse over such a
    // bar does nothing (no drag, no resize cursor, no unsplitting
    // double-click); the veto stands behind it.
    const auto fixed = [this](wxSplitterWindow* splitter, bool always) {
        const auto refuse = [this, splitter, always](wxSplitterEvent& event) {
            if (event.GetEventObject() == splitter && (always || list_full_height_)) {
                event.Veto();
                return;
            }
            event.Skip();
        };
        splitter->Bind(wxEVT_SPLITTER_SASH_POS_CHANGING, refuse);
        splitter->Bind(wxEVT_SPLITTER_DOUBLECLICKED, refuse);
        const auto eat = [this, always](wxMouseEvent& event) {
            if (!always && !list_full_height_) event.Skip();
        };
        for (const wxEventTypeTag<wxMouseEvent>& type : {wxEVT_MOTION, wxEVT_LEFT_DOWN, wxEVT_LEFT_DCLICK,
                                                          wxEVT_RIGHT_DOWN, wxEVT_RIGHT_DCLICK, wxEVT_ENTER_WINDOW}) {
            splitter->Bind(type, eat);
        }
    };
    fixed(left_splitter_, true);
    fixed(right_splitter_, false);
    // The column bar moves, but a double-click never takes a column away.
    main_splitter_->Bind(wxEVT_SPLITTER_DOUBLECLICKED, [this](wxSplitterEvent& event) {
        if (event.GetEventObject() == main_splitter_) {
            event.Veto();
            return;
        }
        event.Skip();
    });
}

void CMainFrame::ShowHelp(int topic) {
    const std::filesystem::path page = HelpPagePath(ResourcePath("help"), topic);
    std::error_code error;
    if (!std::filesystem::is_regular_file(page, error)) {
        prompter_.Ask(kHelpMissing, PromptButtons::Ok, PromptIcon::Warning);
        return;
    }
    // Nothing may simply not happen: with no browser the user learns where
    // the pages are.
    const std::string where = page.string();
    OpenWithDesktop(where, [this, where] {
        prompter_.Ask(NoBrowserForHelpText(where), PromptButtons::Ok, PromptIcon::Warning);
    });
}

void CMainFrame::OnTargetCommand(int command) {
    const TaskEntry* task = TaskOfCommand(command);
    save_target_preset_ = task != nullptr && task->preset ? PresetOf(*task->preset) : 0;
    OnSaveCommand();
    save_target_preset_ = 0;
}

}  // namespace pst
