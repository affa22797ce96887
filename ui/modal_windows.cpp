#include "ui/modal_windows.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/weakref.h>

namespace pst {
namespace {

ModalWindows* g_modal_windows = nullptr;

}  // namespace

void ModalWindows::Watch() {
    if (g_modal_windows != nullptr) return;
    g_modal_windows = new ModalWindows;
    g_modal_windows->Register();
}

wxWindow* ModalWindows::InnermostOr(wxWindow* fallback) {
    if (g_modal_windows == nullptr || g_modal_windows->open_.empty()) return fallback;
    return g_modal_windows->open_.back();
}

bool ModalWindows::AnyOpen() {
    return g_modal_windows != nullptr && !g_modal_windows->open_.empty();
}

void ModalWindows::EndAllForClose() {
    if (g_modal_windows == nullptr) return;
    g_modal_windows->refusing_ = true;
    // GTK's message boxes run a loop of their own (IsModal() is false for
    // them) and stay until answered; the caller waits for AnyOpen() anyway.
    const std::vector<wxDialog*> open = g_modal_windows->open_;
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if ((*it)->IsModal()) (*it)->EndModal(wxID_CANCEL);
    }
}

int ModalWindows::Enter(wxDialog* dialog) {
    if (refusing_) return wxID_CANCEL;
    open_.push_back(dialog);
    // Once it shows (the modal loop runs the call), on top and focused
    // whatever was raised meanwhile.
    wxWeakRef<wxDialog> shown(dialog);
    dialog->CallAfter([shown] {
        if (!shown || !shown->IsShown()) return;
        shown->Raise();
        // GTK's own dialogs (files, messages) hold no wx controls and focus
        // themselves once presented.
        if (!shown->GetChildren().empty()) shown->SetFocus();
    });
    return wxID_NONE;
}

void ModalWindows::Exit(wxDialog* dialog) {
    const auto at = std::find(open_.rbegin(), open_.rend(), dialog);
    if (at != open_.rend()) open_.erase(std::next(at).base());
    RedrawUncovered();
}

void ModalWindows::RedrawUncovered() {
    // The windows a box covered are drawn again once it has gone: a web view
    // (the preview) otherwise keeps what it showed around the box, half a
    // page, until something else makes it draw.
    const auto redraw = [] {
        for (wxWindow* window : wxTopLevelWindows) {
            if (window->IsShown()) window->Refresh();
        }
    };
    wxTheApp->CallAfter(redraw);
}

}  // namespace pst
