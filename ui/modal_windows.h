// The modal windows open at a time, innermost last. Each modal box is
// brought to the top and given the focus once it shows, and a message box
// asked for while another modal window is open belongs to that window, not
// to the main window: a window manager keeps a box above the window it
// belongs to and gives that window the focus back when the box closes, so
// a wizard never ends up behind the main window after an error box. Once
// the program closes for good the modal windows end and no new one shows.
#pragma once

#include <vector>

#include <wx/dialog.h>
#include <wx/modalhook.h>

namespace pst {

class ModalWindows final : public wxModalDialogHook {
public:
    // Starts watching (the application does it once).
    static void Watch();
    // The innermost modal window open, or fallback when none is.
    static wxWindow* InnermostOr(wxWindow* fallback);
    // True while the ShowModal of any modal window is on the stack: its
    // loop pumps idle events, so the main window must outlive it.
    static bool AnyOpen();
    // Ends the modal windows, innermost first, and refuses any asked for
    // afterwards: nothing more is asked of a user who is leaving.
    static void EndAllForClose();

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    // Draws every shown top-level window again (after a box over them went).
    static void RedrawUncovered();

    std::vector<wxDialog*> open_;
    bool refusing_ = false;
};

}  // namespace pst
