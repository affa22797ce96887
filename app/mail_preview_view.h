// The preview pane: a caption over the body area, which shows the program's
// status pages ("progress.html", "completed.html") or a message text. The
// mail header and the item bodies come with the item opening (a later
// step).
#pragma once

#include <wx/panel.h>
#include <wx/stattext.h>

class wxHtmlWindow;

namespace pst {

class CColorLabel;

class CPelgravMailPreviewView final : public wxPanel {
public:
    explicit CPelgravMailPreviewView(wxWindow* parent);

    // Shows an HTML file of the program's res folder by name.
    void ShowPage(const std::string& name);
    const std::string& ShownPage() const { return shown_page_; }
    // The body pane's message line ("Click item to see preview").
    void ShowMessageText(const wxString& text);
    wxString MessageText() const { return message_->GetLabel(); }
    void SetHeaderFields(const wxString& sender, const wxString& subject, int kind);

private:
    CColorLabel* caption_;
    wxStaticText* message_;
    wxHtmlWindow* body_;
    std::string shown_page_;
};

}  // namespace pst
