// "Find Message(s)": searches the messages of the scanned sources. The user
// checks folders in the dialog's own copy of the folder tree, enters
// criteria and runs the search; the matches of every checked folder appear
// grouped by source file, and a double-click opens one in a viewer window.
// For an analysis report the criteria give way to the Analyse panel, which
// runs the same walk to count keys instead.
//
// A run walks the checked folders on the GUI thread and keeps the window
// alive through the sessions' abort poll. Stop only asks the run to end; the
// dialog is running until the walk has returned, and cannot be closed before.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <wx/activityindicator.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/datectrl.h>
#include <wx/dialog.h>
#include <wx/imaglist.h>
#include <wx/textctrl.h>
#include <wx/timectrl.h>
#include <wx/treectrl.h>
#include <wx/weakref.h>

#include "app/logic/busy_state.h"
#include "app/logic/recovery_scan.h"
#include "dialogs/logic/find_form.h"
#include "dialogs/logic/find_result_ref.h"
#include "dialogs/logic/folder_tree_copy.h"
#include "export/listing/listing_criteria.h"
#include "platform/folder_tree_model.h"
#include "platform/prompter.h"

namespace pst {

class CAnalysePanelDlg;
class CFindResultGrid;
class CFoundItemViewerDlg;
class CPelgravMailPreviewView;

// What the dialog needs of the main window.
struct FindHost {
    FolderTreeModel& folder_tree;
    // The main tree's icons and check-box images, which the dialog's copy shows.
    wxImageList* tree_images = nullptr;
    wxImageList* tree_state_images = nullptr;
    // Whether a main-tree item shows in bold (a folder with unread items).
    std::function<bool(TreeItem)> is_bold;
    const SessionList& sessions;
    Prompter& prompter;
    BusyState& busy;  // its stop request is the one the sessions' abort poll answers
    // Opens a result into a viewer's preview; the message file made.
    std::function<std::filesystem::path(const FindResultRef&, CPelgravMailPreviewView&)> open_result;
    // Saves the chosen results in a per-item format of the "Save Options"
    // menu (see kItemSaveCommands).
    std::function<void(const std::vector<FindResultRef>&, int item_format)> save_results;
};

class CFindMessageDlg final : public wxDialog {
public:
    enum : int {
        kIdTree = 1088, kIdFrom = 1042, kIdTo = 1043, kIdSubject = 1049,
        kIdBeforeCheck = 1085, kIdBeforeDate = 1104, kIdBeforeTime = 1105,
        kIdAfterCheck = 1086, kIdAfterDate = 1106, kIdAfterTime = 1107,
        kIdAttachments = 1052, kIdFlagged = 1084,
        kIdFindNow = 1034, kIdStop = 1035, kIdNewSearch = 1036, kIdAnimation = 1054,
        kIdResults = 500,
    };

    CFindMessageDlg(wxWindow* parent, FindHost host, ReportKind report);
    ~CFindMessageDlg() override;

    // Find Now: a search, or in report mode the count of the report's keys.
    void FindNow();
    // Stop: asks the running walk to end.
    void StopSearch();
    // New Search: the form and the results emptied.
    void NewSearch();
    // Double-click on a shown result line: a new viewer window with the item.
    void OpenResultLine(long line);
    // A command of the right-click menu ("Save Options"): the selected
    // results saved in its per-item format.
    void SaveSelected(int item_format);
    // The results of the selected lines, in line order.
    std::vector<FindResultRef> SelectedResults() const;

    bool IsSearching() const { return searching_; }
    ReportKind Report() const { return report_; }
    const ListingCriteria& Criteria() const { return criteria_; }

    // The dialog's tree: a copy of a main-tree item, its check box with its
    // subtree (as a click on the box does), its state.
    wxTreeItemId CopyOf(TreeItem main_item) const;
    void ClickCheckBox(TreeItem main_item);
    bool IsCopyChecked(TreeItem main_item) const;
    const std::vector<CopiedFolder>& Copies() const { return copies_; }

    wxTreeCtrl* FolderTree() const { return tree_; }
    CFindResultGrid* Results() const { return results_; }
    CAnalysePanelDlg* AnalysePanel() const { return panel_; }
    wxTextCtrl* FromEdit() const { return from_; }
    wxTextCtrl* SubjectEdit() const { return subject_; }
    wxCheckBox* BeforeCheck() const { return before_check_; }
    wxCheckBox* AfterCheck() const { return after_check_; }
    wxCheckBox* AttachmentsCheck() const { return attachments_; }
    wxButton* FindNowButton() const { return find_now_; }
    wxButton* StopButton() const { return stop_; }
    // The received-before and received-after bounds (date and time of day).
    void SetBefore(const wxDateTime& when);
    void SetAfter(const wxDateTime& when);
    // The viewer windows still open.
    std::vector<CFoundItemViewerDlg*> Viewers() const;

private:
    wxSizer* BuildCriteria();
    void CopyMainTree();
    void ToggleCopy(const wxTreeItemId& id);
    FindForm ReadForm() const;
    void RunChecked();
    void OnClose(wxCloseEvent& event);
    void OnTreeLeftDown(wxMouseEvent& event);
    void ShowSaveMenu(const wxPoint& where);

    FindHost host_;
    ReportKind report_;
    ListingCriteria criteria_;
    bool searching_ = false;

    std::vector<CopiedFolder> copies_;
    std::vector<wxTreeItemId> copy_ids_;  // parallel to copies_
    std::vector<std::size_t> checked_;    // indices into copies_, of the last run
    std::vector<wxWeakRef<CFoundItemViewerDlg>> viewers_;

    wxTreeCtrl* tree_ = nullptr;
    wxTextCtrl* from_ = nullptr;
    wxTextCtrl* to_ = nullptr;
    wxTextCtrl* subject_ = nullptr;
    wxCheckBox* before_check_ = nullptr;
    wxDatePickerCtrl* before_date_ = nullptr;
    wxTimePickerCtrl* before_time_ = nullptr;
    wxCheckBox* after_check_ = nullptr;
    wxDatePickerCtrl* after_date_ = nullptr;
    wxTimePickerCtrl* after_time_ = nullptr;
    wxCheckBox* attachments_ = nullptr;
    wxCheckBox* flagged_ = nullptr;
    wxButton* find_now_ = nullptr;
    wxButton* stop_ = nullptr;
    wxButton* new_search_ = nullptr;
    wxActivityIndicator* animation_ = nullptr;
    CFindResultGrid* results_ = nullptr;
    CAnalysePanelDlg* panel_ = nullptr;
};

}  // namespace pst
