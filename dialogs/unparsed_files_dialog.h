// "Un parsed files": before a find, the files listed but not scanned yet are
// offered with check boxes; the chosen ones are scanned first.
#pragma once

#include <string>
#include <vector>

#include <wx/listctrl.h>

#include "platform/prompter.h"
#include "ui/standard_dialog.h"

namespace pst {

class CUnparsedFilesDlg final : public CStandardDialog {
public:
    enum : int { kIdList = 1046 };

    CUnparsedFilesDlg(wxWindow* parent, const std::vector<std::string>& files, Prompter& prompter);

    wxListCtrl* List() const { return list_; }
    // The checked paths after OK, in row order.
    const std::vector<std::string>& Chosen() const { return chosen_; }
    // OK: at least one file must be checked.
    void Confirm();

private:
    Prompter& prompter_;
    wxListCtrl* list_;
    std::vector<std::string> chosen_;
};

}  // namespace pst
