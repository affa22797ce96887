// The save wizard's first page, "Select Output Type": the targets in one
// list under four group captions. Next turns the chosen row into the output
// type and, for a mail service, its account label and default server. A
// target preset by the task pane is selected when the page opens.
#pragma once

#include <cstddef>
#include <functional>

#include <wx/listctrl.h>

#include "dialogs/logic/save_wizard_state.h"
#include "dialogs/wizard_sheet.h"
#include "platform/settings_store.h"

namespace pst {

class CDlgSaving1 final : public CWizardPage {
public:
    CDlgSaving1(CWertoPropSheet* sheet, SaveWizardState& state, SettingsStore& profile);

    void OnSetActive() override;
    bool OnWizardNext() override;

    // Selects a target row by its index in OutputTypeRows().
    bool SelectRow(std::size_t row);
    // The caption of the selected row, empty when none.
    wxString SelectedCaption() const;
    wxListCtrl* Grid() const { return grid_; }

    SaveOutputType OutputType() const { return output_type_; }
    // True once Next chose a new PST file as the output.
    bool SavesPst() const { return saves_pst_; }
    // The Ghostscript search PDF needs, run on every Next with PDF: 1 found
    // and recorded, 0 not installed, -1 its configuration cannot be written
    // (FindGhostscript's answers). Tests answer instead.
    void SetGhostscriptCheck(std::function<int()> check) { ghostscript_check_ = std::move(check); }

private:
    void OnPreselectTarget();

    SaveWizardState& state_;
    wxListCtrl* grid_;
    std::function<int()> ghostscript_check_;
    SaveOutputType output_type_ = SaveOutputType::kNone;
    bool saves_pst_ = false;
};

}  // namespace pst
