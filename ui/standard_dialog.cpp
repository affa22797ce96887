/*
 * Builds the OK and Cancel buttons and the rows they stand in for dialogs derived from
 * CStandardDialog, and installs the outer sizer before keeping the dialog centred on its parent.
 */
#include "ui/standard_dialog.h"

#include "ui/centred_on_parent.h"

namespace pst {

wxButton* CStandardDialog::MakeOkButton(std::function<void()> on_ok, const wxString& label) {
    auto* ok = new wxButton(this, wxID_OK, label);
    // The bound handler does not skip the event, so wxDialog's own OK handling never runs; without
    // on_ok nothing is bound and the button closes the dialog as wxID_OK.
    if (on_ok) ok->Bind(wxEVT_BUTTON, [on_ok = std::move(on_ok)](wxCommandEvent&) { on_ok(); });
    return ok;
}

wxButton* CStandardDialog::MakeCancelButton(const wxString& label) { return new wxButton(this, wxID_CANCEL, label); }

wxStdDialogButtonSizer* CStandardDialog::DesktopButtonRow(wxButton* ok, wxButton* cancel) {
    auto* row = new wxStdDialogButtonSizer;
    row->AddButton(ok);
    row->AddButton(cancel);
    row->Realize();
    return row;
}

wxBoxSizer* CStandardDialog::OkCancelRow(wxButton* ok, wxButton* cancel, int gap) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    row->Add(ok, 0, wxRIGHT, gap);
    row->Add(cancel, 0);
    return row;
}

void CStandardDialog::FitAndCentre(wxSizer* sizer, const wxSize& min_size) {
    SetSizerAndFit(sizer);
    if (min_size != wxDefaultSize) {
        SetMinSize(min_size);
        // Fit runs again because the first fit was made before the minimum was set.
        Fit();
    }
    KeepCentredOnParent(*this);
}

void CStandardDialog::KeepSizeAndCentre(wxSizer* sizer) {
    SetSizer(sizer);
    KeepCentredOnParent(*this);
}

}  // namespace pst
