// What the program's small dialogs share: their OK and Cancel buttons, the
// row those buttons stand in at the foot, and the outer sizer's set-up
// (fitted to its contents or kept at the size asked for, centred on the
// window the dialog belongs to).
#pragma once

#include <functional>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>

namespace pst {

class CStandardDialog : public wxDialog {
public:
    using wxDialog::wxDialog;

protected:
    // An "OK" button (wxID_OK). With on_ok a press runs it instead of
    // closing the dialog (on_ok decides whether to close).
    wxButton* MakeOkButton(std::function<void()> on_ok = {}, const wxString& label = "OK");
    wxButton* MakeCancelButton(const wxString& label = "Cancel");
    // OK and Cancel in the desktop's order.
    wxStdDialogButtonSizer* DesktopButtonRow(wxButton* ok, wxButton* cancel);
    // OK, then Cancel gap pixels to its right, pushed to the row's right end
    // where the row is as wide as the dialog.
    wxBoxSizer* OkCancelRow(wxButton* ok, wxButton* cancel, int gap);
    // The dialog's outer sizer: the dialog takes the size its contents ask
    // for (and at least min_size), and is centred on its parent, also once a
    // window manager has placed it (ui/centred_on_parent.h).
    void FitAndCentre(wxSizer* sizer, const wxSize& min_size = wxDefaultSize);
    // The same, keeping the size the dialog was made with.
    void KeepSizeAndCentre(wxSizer* sizer);
};

}  // namespace pst
