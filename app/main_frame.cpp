#include "app/main_frame.h"

#include <algorithm>

#include <wx/menu.h>
#include <wx/rearrangectrl.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include "ui/command_ids.h"
#include "app/folder_view.h"
#include "app/item_list_view.h"
#include "app/logic/toolbar_layout.h"
#include "app/planner_view.h"
#include "ui/mail_preview_view.h"
#include "app/other_item_view.h"
#include "app/preview_tabs.h"
#include "ui/modal_windows.h"
#include "ui/resources.h"
#include "app/splash_window.h"
#include "app/task_pane.h"
#include "dialogs/about_dialog.h"
#include "dialogs/processing_dialog.h"
#include "export/saving/save_report.h"

namespace pst {

namespace {
// Wide enough that the folder tree's usual names are not cut.
constexpr int kLeftColumnWidth = 290;
// Never less than this frame size, whatever the panes need.
const wxSize kLeastFrameSize(700, 500);
constexpr const char* kCloseQuestion = "Are you sure, you want to close this application ?";
}  // namespace

CMainFrame::CMainFrame(SettingsStore& profile, Prompter& prompter)
    : wxFrame(nullptr, wxID_ANY, "PST Recovery", wxDefaultPosition, wxSize(1200, 800)),
      profile_(profile), prompter_(prompter) {
    // Shown at once, not once a window manager has told the size of its
    // frame: wxGTK's deferred show lays a window out at a size of nothing
    // (2x1) before its real size, and GTK reports every bar of the window
    // as sized below its minimum. The frame's size is corrected when the
    // manager's answer comes (and the window is maximised anyway).
    m_deferShow = false;
    // The splash stands while the window is built and goes when it shows.
    splash_ = new CSplashDlg(this);
    splash_->ShowWhileStarting();
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        if (event.IsShown() && splash_->IsShown()) CallAfter([this] { splash_->Hide(); });
    });
    SetIcon(wxIcon(wxString::FromUTF8(ResourcePath("icons/app-icon.png").string()), wxBITMAP_TYPE_PNG));
    BuildMenus();
    BuildToolBar();
    CreateStatusBar();
    SetStatusText("Ready");
    BuildPanes();
    // Before any folder is chosen the preview says what to do first.
    preview_view_->ShowStatusPage("selfolder.html");
    processing_dlg_ = new CProcessingDlg(this, prompter_);
    processing_dlg_->Hide();
    BindCommands();
    BindFrameCommands();
    // The look is fixed; the profile still records it, so a profile written
    // here reads the same wherever it is read.
    profile_.SetInt("Settings", "ApplicationLook", 32839);
}

CMainFrame::~CMainFrame() {
    // The sessions close their files and remove their work folders.
    sessions_.clear();
}

void CMainFrame::BuildMenus() {
    auto* file = new wxMenu;
    file->Append(kCmdSelectFile, "&Select File...\tCtrl+R");
    file->Append(kCmdSave, "&Save\tCtrl+S");
    file->AppendSeparator();
    file->Append(wxID_EXIT, "E&xit");
    auto* view = new wxMenu;
    view->AppendCheckItem(kCmdStatusBar, "&Status Bar");
    view->AppendCheckItem(kCmdTaskBar, "Task Bar");
    // Also here, not only on the toolbar's own menu: a toolbar whose every
    // button is hidden has nothing left to right-click.
    view->AppendSeparator();
    view->Append(kCmdCustomizeToolbar, "&Customize Toolbar...");
    auto* find = new wxMenu;
    find->Append(kCmdFindMessage, "&Find Message\tCtrl+F");
    auto* help = new wxMenu;
    help->Append(wxID_ABOUT, "About");
    help->Append(kCmdSoftwareHelp, "Software &Help\tCtrl+H");
    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(view, "&View");
    bar->Append(find, "Find");
    bar->Append(help, "&Help");
    SetMenuBar(bar);
    bar->Check(kCmdStatusBar, true);
    bar->Check(kCmdTaskBar, true);
}

