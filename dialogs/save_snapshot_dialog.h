// "Save Snapshot": asks where the snapshot of one recovery session goes (a
// folder that exists and a file name); the caller shows which source it is
// for and reads the checked path after OK.
#pragma once

#include <filesystem>

#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "platform/prompter.h"
#include "ui/standard_dialog.h"

namespace pst {

class CBrowsePathEdit;

class CSaveSnapshotDlg final : public CStandardDialog {
public:
    enum : int { kIdFolder = 1042, kIdName = 1043, kIdInfo = 1069, kIdBrowse = 1044 };

    // info: the line above the fields (which source this snapshot is of).
    CSaveSnapshotDlg(wxWindow* parent, const wxString& info, Prompter& prompter);

    CBrowsePathEdit* FolderEdit() const { return folder_; }
    wxTextCtrl* NameEdit() const { return name_; }
    // The snapshot file after OK.
    const std::filesystem::path& SnapshotPath() const { return path_; }
    // OK: the checks; a failure is told and the dialog stays open.
    void Confirm();

private:
    Prompter& prompter_;
    wxStaticText* info_;
    CBrowsePathEdit* folder_;
    wxTextCtrl* name_;
    std::filesystem::path path_;
};

}  // namespace pst
