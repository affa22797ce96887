/*
 * Shows the notice that PDF conversion needs Ghostscript: two lines of text around a link button
 * that opens the download page through the desktop, plus an OK button. ConfirmGhostscript shows it
 * modally whenever the lookup did not report Ghostscript as found.
 */
#include "dialogs/ghostscript_info_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "ui/desktop_open.h"
#include "ui/link_button.h"

namespace pst {

CGhostscriptInfoDlg::CGhostscriptInfoDlg(wxWindow* parent)
    : CStandardDialog(parent, wxID_ANY, "Information", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
    SetBackgroundColour(*wxWHITE);
    auto* first = new wxStaticText(this, wxID_ANY,
                                   "Ghostscript needs to be installed to convert PST file(s) to PDF. Download the "
                                   "Ghostscript from the following url :");
    // Wrapping at 420 pixels keeps the long text from stretching the dialog into one wide line.
    first->Wrap(420);
    auto* link = new CLinkButton(this, 1034, kGhostscriptDownloadAddress);
    auto* second = new wxStaticText(this, wxID_ANY, "Start the conversion again after installing Ghostscript.");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(first, 0, wxALL, 14);
    sizer->Add(link, 0, wxLEFT | wxRIGHT, 14);
    sizer->Add(second, 0, wxALL, 14);
    sizer->Add(MakeOkButton(), 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, 14);
    FitAndCentre(sizer);
    link->Bind(wxEVT_BUTTON, [](wxCommandEvent&) { OpenWithDesktop(kGhostscriptDownloadAddress); });
}

bool ConfirmGhostscript(wxWindow* parent, int find_result) {
    // Only 1 lets PDF output go on. Any other value, such as 0 or -1, shows the notice and returns
    // false once it is closed.
    if (find_result == 1) return true;
    CGhostscriptInfoDlg notice(parent);
    notice.ShowModal();
    return false;
}

}  // namespace pst
