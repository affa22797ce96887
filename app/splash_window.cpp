/*
 * Draws the splash picture into an in-memory bitmap and shows it in a borderless, always-on-top
 * dialog that is sized to the picture and centred on the screen. ShowWhileStarting records that
 * the splash was shown and paints it at once.
 */
#include "app/splash_window.h"

#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

#include "ui/resources.h"
#include "dialogs/about_dialog.h"

namespace pst {
namespace {

// The picture: the program's icon and title on the caption colour.
wxBitmap SplashPicture() {
    const wxSize size(470, 180);
    wxBitmap picture(size);
    wxMemoryDC dc(picture);
    dc.SetBackground(wxBrush(wxColour(213, 228, 242)));
    dc.Clear();
    dc.SetPen(wxPen(wxColour(31, 78, 121), 2));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(1, 1, size.x - 2, size.y - 2);
    // The 64-pixel icon sits at x 28, so it ends at x 92, left of the text that starts at x 112.
    dc.DrawBitmap(LoadIcon("app-icon", 64), 28, 58, true);
    wxFont title = wxFontInfo(20).Bold().Family(wxFONTFAMILY_SWISS);
    dc.SetFont(title);
    dc.SetTextForeground(wxColour(31, 78, 121));
    dc.DrawText(kProductTitle, 112, 58);
    dc.SetFont(wxFontInfo(11).Family(wxFONTFAMILY_SWISS));
    dc.SetTextForeground(wxColour(60, 60, 60));
    dc.DrawText(wxString("Version ") + kProductVersion, 114, 98);
    dc.DrawText("Recovers damaged PST, OST and NST files", 114, 120);
    // Deselecting the bitmap ends drawing into it, so that it can be handed to the wxStaticBitmap.
    dc.SelectObject(wxNullBitmap);
    return picture;
}

}  // namespace

CSplashDlg::CSplashDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
               wxBORDER_NONE | wxFRAME_NO_TASKBAR | wxSTAY_ON_TOP) {
    auto* picture = new wxStaticBitmap(this, 189, SplashPicture());
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(picture);
    SetSizerAndFit(sizer);
    CentreOnScreen();
}

void CSplashDlg::ShowWhileStarting() {
    was_shown_ = true;
    Show();
    // Update repaints now instead of waiting for the event loop, which may not run again until the
    // frame is built.
    Update();
}

}  // namespace pst
