// "Select Outlook Express Folder": the folders of the store in the chosen
// store folder as a tree; OK returns the id and name of the picked folder,
// below which the save makes its folders. The store's root is the tree's
// top item, so a new, empty store can be picked too. When the store cannot
// be read the tree stays empty and the lister's error is shown under it.
#pragma once

#include <filesystem>
#include <string>

#include "platform/oe_store.h"
#include "platform/prompter.h"
#include "ui/standard_dialog.h"

class wxStaticText;
class wxTreeCtrl;

namespace pst {

inline constexpr int kOeFolderTreeId = 1088;
inline constexpr const char* kSelectOeFolderTitle = "Select Outlook Express Folder";
inline constexpr const char* kPleaseSelectFolder = "Please select folder";

class CSelectOEFolderDlg final : public CStandardDialog {
public:
    CSelectOEFolderDlg(wxWindow* parent, const std::filesystem::path& store_folder, Prompter& prompter);

    // The choice after OK; the name is empty after Cancel.
    int ChosenFolderId() const { return chosen_id_; }
    const std::string& ChosenFolderName() const { return chosen_name_; }
    // What the lister reported (empty when the store was read).
    const std::string& ErrorText() const { return error_; }
    wxTreeCtrl* Tree() const { return tree_; }
    // Presses a button (wxID_OK or wxID_CANCEL) as a click does.
    void Press(int id);

private:
    void OnOk();

    Prompter& prompter_;
    wxTreeCtrl* tree_ = nullptr;
    wxStaticText* error_label_ = nullptr;
    int chosen_id_ = 0;
    std::string chosen_name_;
    std::string error_;
};

}  // namespace pst
