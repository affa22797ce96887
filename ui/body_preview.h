// The body pane of the mail preview: a web view for HTML pages and message
// files, a text control for plain text, and a message line for notices
// (loading, a body that cannot be read). The web view shows only the item's
// own content: pictures the message carries are inlined, a content policy
// stops scripts and every load from elsewhere, and navigations away from the
// page are refused.
//
// The web view (and with it WebKit's web and network processes) is made when
// a page is first shown, but never before the window holding the pane is on
// the screen: a page asked for while the program starts waits until the main
// loop runs, so the main window shows without waiting for WebKit.
#pragma once

#include <filesystem>
#include <string>

#include <wx/panel.h>
#include <wx/textctrl.h>

class wxWebView;
class wxWebViewEvent;

namespace pst {

inline constexpr const char* kBodyUnreadable = "The body of this item cannot be shown: its file could not be read.";

class CBodyPreviewDlg final : public wxPanel {
public:
    explicit CBodyPreviewDlg(wxWindow* parent);

    // The page of an HTML file or a message file; a file that cannot be read
    // shows kBodyUnreadable instead.
    void ShowHtmlFile(const std::filesystem::path& file);
    // An HTML page of the program's own (a status page).
    void ShowHtml(const std::string& html);
    void ShowText(const std::string& text);
    void ShowMessageText(const wxString& text);

    enum class Shown { kNothing, kPage, kText, kMessage };
    Shown Showing() const { return shown_; }
    // Null until the first page is shown (see above).
    wxWebView* Browser() const { return browser_; }
    wxTextCtrl* TextControl() const { return text_; }
    wxTextCtrl* MessageControl() const { return message_; }
    // The page as handed to the web view, and how often it finished loading.
    const std::string& PageHtml() const { return page_html_; }
    int PagesLoaded() const { return pages_loaded_; }

private:
    void Select(Shown shown);
    // Makes the web view and loads the page it is to show, if any.
    void MakeBrowser();
    void OnNavigating(wxWebViewEvent& event);

    wxWebView* browser_ = nullptr;
    wxTextCtrl* text_ = nullptr;
    wxTextCtrl* message_ = nullptr;
    Shown shown_ = Shown::kNothing;
    std::string page_html_;
    int pages_loaded_ = 0;
    bool browser_wanted_ = false;  // made once the main loop runs
};

}  // namespace pst
