// "Search PST File(s)": the user picks a folder, starts the search, watches
// the found files appear (the latest on top), may stop it, and chooses one
// file. The search runs inside the Search button's handler and keeps the
// window alive between entries; a second press, captioned "Stop", only
// stops it.
#pragma once

#include <string>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "dialogs/logic/pst_file_finder.h"
#include "platform/prompter.h"
#include "ui/standard_dialog.h"

namespace pst {

class CBrowsePathEdit;

class CSearchPstFilesDlg final : public CStandardDialog {
public:
    CSearchPstFilesDlg(wxWindow* parent, Prompter& prompter);

    // The chosen file after OK.
    const std::string& ChosenPath() const { return chosen_; }
    bool IsSearching() const { return searching_; }

    // The buttons' actions (the tests press them too).
    void SetFolder(const wxString& folder);
    void OnSearch();
    void OnOk();
    wxListCtrl* ResultList() const { return list_; }

private:
    void OnFound(const PstFileFinder& finder, PstFileFinder::Progress code);

    Prompter& prompter_;
    PstFileFinder finder_;
    CBrowsePathEdit* path_;
    wxButton* browse_;
    wxButton* search_;
    wxStaticText* label_;
    wxListCtrl* list_;
    wxGauge* gauge_;
    wxButton* ok_;
    wxButton* cancel_;
    wxTimer timer_;
    std::string chosen_;
    bool searching_ = false;
};

}  // namespace pst
