// A caption strip: its own text in bold on a solid background, with an
// optional icon before it. The pane captions use RGB(213, 228, 242) with
// black text.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>

namespace pst {

inline const wxColour kCaptionBackground(213, 228, 242);

class CColorLabel : public wxControl {
public:
    CColorLabel(wxWindow* parent, wxWindowID id, const wxString& text);

    void SetText(const wxString& text);
    wxString GetText() const { return text_; }
    void SetIcon(const wxBitmap& icon);
    void SetColours(const wxColour& background, const wxColour& text);

protected:
    wxSize DoGetBestSize() const override;

private:
    void OnPaint(wxPaintEvent& event);

    wxString text_;
    wxBitmap icon_;
    wxColour background_ = kCaptionBackground;
    wxColour foreground_ = *wxBLACK;
};

}  // namespace pst
