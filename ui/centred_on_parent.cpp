/*
 * Keeps a top-level window centred on its parent. KeepCentredOnParent centres the window once and
 * then creates a heap ParentFollower. The follower recentres when the window is shown and when the
 * parent moves or is resized. It unbinds and deletes itself when the window is destroyed, so the
 * caller never owns it.
 */
#include "ui/centred_on_parent.h"

namespace pst {
namespace {

// Lives as long as its window and follows the window's parent.
class ParentFollower final : public wxEvtHandler {
public:
    explicit ParentFollower(wxTopLevelWindow& window) : window_(window), parent_(window.GetParent()) {
        window_.Bind(wxEVT_SHOW, &ParentFollower::OnShow, this);
        window_.Bind(wxEVT_DESTROY, &ParentFollower::OnDestroy, this);
        // A window without a parent is only recentred when it is shown.
        if (parent_ != nullptr) {
            parent_->Bind(wxEVT_SIZE, &ParentFollower::OnParentSized, this);
            parent_->Bind(wxEVT_MOVE, &ParentFollower::OnParentMoved, this);
        }
    }

private:
    void Recentre() {
        // After the event in hand has done its work (the parent's new
        // place is known then).
        wxTopLevelWindow* window = &window_;
        // The lambda captures the window itself, not the follower. It checks IsShown again because
        // the window may have been hidden before it runs.
        window_.CallAfter([window] {
            if (window->IsShown()) window->CentreOnParent();
        });
    }
    void OnShow(wxShowEvent& event) {
        event.Skip();
        if (event.IsShown()) Recentre();
    }
    void OnParentSized(wxSizeEvent& event) {
        event.Skip();
        if (window_.IsShown()) Recentre();
    }
    void OnParentMoved(wxMoveEvent& event) {
        event.Skip();
        if (window_.IsShown()) Recentre();
    }
    void OnDestroy(wxWindowDestroyEvent& event) {
        event.Skip();
        // Only the window's own destroy event ends the follower. Destroy events from other windows
        // are just passed on.
        if (event.GetEventObject() != &window_) return;
        if (parent_ != nullptr) {
            parent_->Unbind(wxEVT_SIZE, &ParentFollower::OnParentSized, this);
            parent_->Unbind(wxEVT_MOVE, &ParentFollower::OnParentMoved, this);
        }
        window_.Unbind(wxEVT_SHOW, &ParentFollower::OnShow, this);
        window_.Unbind(wxEVT_DESTROY, &ParentFollower::OnDestroy, this);
        // Every binding is undone first, so no handler can reach the deleted follower.
        delete this;
    }

    wxTopLevelWindow& window_;
    wxWindow* parent_;
};

}  // namespace

void KeepCentredOnParent(wxTopLevelWindow& window) {
    window.CentreOnParent();
    new ParentFollower(window);
}

}  // namespace pst
