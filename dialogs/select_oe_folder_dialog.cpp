/*
 * Shows the folders of an OE store as a tree and lets the user pick one. The constructor opens the
 * store at store_folder and has COeFolderLister fill the tree through TreeControlSink, which turns
 * the lister's item numbers into tree ids. Any error text from the lister is shown in red under
 * the tree. OK runs OnOk, which records the selected item's folder id and text and ends with
 * wxID_OK. Press sends a button event to a window by its id.
 */
#include "dialogs/select_oe_folder_dialog.h"

#include <wx/button.h>
#include <wx/imaglist.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/treectrl.h>

#include "ui/resources.h"
#include "export/saving/oe_folder_lister.h"

namespace pst {
namespace {

// A tree item's folder id.
class FolderData final : public wxTreeItemData {
public:
    explicit FolderData(OeFolderId id) : id(id) {}
    OeFolderId id;
};

// The lister's view of the dialog's tree: items keyed by their position in
// a list of the control's items.
class TreeControlSink final : public OeFolderTreeSink {
public:
    // The root takes the first slot, so numbers count positions from 1 and the first folder added
    // gets 2.
    TreeControlSink(wxTreeCtrl& tree, wxTreeItemId root) : tree_(tree) { items_.push_back(root); }
    TreeItem AddFolder(TreeItem parent, std::string_view name, int image, OeFolderId folder) override {
        // kTreeRoot maps to the root item; for any other number n the item is items_[n - 1], and
        // at() throws std::out_of_range for a number never handed out.
        const wxTreeItemId parent_id = parent == kTreeRoot ? items_[0] : items_.at(parent - 1);
        // The tree control takes ownership of the FolderData; the same image is used for the
        // normal and the selected state.
        const wxTreeItemId item = tree_.AppendItem(parent_id, wxString::FromUTF8(name.data(), name.size()), image,
                                                   image, new FolderData(folder));
        items_.push_back(item);
        // The size after the push is the new item's 1-based position, for example 2 for the first
        // folder.
        return items_.size();
    }

private:
    wxTreeCtrl& tree_;
    std::vector<wxTreeItemId> items_;  // item n is items_[n - 1]
};

}  // namespace

CSelectOEFolderDlg::CSelectOEFolderDlg(wxWindow* parent, const std::filesystem::path& store_folder,
                                       Prompter& prompter)
    : CStandardDialog(parent, wxID_ANY, kSelectOeFolderTitle, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      prompter_(prompter) {
    tree_ = new wxTreeCtrl(this, kOeFolderTreeId, wxDefaultPosition, wxSize(340, 300),
                           wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_SINGLE | wxBORDER_SUNKEN);
    // Image 3 is the folder picture, as the lister asks for it.
    auto* images = new wxImageList(16, 16, true, 4);
    // Four entries give images 0 to 3; the last two load the same icon, and image 0 is the one the
    // root uses.
    for (const char* name : {"tree-source", "tree-mail", "tree-folder", "tree-folder"}) images->Add(LoadIcon(name));
    tree_->AssignImageList(images);
    error_label_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
    error_label_->SetForegroundColour(*wxRED);

    // The store, lister and sink live only in the constructor; the tree keeps its own items and
    // their FolderData.
    const std::unique_ptr<OeStore> store = OpenOeStoreToList(store_folder);
    COeFolderLister lister(*store);
    // The root carries kOeRootFolder, so choosing it yields that id.
    const wxTreeItemId root = tree_->AddRoot(OeStoreRootName(), 0, 0, new FolderData(kOeRootFolder));
    TreeControlSink sink(*tree_, root);
    if (lister.Initialize(sink)) {
        lister.FillFolderTree(kOeRootFolder, kTreeRoot);
        tree_->ExpandAll();
    } else {
        // When initialization fails, the root goes too, leaving nothing to select, so OK can only
        // ask for a selection.
        tree_->DeleteAllItems();
    }
    if (!lister.ErrorText().empty()) {
        error_ = lister.ErrorText();
        // The reason follows the text after a colon, as "text: reason".
        if (!lister.ErrorReason().empty()) error_ += ": " + lister.ErrorReason();
        error_label_->SetLabel(wxString::FromUTF8(error_));
        // Wraps to the tree's starting width of 340.
        error_label_->Wrap(340);
    } else {
        // A hidden label takes no room in the sizer.
        error_label_->Hide();
    }

    // OK runs OnOk instead of closing at once, so a missing selection keeps the dialog open.
    auto* buttons = OkCancelRow(MakeOkButton([this] { OnOk(); }), MakeCancelButton(), 8);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(tree_, 1, wxEXPAND | wxALL, 10);
    sizer->Add(error_label_, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    sizer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
    FitAndCentre(sizer);
}

// Delivers wxEVT_BUTTON to the window with that id as its own click would, so handlers bound on
// the button run; an id with no window does nothing.
void CSelectOEFolderDlg::Press(int id) {
    wxWindow* button = FindWindow(id);
    if (!button) return;
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

void CSelectOEFolderDlg::OnOk() {
    const wxTreeItemId item = tree_->GetSelection();
    if (!item.IsOk()) {
        prompter_.Ask(kPleaseSelectFolder, PromptButtons::Ok, PromptIcon::Information);
        return;
    }
    // dynamic_cast gives null for an item without FolderData, and the chosen id is then 0.
    auto* data = dynamic_cast<FolderData*>(tree_->GetItemData(item));
    chosen_id_ = data ? static_cast<int>(data->id) : 0;
    chosen_name_ = tree_->GetItemText(item).utf8_string();
    EndModal(wxID_OK);
}

}  // namespace pst
