#include "ui/link_button.h"

namespace pst {

CLinkButton::CLinkButton(wxWindow* parent, wxWindowID id, const wxString& text)
    : wxGenericHyperlinkCtrl(parent, id, text, "#", wxDefaultPosition, wxDefaultSize,
                             wxHL_ALIGN_LEFT | wxNO_BORDER) {
    Bind(wxEVT_HYPERLINK, &CLinkButton::OnLink, this);
}

void CLinkButton::OnLink(wxHyperlinkEvent& event) {
    // Not skipped: the control's own launching of the address stays off.
    wxCommandEvent click(wxEVT_BUTTON, event.GetId());
    click.SetEventObject(this);
    Refresh();
    ProcessWindowEvent(click);
}

}  // namespace pst
