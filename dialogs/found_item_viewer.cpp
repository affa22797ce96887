/*
 * Builds the window a find result opens in: a resizable dialog titled with the result's subject
 * whose only child, a mail preview view, fills it. Questions from the view come up over this
 * window.
 */
#include "dialogs/found_item_viewer.h"

#include <wx/sizer.h>

#include "ui/mail_preview_view.h"
#include "ui/resources.h"

namespace pst {

CFoundItemViewerDlg::CFoundItemViewerDlg(wxWindow* parent, const FindResultRef& result)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(result.subject), wxDefaultPosition, wxSize(760, 560),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMAXIMIZE_BOX | wxMINIMIZE_BOX),
      result_(result),
      prompter_(this) {
    SetIcon(wxIcon(wxString::FromUTF8(ResourcePath("icons/tree-mail.png").string()), wxBITMAP_TYPE_PNG));
    view_ = new CPelgravMailPreviewView(this, prompter_);
    view_->SetId(kIdView);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(view_, 1, wxEXPAND);
    SetSizer(sizer);
    // Enter and Escape do not close the window.
    Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent& e) {
        // Escape and Enter are swallowed by not skipping them; every other key goes on to the
        // controls.
        if (e.GetKeyCode() != WXK_ESCAPE && e.GetKeyCode() != WXK_RETURN && e.GetKeyCode() != WXK_NUMPAD_ENTER) {
            e.Skip();
        }
    });
    // Closing destroys the window at once instead of only hiding it.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
}

}  // namespace pst
