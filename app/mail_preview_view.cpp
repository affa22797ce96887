/*
 * Builds the preview pane as a vertical stack of a caption, a message line and an HTML body, and
 * updates each part. ShowPage records the page name before loading the file from the resource
 * folder, so ShownPage reports the last page requested.
 */
#include "app/mail_preview_view.h"

#include <wx/filename.h>
#include <wx/html/htmlwin.h>
#include <wx/sizer.h>

#include "app/color_label.h"
#include "app/resources.h"

namespace pst {

CPelgravMailPreviewView::CPelgravMailPreviewView(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    SetBackgroundColour(*wxWHITE);
    caption_ = new CColorLabel(this, wxID_ANY, "Preview");
    message_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
    body_ = new wxHtmlWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_AUTO | wxBORDER_NONE);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(caption_, 0, wxEXPAND);
    sizer->Add(message_, 0, wxEXPAND | wxALL, 6);
    // Proportion 1 gives the body all remaining height; the caption and the message line keep
    // their natural heights.
    sizer->Add(body_, 1, wxEXPAND);
    SetSizer(sizer);
}

void CPelgravMailPreviewView::ShowPage(const std::string& name) {
    shown_page_ = name;
    body_->LoadFile(wxFileName(wxString::FromUTF8(ResourcePath(name).string())));
}

void CPelgravMailPreviewView::ShowMessageText(const wxString& text) {
    message_->SetLabel(text);
    // Relayout so the sizer makes room for the new label's size.
    Layout();
}

void CPelgravMailPreviewView::SetHeaderFields(const wxString& sender, const wxString& subject, int kind) {
    // An empty subject brings back the default "Preview" caption.
    caption_->SetText(subject.empty() ? wxString("Preview") : subject);
}

}  // namespace pst
