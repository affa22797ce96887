// The start-up splash: a borderless window with the program's picture,
// shown in the middle of the screen while the main window is built and
// hidden as soon as the main window shows.
#pragma once

#include <wx/dialog.h>

namespace pst {

class CSplashDlg final : public wxDialog {
public:
    explicit CSplashDlg(wxWindow* parent);
    bool WasShown() const { return was_shown_; }
    // Shows the splash (once, while the frame is built).
    void ShowWhileStarting();

private:
    bool was_shown_ = false;
};

}  // namespace pst
