// The recovery wizard's source page: one PST file (typed, browsed or found
// by a drive search), a list of several files, or a snapshot of an earlier
// scan. Next checks the choice; the frame reads it after Finish.
#pragma once

#include <wx/listctrl.h>
#include <wx/radiobut.h>

#include "dialogs/history_combo.h"
#include "dialogs/logic/source_selection.h"
#include "dialogs/wizard_sheet.h"
#include "platform/settings_store.h"

namespace pst {

class CWertoSelectEDBFileDlg final : public CWizardPage {
public:
    CWertoSelectEDBFileDlg(CWertoPropSheet* sheet, SettingsStore& profile, Prompter& prompter);

    // Paths the window has open itself; the shared-file check passes them over.
    void SetSkipPaths(const std::string& first, const std::string& second);

    // What the user chose (read after the wizard ended with Finish).
    const SourceSelection& Selection() const { return selection_; }
    bool FinishedHere() const { return finished_here_; }

    void OnSetActive() override;
    bool OnWizardNext() override;
    bool OnWizardFinish() override;

    // The controls' actions, as the buttons run them (the tests run them too).
    void SelectMode(SourceMode mode);
    SourceMode Mode() const { return mode_; }
    void SetSourcePath(const wxString& path);  // as Browse or Search fill the field
    void AddFiles(const std::vector<std::string>& chosen);
    void RemoveSelectedFiles();
    std::vector<std::string> ListedFiles() const;
    CHistoryCombo* SourceCombo() const { return source_combo_; }

private:
    void OnBrowse();
    void OnSearch();
    void OnAdd();

    SettingsStore& profile_;
    Prompter& prompter_;
    SourceSelection selection_;
    SourceMode mode_ = SourceMode::Single;
    bool finished_here_ = false;

    wxRadioButton* single_;
    wxRadioButton* multiple_;
    wxRadioButton* snapshot_;
    CHistoryCombo* source_combo_;
    wxButton* browse_;
    wxButton* search_;
    wxListCtrl* list_;
    wxButton* add_;
    wxButton* remove_;
    // The fields the page keeps without showing them: the source's folder,
    // the STM file beside it and the temporary folder.
    HistoryList folder_history_;
    HistoryList stm_history_;
    HistoryList temp_history_;
    std::string folder_path_;
    std::string stm_path_;
    std::string temp_path_;
};

}  // namespace pst
