// "Manage Recovered PST": for PST output only, whether the new file is split
// after a size and the prefix of its store name.
#pragma once

#include <string>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/textctrl.h>

#include "dialogs/wizard_sheet.h"

namespace pst {

// The split list's texts, index 0 "Do not split file" to 8 (5 GB).
const std::vector<std::string>& SplitOptionTexts();

class CDlgSaving2_1 final : public CWizardPage {
public:
    explicit CDlgSaving2_1(CWertoPropSheet* sheet);

    void OnSetActive() override;
    bool OnWizardNext() override;

    const std::string& Prefix() const { return prefix_; }
    int SplitIndex() const { return split_index_; }

    wxChoice* SplitList() const { return split_; }
    wxCheckBox* AttachPrefix() const { return attach_; }
    wxTextCtrl* PrefixField() const { return prefix_field_; }
    // The check box's handler: the field is enabled while it is checked.
    void OnAttachPrefix();

private:
    wxChoice* split_;
    wxCheckBox* attach_;
    wxTextCtrl* prefix_field_;
    std::string prefix_;
    int split_index_ = 0;
};

}  // namespace pst
