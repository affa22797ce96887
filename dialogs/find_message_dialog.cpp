/*
 * Builds the find dialog and runs its folder walk. The constructor copies the main folder tree
 * into the dialog's own tree control, with copy_ids_ parallel to copies_. It then lays out either
 * the criteria form above the result grid, or, for a report, the Analyse panel with the grid
 * hidden. FindNow collects the checked copies into checked_ and validates the form or the report.
 * RunChecked then searches each checked folder's session on the GUI thread and feeds the matches
 * into the grid's sink. searching_ blocks opening, saving, New Search and a vetoable close while
 * the walk runs, and viewer windows are tracked through weak references so that they can be
 * destroyed with the dialog.
 */
#include "dialogs/find_message_dialog.h"

#include <algorithm>

#include <wx/display.h>

#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "app/logic/item_open_guard.h"
#include "ui/centred_on_parent.h"
#include "ui/item_save_commands.h"
#include "ui/mail_preview_view.h"
#include "dialogs/analyse_panel.h"
#include "dialogs/find_result_grid.h"
#include "dialogs/found_item_viewer.h"
#include "export/listing/folder_listing.h"

namespace pst {
namespace {

// Item states on the tree copy; they select images in the state image list taken from the host.
constexpr int kUnchecked = 0;
constexpr int kChecked = 1;

// A picker's date with the time of day of the time picker, as a local date-time.
OleDateTime PickedDateTime(const wxDatePickerCtrl* date, const wxTimePickerCtrl* time) {
    const wxDateTime day = date->GetValue();
    int hour = 0, minute = 0, second = 0;
    time->GetTime(&hour, &minute, &second);
    if (!day.IsValid()) return {};
    // wxDateTime months count from zero, hence the +1: for example March, stored as 2, becomes 3.
    // The time of day is read even when the day is invalid, but an invalid day returns a default
    // OleDateTime.
    return OleDateTime::FromParts(day.GetYear(), static_cast<int>(day.GetMonth()) + 1, day.GetDay(), hour, minute,
                                  second);
}

// Enter and Escape do not close the dialog (nor start anything).
void SwallowEnterAndEscape(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (key != WXK_ESCAPE && key != WXK_RETURN && key != WXK_NUMPAD_ENTER) event.Skip();
}

}  // namespace

// A plain search gets a fixed title; a report takes the title of its report texts.
CFindMessageDlg::CFindMessageDlg(wxWindow* parent, FindHost host, ReportKind report)
    : wxDialog(parent, wxID_ANY,
               report == ReportKind::kSearch ? wxString("Find Message(s)")
                                             : wxString::FromUTF8(ReportTextsOf(report).title),
               wxDefaultPosition, wxSize(1100, 700), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMAXIMIZE_BOX),
      host_(std::move(host)), report_(report) {
    ResetCriteria(criteria_);

    auto* look_in = new wxStaticBoxSizer(wxVERTICAL, this, "Look in");
    tree_ = new wxTreeCtrl(look_in->GetStaticBox(), kIdTree, wxDefaultPosition, wxSize(260, -1),
                           wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE);
    look_in->Add(tree_, 1, wxEXPAND);
    // SetImageList does not take ownership, so the lists stay the main tree's; the destructor
    // detaches them again.
    tree_->SetImageList(host_.tree_images);
    tree_->SetStateImageList(host_.tree_state_images);
    // With wxTR_HIDE_ROOT, this empty root is invisible; the copied top-level folders are appended
    // under it and show as roots.
    tree_->AddRoot("");
    // Left clicks are inspected first so a hit on the state icon toggles the check box; any other
    // click is skipped through to normal selection.
    tree_->Bind(wxEVT_LEFT_DOWN, &CFindMessageDlg::OnTreeLeftDown, this);

    auto* right = new wxBoxSizer(wxVERTICAL);
    results_ = new CFindResultGrid(this, kIdResults);
    // In report mode BuildCriteria never runs, so every form and button pointer stays null;
    // RunChecked and NewSearch test for that.
    if (report_ == ReportKind::kSearch) {
        right->Add(BuildCriteria(), 0, wxEXPAND | wxBOTTOM, 8);
        right->Add(results_, 1, wxEXPAND);
    } else {
        // The grid is still created: RunChecked writes into its sink in both modes.
        results_->Hide();
        panel_ = new CAnalysePanelDlg(this, *this, ReportTextsOf(report_));
        right->Add(panel_, 1, wxEXPAND);
    }

    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(look_in, 0, wxEXPAND | wxALL, 8);
    sizer->Add(right, 1, wxEXPAND | wxTOP | wxRIGHT | wxBOTTOM, 8);
    SetSizer(sizer);

    CopyMainTree();
    results_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& e) { OpenResultLine(e.GetIndex()); });
    results_->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [this](wxListEvent& e) {
        const long line = e.GetIndex();
        if (line < 0 || results_->IsCaptionLine(line)) return;
        // A click on a line outside the selection saves that line alone.
        if (results_->GetItemState(line, wxLIST_STATE_SELECTED) == 0) {
            // Deselects every other line first, so only the clicked line is saved.
            for (long other = results_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); other >= 0;
                 other = results_->GetNextItem(other, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
                results_->SetItemState(other, 0, wxLIST_STATE_SELECTED);
            }
            results_->SetItemState(line, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        }
        const wxPoint where = wxGetMousePosition();
        // Shown once the click has finished, from the event loop.
        CallAfter([this, where] { ShowSaveMenu(ScreenToClient(where)); });
    });
    Bind(wxEVT_CHAR_HOOK, SwallowEnterAndEscape);
    Bind(wxEVT_CLOSE_WINDOW, &CFindMessageDlg::OnClose, this);
    // On a small screen the dialog, with its title bar, still fits: a window
    // taller than the screen is put in its corner by the window manager.
    const int display = parent != nullptr ? wxDisplay::GetFromWindow(parent) : wxNOT_FOUND;
    // Without a parent, or on an unknown display, the first display is used. With a 1024x720
    // client area, the default 1100x700 size becomes min(1100, 944) by min(700, 640), that is
    // 944x640.
    const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    SetSize(std::min(GetSize().x, area.width - 80), std::min(GetSize().y, area.height - 80));
    KeepCentredOnParent(*this);
}

