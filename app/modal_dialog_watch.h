// Counts the modal dialogs whose ShowModal is on the stack, and ends them
// (and refuses new ones) once the window is closing for good. A modal loop
// pumps idle events, so the window may only be destroyed when the count is
// back to zero.
#pragma once

#include <vector>

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/toplevel.h>

namespace pst {

class ModalDialogWatch final : public wxModalDialogHook {
public:
    ModalDialogWatch() { Register(); }

    int Depth() const { return depth_; }

    // Ends every modal dialog still shown, innermost first, and refuses
    // those asked for afterwards: nothing more is asked of a user leaving.
    void EndAllForClose() {
        refusing_ = true;
        std::vector<wxDialog*> shown;
        for (wxWindow* window : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<wxDialog*>(window);
            if (dialog != nullptr && dialog->IsModal()) shown.push_back(dialog);
        }
        for (auto it = shown.rbegin(); it != shown.rend(); ++it) (*it)->EndModal(wxID_CANCEL);
    }

protected:
    int Enter(wxDialog*) override {
        if (refusing_) return wxID_CANCEL;
        ++depth_;
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { --depth_; }

private:
    int depth_ = 0;
    bool refusing_ = false;
};

}  // namespace pst
