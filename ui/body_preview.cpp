#include "ui/body_preview.h"

#include <wx/app.h>
#include <wx/sizer.h>
#include <wx/webview.h>

#include "app/logic/item_page.h"

namespace pst {
namespace {

// Every page is loaded under this address, so that a navigation can be told
// from the page itself.
constexpr const char* kPageUrl = "about:blank";

}  // namespace

CBodyPreviewDlg::CBodyPreviewDlg(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    SetBackgroundColour(*wxWHITE);
    text_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                           wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxBORDER_NONE);
    message_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              wxTE_MULTILINE | wxTE_READONLY | wxTE_NO_VSCROLL | wxBORDER_NONE);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(text_, 1, wxEXPAND);
    sizer->Add(message_, 1, wxEXPAND);
    SetSizer(sizer);
    Select(Shown::kNothing);
}

void CBodyPreviewDlg::MakeBrowser() {
    if (browser_) return;
    browser_ = wxWebView::New(this, wxID_ANY, kPageUrl);
    browser_->EnableHistory(false);
    browser_->EnableContextMenu(false);
    GetSizer()->Prepend(browser_, 1, wxEXPAND);
    browser_->Bind(wxEVT_WEBVIEW_NAVIGATING, &CBodyPreviewDlg::OnNavigating, this);
    browser_->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent&) { ++pages_loaded_; });
    // A page never opens windows of its own.
    browser_->Bind(wxEVT_WEBVIEW_NEWWINDOW, [](wxWebViewEvent&) {});
    Select(shown_);
    if (shown_ == Shown::kPage) browser_->SetPage(wxString::FromUTF8(page_html_), kPageUrl);
}

void CBodyPreviewDlg::Select(Shown shown) {
    shown_ = shown;
    if (browser_) browser_->Show(shown == Shown::kPage);
    text_->Show(shown == Shown::kText);
    message_->Show(shown == Shown::kMessage);
    Layout();
}

void CBodyPreviewDlg::ShowHtmlFile(const std::filesystem::path& file) {
    const std::optional<std::string> page = ReadItemPage(file);
    if (!page) {
        ShowMessageText(kBodyUnreadable);
        return;
    }
    ShowHtml(*page);
}

void CBodyPreviewDlg::ShowHtml(const std::string& html) {
    page_html_ = WithContentPolicy(html);
    Select(Shown::kPage);
    if (browser_) {
        browser_->SetPage(wxString::FromUTF8(page_html_), kPageUrl);
        return;
    }
    if (wxTheApp->IsMainLoopRunning()) {
        MakeBrowser();
    } else if (!browser_wanted_) {
        // Asked while the program starts: the window shows first.
        browser_wanted_ = true;
        CallAfter(&CBodyPreviewDlg::MakeBrowser);
    }
}

void CBodyPreviewDlg::ShowText(const std::string& text) {
    // A text ends at its first NUL (a stored terminator): the text control
    // refuses a whole text that holds one.
    text_->ChangeValue(wxString::FromUTF8(text.substr(0, text.find('\0'))));
    text_->SetInsertionPoint(0);
    Select(Shown::kText);
}

void CBodyPreviewDlg::ShowMessageText(const wxString& text) {
    message_->ChangeValue(text);
    Select(Shown::kMessage);
}

void CBodyPreviewDlg::OnNavigating(wxWebViewEvent& event) {
    if (ClassifyPageRequest(event.GetURL().utf8_string(), kPageUrl) == PageRequest::kAllow) return;
    event.Veto();
}

}  // namespace pst