namespace {

// The toolbar's entries in the program's own order; a separator has no
// command.
struct ToolbarEntry {
    int command;
    const char* label;
    const char* icon;
    const char* help;
};
constexpr ToolbarEntry kToolbarEntries[] = {
    {kCmdSelectFile, "Select File", "tool-select-file", "Select the file to recover (Ctrl+R)"},
    {kCmdSave, "Save", "tool-save", "Save the checked folders (Ctrl+S)"},
    {0, nullptr, nullptr, nullptr},
    {kCmdSaveSnapshot, "Save Snapshot", "tool-save-snapshot", "Save the scan as a snapshot"},
    {kCmdLoadSnapshot, "Load Snapshot", "tool-load-snapshot", "Load a saved snapshot"},
    {0, nullptr, nullptr, nullptr},
    {kCmdFindMessage, "Find Message", "tool-find", "Find messages (Ctrl+F)"},
    {kCmdSoftwareHelp, "Software Help", "tool-help", "Help (Ctrl+H)"},
};
constexpr const char* kToolbarSeparatorName = "(separator)";

}  // namespace

void CMainFrame::BuildToolBar() {
    wxToolBar* bar = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT | wxTB_TEXT | wxTB_HORZ_LAYOUT);
    bar->SetName("Standard");
    bar->SetToolBitmapSize(wxSize(24, 24));
    FillToolBar(ParseToolbarLayout(profile_.GetString(kToolbarProfileSection, kToolbarProfileKey, ""),
                                   std::size(kToolbarEntries)));
    // A right click on the toolbar offers its customisation.
    bar->Bind(wxEVT_TOOL_RCLICKED, [this](wxCommandEvent&) {
        wxMenu menu;
        menu.Append(kCmdCustomizeToolbar, "Customize...");
        PopupMenu(&menu);
    });
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnCustomizeToolbar(); }, kCmdCustomizeToolbar);
}

void CMainFrame::FillToolBar(const std::vector<std::size_t>& layout) {
    wxToolBar* bar = GetToolBar();
    bar->ClearTools();
    for (std::size_t index : layout) {
        const ToolbarEntry& entry = kToolbarEntries[index];
        if (entry.command == 0) {
            bar->AddSeparator();
        } else {
            bar->AddTool(entry.command, entry.label, LoadIcon(entry.icon, 24), entry.help);
        }
    }
    bar->Realize();
    toolbar_layout_ = layout;
}

void CMainFrame::OnCustomizeToolbar() {
    // The entries shown, in their order, then the hidden ones.
    std::vector<std::size_t> entries = toolbar_layout_;
    for (std::size_t index : DefaultToolbarLayout(std::size(kToolbarEntries))) {
        if (std::find(entries.begin(), entries.end(), index) == entries.end()) entries.push_back(index);
    }
    wxArrayInt order;
    wxArrayString names;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ToolbarEntry& entry = kToolbarEntries[entries[i]];
        names.Add(entry.command == 0 ? kToolbarSeparatorName : entry.label);
        const bool shown = i < toolbar_layout_.size();
        order.Add(shown ? static_cast<int>(i) : ~static_cast<int>(i));
    }
    wxRearrangeDialog dialog(this, "Choose the buttons the toolbar shows, and their order:", "Customize", order, names);
    if (dialog.ShowModal() != wxID_OK) return;
    std::vector<std::size_t> layout;
    for (const int item : dialog.GetOrder()) {
        if (item >= 0) layout.push_back(entries[static_cast<std::size_t>(item)]);
    }
    profile_.SetString(kToolbarProfileSection, kToolbarProfileKey, FormatToolbarLayout(layout));
    FillToolBar(layout);
}