CFindMessageDlg::~CFindMessageDlg() {
    // The shared image lists belong to the main tree.
    tree_->SetImageList(nullptr);
    tree_->SetStateImageList(nullptr);
    // Viewers already destroyed have null weak references and are skipped.
    for (auto& viewer : viewers_) {
        if (viewer) viewer->Destroy();
    }
}

wxSizer* CFindMessageDlg::BuildCriteria() {
    const wxDateTime now = wxDateTime::Now();
    // Three rows of four cells: a caption, a text field, a date check box and its date-and-time
    // row. Column 1, the text fields, takes the extra width.
    auto* grid = new wxFlexGridSizer(3, 4, 6, 8);
    grid->AddGrowableCol(1, 1);
    from_ = new wxTextCtrl(this, kIdFrom);
    to_ = new wxTextCtrl(this, kIdTo);
    subject_ = new wxTextCtrl(this, kIdSubject);
    auto add_date = [&](int check_id, const char* caption, int date_id, int time_id, wxCheckBox*& check,
                        wxDatePickerCtrl*& date, wxTimePickerCtrl*& time) {
        check = new wxCheckBox(this, check_id, caption);
        // Each date picker starts at today, and each time picker at midnight.
        date = new wxDatePickerCtrl(this, date_id, now, wxDefaultPosition, wxDefaultSize, wxDP_DROPDOWN | wxDP_SHOWCENTURY);
        time = new wxTimePickerCtrl(this, time_id, wxDateTime::Today());
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(date, 0, wxRIGHT, 4);
        row->Add(time, 0);
        return row;
    };
    grid->Add(new wxStaticText(this, wxID_ANY, "From :"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(from_, 1, wxEXPAND);
    auto* before_row = add_date(kIdBeforeCheck, "Received before :", kIdBeforeDate, kIdBeforeTime, before_check_,
                                before_date_, before_time_);
    grid->Add(before_check_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 16);
    grid->Add(before_row, 0);
    grid->Add(new wxStaticText(this, wxID_ANY, "To :"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(to_, 1, wxEXPAND);
    auto* after_row = add_date(kIdAfterCheck, "Received after :", kIdAfterDate, kIdAfterTime, after_check_,
                               after_date_, after_time_);
    grid->Add(after_check_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 16);
    grid->Add(after_row, 0);
    grid->Add(new wxStaticText(this, wxID_ANY, "Subject :"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(subject_, 1, wxEXPAND);
    attachments_ = new wxCheckBox(this, kIdAttachments, "Message has attachments");
    grid->Add(attachments_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 16);
    // Searching by flag is not offered: the box keeps its cell in the grid,
    // so the rows below stay in place, and stays hidden.
    flagged_ = new wxCheckBox(this, kIdFlagged, "Message is flagged");
    flagged_->Hide();
    // Fills the fourth cell of the subject row so the grid stays three full rows.
    grid->AddSpacer(0);

    find_now_ = new wxButton(this, kIdFindNow, "Find Now");
    stop_ = new wxButton(this, kIdStop, "Stop");
    new_search_ = new wxButton(this, kIdNewSearch, "New Search");
    // Stop is enabled only by RunChecked, for the duration of a run.
    stop_->Disable();
    animation_ = new wxActivityIndicator(this, kIdAnimation);
    animation_->Hide();
    find_now_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { FindNow(); });
    stop_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { StopSearch(); });
    new_search_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { NewSearch(); });
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(find_now_, 0, wxRIGHT, 6);
    buttons->Add(stop_, 0, wxRIGHT, 6);
    buttons->Add(new_search_, 0, wxRIGHT, 12);
    buttons->Add(animation_, 0, wxALIGN_CENTER_VERTICAL);

    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, "Search criteria");
    box->Add(grid, 0, wxEXPAND | wxALL, 6);
    box->Add(buttons, 0, wxALL, 6);
    return box;
}

void CFindMessageDlg::CopyMainTree() {
    tree_->DeleteChildren(tree_->GetRootItem());
    copies_ = CopyFolderTree(host_.folder_tree, host_.is_bold);
    copy_ids_.clear();
    for (const CopiedFolder& copy : copies_) {
        const wxTreeItemId parent =
            copy.parent == kNoCopiedParent ? tree_->GetRootItem() : copy_ids_[copy.parent];
        const int image = copy.image;
        const wxTreeItemId id = tree_->AppendItem(parent, wxString::FromUTF8(copy.text), image, image);
        tree_->SetItemState(id, kUnchecked);
        if (copy.bold) tree_->SetItemBold(id, true);
        copy_ids_.push_back(id);
    }
    // Every parent shows its children.
    for (std::size_t i = 0; i < copies_.size(); ++i) {
        // Expanding waits until every copy is appended, because a parent's children are added
        // after it.
        if (tree_->ItemHasChildren(copy_ids_[i])) tree_->Expand(copy_ids_[i]);
    }
}

wxTreeItemId CFindMessageDlg::CopyOf(TreeItem main_item) const {
    // A linear search; an item that was not copied yields an invalid id, which callers test with
    // IsOk.
    for (std::size_t i = 0; i < copies_.size(); ++i) {
        if (copies_[i].source == main_item) return copy_ids_[i];
    }
    return {};
}

void CFindMessageDlg::ToggleCopy(const wxTreeItemId& id) {
    // Any state other than checked counts as unchecked, so such an item becomes checked.
    const int state = tree_->GetItemState(id) == kChecked ? kUnchecked : kChecked;
    tree_->SetItemState(id, state);
    // The descendants follow the item's new state.
    std::vector<wxTreeItemId> pending{id};
    while (!pending.empty()) {
        const wxTreeItemId parent = pending.back();
        pending.pop_back();
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = tree_->GetFirstChild(parent, cookie); child.IsOk();
             child = tree_->GetNextChild(parent, cookie)) {
            tree_->SetItemState(child, state);
            pending.push_back(child);
        }
    }
}

void CFindMessageDlg::ClickCheckBox(TreeItem main_item) {
    const wxTreeItemId id = CopyOf(main_item);
    if (id.IsOk()) ToggleCopy(id);
}

bool CFindMessageDlg::IsCopyChecked(TreeItem main_item) const {
    const wxTreeItemId id = CopyOf(main_item);
    return id.IsOk() && tree_->GetItemState(id) == kChecked;
}

void CFindMessageDlg::OnTreeLeftDown(wxMouseEvent& event) {
    int flags = 0;
    const wxTreeItemId id = tree_->HitTest(event.GetPosition(), flags);
    // No Skip here, so a click on the check box does not also select the item.
    if (id.IsOk() && (flags & wxTREE_HITTEST_ONITEMSTATEICON)) {
        ToggleCopy(id);
        return;
    }
    event.Skip();
}

FindForm CFindMessageDlg::ReadForm() const {
    FindForm form;
    form.from = from_->GetValue().utf8_string();
    form.to = to_->GetValue().utf8_string();
    form.subject = subject_->GetValue().utf8_string();
    form.attachments_only = attachments_->GetValue();
    form.flagged_only = flagged_->GetValue();
    form.before_on = before_check_->GetValue();
    // Both dates are read even when their check boxes are off; ApplyFindForm decides whether they
    // count.
    form.before = PickedDateTime(before_date_, before_time_);
    form.after_on = after_check_->GetValue();
    form.after = PickedDateTime(after_date_, after_time_);
    return form;
}

void CFindMessageDlg::SetBefore(const wxDateTime& when) {
    before_date_->SetValue(when);
    before_time_->SetValue(when);
}

void CFindMessageDlg::SetAfter(const wxDateTime& when) {
    after_date_->SetValue(when);
    after_time_->SetValue(when);
}

void CFindMessageDlg::FindNow() {
    // Guards against a second walk, since a click can arrive during the event yields of a running
    // one.
    if (searching_) return;
    checked_.clear();
    // checked_ takes indices in copies_ order, which is the order the folders are walked.
    for (std::size_t i = 0; i < copies_.size(); ++i) {
        if (tree_->GetItemState(copy_ids_[i]) == kChecked) checked_.push_back(i);
    }
    const bool any = !checked_.empty();
    if (report_ != ReportKind::kSearch) {
        // A non-empty string is the refusal to show; in report mode nothing is cleared before the
        // run.
        const std::string refusal = PrepareReport(report_, any, criteria_);
        if (!refusal.empty()) {
            host_.prompter.Ask(refusal, PromptButtons::Ok, PromptIcon::Warning);
            return;
        }
        RunChecked();
        return;
    }
    const std::string refusal = ApplyFindForm(ReadForm(), any, criteria_);
    if (!refusal.empty()) {
        host_.prompter.Ask(refusal, PromptButtons::Ok, PromptIcon::Warning);
        return;
    }
    // The results are cleared only after the form is accepted, so a refused search keeps the
    // previous list.
    results_->RemoveAllResults();
    RunChecked();
}

void CFindMessageDlg::RunChecked() {
    searching_ = true;
    // Each button is tested because report mode has none of them.
    if (find_now_ != nullptr) find_now_->Disable();
    if (new_search_ != nullptr) new_search_->Disable();
    if (stop_ != nullptr) stop_->Enable();
    if (animation_ != nullptr) {
        animation_->Show();
        animation_->Start();
        Layout();
    }
    // A stop request left from an earlier run is cleared, or the walk would end before its first
    // folder.
    host_.busy.ClearAbort();

    long found = 0, unread = 0;
    FolderTreeModel& tree = host_.folder_tree;
    for (std::size_t index : checked_) {
        // A stop request ends the walk between folders; within a folder, the session's own abort
        // poll answers it.
        if (host_.busy.IsAbortRequested()) break;
        const TreeItem folder = copies_[index].source;
        RecoverySource* session = FindSessionOfItem(host_.sessions, tree, folder);
        // A folder with no session is skipped and adds nothing to the totals.
        if (session == nullptr) continue;
        criteria_.folder_name = copies_[index].text;
        ListingViews views;
        views.item_list = &results_->Sink();
        // The result count before this folder marks where its matches start: with 12 results
        // already listed and 5 new ones, results 12 to 16 are tagged with this folder.
        const std::size_t first_result = results_->ResultCount();
        const ListingCounts counts = session->SearchFolder(folder, views, criteria_);
        results_->SetFolderOfResultsFrom(first_result, folder);
        found += counts.rows;
        unread += counts.unread_rows;
    }

    if (animation_ != nullptr) {
        animation_->Stop();
        animation_->Hide();
    }
    if (stop_ != nullptr) stop_->Disable();
    searching_ = false;
    if (find_now_ != nullptr) find_now_->Enable();
    if (new_search_ != nullptr) new_search_->Enable();
    results_->Refresh();
    // A search stopped by the window closing reports nothing.
    if (host_.busy.IsCloseRemembered()) return;
    host_.prompter.Ask(SearchFinishedMessage(found, unread), PromptButtons::Ok, PromptIcon::Information);
}

void CFindMessageDlg::StopSearch() {
    // Only a request: the run ends at its next poll and clears the running
    // state itself.
    if (searching_) host_.busy.RequestAbort();
}

void CFindMessageDlg::NewSearch() {
    // A null form means report mode, which has nothing to reset.
    if (searching_ || from_ == nullptr) return;
    from_->Clear();
    to_->Clear();
    subject_->Clear();
    attachments_->SetValue(false);
    // Only the date check boxes are cleared; the pickers keep their values.
    after_check_->SetValue(false);
    before_check_->SetValue(false);
    results_->RemoveAllResults();
}

void CFindMessageDlg::OpenResultLine(long line) {
    // Opening an item while the walk is listing would share the session's
    // work files with it: results open once the run has ended.
    if (searching_) return;
    const std::optional<FindResultRef> result = results_->ResultAt(line);
    // Lines without a result, such as caption lines, open nothing.
    if (!result) return;
    auto* viewer = new CFoundItemViewerDlg(this, *result);
    viewers_.emplace_back(viewer);
    // A result that cannot be read shows an empty preview; running out of
    // memory is said.
    const ItemOpenOutcome outcome = RunItemOpening([&] {
        // Without an open_result callback, the viewer is shown with no file.
        if (host_.open_result) viewer->SetOpenedFile(host_.open_result(*result, *viewer->View()));
    });
    if (outcome == ItemOpenOutcome::kOutOfMemory) viewer->View()->ShowMessageText(kItemOutOfMemoryText);
    viewer->Show();
}

std::vector<CFoundItemViewerDlg*> CFindMessageDlg::Viewers() const {
    std::vector<CFoundItemViewerDlg*> open;
    for (const auto& viewer : viewers_) {
        // A viewer whose Destroy is pending is no longer counted as open.
        if (viewer && !viewer->IsBeingDeleted()) open.push_back(viewer.get());
    }
    return open;
}

void CFindMessageDlg::ShowSaveMenu(const wxPoint& where) {
    // "Save Options": the item list's save commands.
    wxMenu menu;
    for (const ItemSaveCommand& save : kItemSaveCommands) menu.Append(save.command, save.label);
    // The menu ids are the save commands; a dismissed menu matches none of them and saves nothing.
    const int chosen = GetPopupMenuSelectionFromUser(menu, where);
    for (const ItemSaveCommand& save : kItemSaveCommands) {
        if (save.command == chosen) SaveSelected(save.format);
    }
}

std::vector<FindResultRef> CFindMessageDlg::SelectedResults() const {
    std::vector<FindResultRef> chosen;
    for (long line = results_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); line >= 0;
         line = results_->GetNextItem(line, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        // Caption lines and other lines without a result are left out.
        if (auto result = results_->ResultAt(line)) chosen.push_back(*result);
    }
    return chosen;
}

void CFindMessageDlg::SaveSelected(int item_format) {
    // The walk still reads the sessions: results are saved once it has ended.
    if (searching_ || !host_.save_results) return;
    const std::vector<FindResultRef> chosen = SelectedResults();
    if (chosen.empty()) return;
    // Nothing else of the dialog runs while the results are saved (the
    // save pumps events as it goes).
    Disable();
    host_.save_results(chosen, item_format);
    Enable();
}

void CFindMessageDlg::OnClose(wxCloseEvent& event) {
    if (searching_) {
        host_.prompter.Ask(kCannotCloseWhileSearching, PromptButtons::Ok, PromptIcon::Warning);
        // When the close cannot be vetoed, the dialog goes on closing even though the walk is
        // still running.
        if (event.CanVeto()) {
            event.Veto();
            return;
        }
    }
    for (auto& viewer : viewers_) {
        if (viewer) viewer->Destroy();
    }
    viewers_.clear();
    // The dialog may be shown modal or modeless, and it ends each way accordingly.
    if (IsModal()) {
        EndModal(wxID_CANCEL);
    } else {
        Hide();
    }
}

}  // namespace pst
