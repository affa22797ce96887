// The dialogs' hyperlink: underlined text with a hand cursor. A click opens
// nothing by itself; the owner's handler of wxEVT_BUTTON (sent with the
// link's id) does the work.
#pragma once

#include <wx/hyperlink.h>
#include <wx/generic/hyperlink.h>

namespace pst {

class CLinkButton : public wxGenericHyperlinkCtrl {
public:
    CLinkButton(wxWindow* parent, wxWindowID id, const wxString& text);

private:
    void OnLink(wxHyperlinkEvent& event);
};

}  // namespace pst