void CMainFrame::BuildPanes() {
    auto* client = new wxPanel(this);
    main_splitter_ = new wxSplitterWindow(client, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE | wxSP_3DSASH);
    left_splitter_ = new wxSplitterWindow(main_splitter_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE | wxSP_3DSASH);
    right_splitter_ = new wxSplitterWindow(main_splitter_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE | wxSP_3DSASH);
    folder_view_ = new CPelgravFolderView(left_splitter_, this, prompter_);
    other_item_view_ = new CPelgravOtherItemView(left_splitter_);
    list_view_ = new CPelgravListView(right_splitter_, prompter_);
    list_view_->SetHost(this);
    preview_tabs_ = new CPelgravMailPreviewViewEX(right_splitter_, prompter_);
    preview_view_ = preview_tabs_->SimpleView();
    preview_view_->SetPlannerDateHandler([this](const OleDateTime& date) {
        if (list_view_ != nullptr && list_view_->Planner() != nullptr) list_view_->Planner()->ShowDate(date);
    });
    left_splitter_->SplitHorizontally(folder_view_, other_item_view_);
    right_splitter_->SplitHorizontally(list_view_, preview_tabs_);
    main_splitter_->SplitVertically(left_splitter_, right_splitter_, kLeftColumnWidth);
    task_pane_ = new CSavingTasksPane(client, this);
    ConnectPreviewPanes();

    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(main_splitter_, 1, wxEXPAND);
    sizer->Add(task_pane_, 0, wxEXPAND | wxLEFT, 2);
    client->SetSizer(sizer);
    KeepPanesAtTheirLeastSizes();
    // The frame's bars take their room once it shows: its least size again.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        if (event.IsShown()) CallAfter([this] { KeepFrameAtItsLeastSize(); });
    });

    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        CallAfter([this] { LayoutLeftColumn(); });
    });
    right_splitter_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        // The item list takes the upper half, less 60 pixels.
        const int height = e.GetSize().y;
        if (height > 200 && !list_full_height_) right_splitter_->SetSashPosition(height / 2 - 60);
    });
}

void CMainFrame::KeepPanesAtTheirLeastSizes() {
    // A splitter keeps each pane at its own least size (and never unsplits
    // while its least pane size is above none); GTK cannot lay a control out
    // in less room than it needs, and says so. Measured while the panes are
    // empty: a filled tree or list asks for all its rows, and scrolls.
    const wxSize folders = folder_view_->GetSizer()->CalcMin();
    const wxSize others = other_item_view_->GetSizer()->CalcMin();
    const wxSize list = list_view_->LeastSize();
    const wxSize preview = preview_tabs_->LeastSize();
    folder_view_->SetMinSize(folders);
    other_item_view_->SetMinSize(others);
    list_view_->SetMinSize(list);
    preview_tabs_->SetMinSize(preview);
    const auto column = [](wxSplitterWindow* splitter, const wxSize& upper, const wxSize& lower) {
        const wxSize least(std::max(upper.x, lower.x), upper.y + splitter->GetSashSize() + lower.y);
        splitter->SetMinSize(least);
        splitter->SetMinimumPaneSize(std::min(upper.y, lower.y));
        return least;
    };
    const wxSize left = column(left_splitter_, folders, others);
    const wxSize right = column(right_splitter_, list, preview);
    main_splitter_->SetMinimumPaneSize(std::min(left.x, right.x));
    KeepFrameAtItsLeastSize();
}

void CMainFrame::KeepFrameAtItsLeastSize() {
    // The frame holds both columns, beside the task pane while it is shown
    // (hidden, it leaves the frame free to be narrower).
    const wxSize left = left_splitter_->GetMinSize();
    const wxSize right = right_splitter_->GetMinSize();
    wxSize client(left.x + main_splitter_->GetSashSize() + right.x, std::max(left.y, right.y));
    if (task_pane_->IsShown()) {
        const wxSize task_pane = task_pane_->GetEffectiveMinSize();
        client.x += 2 + task_pane.x;
        client.y = std::max(client.y, task_pane.y);
    }
    wxSize least = ClientToWindowSize(client);
    least.IncTo(kLeastFrameSize);
    SetMinSize(least);
    const wxSize size = GetSize();
    if (size.x < least.x || size.y < least.y) SetSize(wxSize(std::max(size.x, least.x), std::max(size.y, least.y)));
}

void CMainFrame::LayoutLeftColumn() {
    const int height = left_splitter_->GetClientSize().y;
    const int reserve = other_item_pane_small_ ? 120 : 300;
    if (height > reserve) left_splitter_->SetSashPosition(height - reserve);
}

void CMainFrame::BindCommands() {
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnSelectFile(); }, kCmdSelectFile);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnLoadSnapshot(); }, kCmdLoadSnapshot);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, wxID_EXIT);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnAbout(); }, wxID_ABOUT);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnStopProcess(); }, kCmdStop);
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
        GetStatusBar()->Show(e.IsChecked());
        SendSizeEvent();
    }, kCmdStatusBar);
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
        task_pane_->Show(e.IsChecked());
        KeepFrameAtItsLeastSize();
        task_pane_->GetParent()->Layout();
    }, kCmdTaskBar);
    // The task pane's reports are bound with the find commands.
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) { OnTargetCommand(e.GetId()); }, kCmdSavePst, kCmdGoogleApps);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnSaveCommand(); }, kCmdSave);
    Bind(UM_START_SELECT_FILE, [this](wxCommandEvent&) { OnSelectFile(); });
    Bind(UM_PROCESS_COMPLETED, [this](wxCommandEvent&) { OnProcessCompleted(); });
    Bind(UM_STOP_PROCESS, [this](wxCommandEvent&) { OnStopProcess(); });
    Bind(UM_LOAD_FOLDER_ITEMS, &CMainFrame::OnLoadFolderItems, this);
    Bind(UM_PARSE_FOUND_FILE, &CMainFrame::OnParseFoundFile, this);
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
    close_after_modals_.SetOwner(this, wxNewId());
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (ModalWindows::AnyOpen() || busy_.AnyJobRunning()) return;
        close_after_modals_.Stop();
        Destroy();
    }, close_after_modals_.GetId());
    BindFindAndSnapshotCommands();
}

bool CMainFrame::Admitted(FrameCommand command) {
    switch (busy_.Admit(command)) {
    case Admission::Go: return true;
    case Admission::RefuseStop:
        prompter_.Ask(kPleaseStopCurrentProcess, PromptButtons::Ok, PromptIcon::Warning);
        return false;
    case Admission::RefuseWait:
        prompter_.Ask(kPleaseWaitCurrentProcess, PromptButtons::Ok, PromptIcon::Warning);
        return false;
    case Admission::Ignore: return false;
    case Admission::Remember:
        if (command == FrameCommand::Save) busy_.RememberSave();
        if (command == FrameCommand::Close) busy_.RememberClose();
        return false;
    }
    return false;
}

void CMainFrame::OnClose(wxCloseEvent& event) {
    if (closing_ || !event.CanVeto()) {
        closing_ = true;
        busy_.RequestAbort();
        if (processing_dlg_ != nullptr) processing_dlg_->SetKeepShown(false);
        if (busy_.AnyJobRunning()) {
            // The job's handlers are on the stack and its event pump would
            // delete the window under them: the window hides now and goes
            // once the stopped job has unwound.
            busy_.RememberClose();
            ModalWindows::EndAllForClose();
            Hide();
            return;
        }
        if (ModalWindows::AnyOpen()) {
            // A modal loop is on the stack (a dialog, or a search run from
            // one): its idle processing would delete the window under the
            // dialog's caller. The dialogs end, and the window goes once
            // their loops have returned.
            busy_.RememberClose();
            ModalWindows::EndAllForClose();
            Hide();
            if (!close_after_modals_.IsRunning()) close_after_modals_.Start(20);
            return;
        }
        Destroy();
        return;
    }
    if (prompter_.Ask(kCloseQuestion, PromptButtons::YesNo, PromptIcon::Question) != PromptAnswer::Yes) {
        event.Veto();
        return;
    }
    busy_.RequestAbort();
    OfferSnapshotsAtClose();
    if (!Admitted(FrameCommand::Close)) {
        // A job runs: the close is remembered and carried out by the
        // outermost handler once the job has stopped.
        event.Veto();
        return;
    }
    closing_ = true;
    Destroy();
}

void CMainFrame::CarryOutRememberedClose() {
    if (!busy_.IsCloseRemembered() && busy_.TakeDueSave()) {
        // Save was pressed during the job that has just ended.
        CallAfter([this] { OnSaveCommand(); });
        return;
    }
    if (!busy_.TakeDueClose()) return;
    closing_ = true;
    // Closed from the event loop, after the handlers on the stack returned.
    CallAfter([this] { Close(true); });
}

void CMainFrame::OnAbout() {
    CAboutDlg about(this);
    about.ShowModal();
}

}  // namespace pst
