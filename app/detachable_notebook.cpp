#include "app/detachable_notebook.h"

#include <algorithm>

#include <wx/sizer.h>

namespace pst {
namespace {
// The size a window made without one has (wxWidgets' default).
const wxSize kUnsizedPage(20, 20);
}  // namespace

CDetachableNotebook::CDetachableNotebook(wxWindow* parent, wxWindowID id) : CTabControl(parent, id) {
    Bind(wxEVT_LEFT_DOWN, &CDetachableNotebook::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CDetachableNotebook::OnLeftUp, this);
}

CDetachableNotebook::~CDetachableNotebook() {
    // The floating windows go with the notebook; their pages are not put back.
    for (const Floating& floating : floating_) {
        floating.frame->Unbind(wxEVT_CLOSE_WINDOW, &CDetachableNotebook::OnFloatingClose, this);
        floating.frame->Destroy();
    }
}

void CDetachableNotebook::OnLeftDown(wxMouseEvent& event) {
    pressed_tab_ = HitTest(event.GetPosition());
    event.Skip();
}

void CDetachableNotebook::OnLeftUp(wxMouseEvent& event) {
    event.Skip();
    const int tab = pressed_tab_;
    pressed_tab_ = wxNOT_FOUND;
    if (tab == wxNOT_FOUND) return;
    // Let go outside the notebook: the tab is torn off.
    const wxPoint screen_point = ClientToScreen(event.GetPosition());
    if (GetScreenRect().Contains(screen_point)) return;
    CallAfter([this, tab, screen_point] { DetachPage(static_cast<std::size_t>(tab), screen_point); });
}

wxFrame* CDetachableNotebook::DetachPage(std::size_t index, const wxPoint& screen_point) {
    if (index >= GetPageCount()) return nullptr;
    wxWindow* page = GetPage(index);
    const wxString caption = GetPageText(index);
    const wxSize size = page->GetSize();
    RemovePage(index);
    auto* frame = new wxFrame(wxGetTopLevelParent(this), wxID_ANY, caption, screen_point, wxDefaultSize,
                              wxDEFAULT_FRAME_STYLE | wxFRAME_TOOL_WINDOW | wxFRAME_FLOAT_ON_PARENT);
    page->Reparent(frame);
    page->Show();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(page, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->SetClientSize(wxSize(std::max(size.x, 360), std::max(size.y, 200)));
    frame->Bind(wxEVT_CLOSE_WINDOW, &CDetachableNotebook::OnFloatingClose, this);
    floating_.push_back({page, caption, index, frame});
    frame->Show();
    return frame;
}

wxFrame* CDetachableNotebook::FloatingFrameOf(const wxWindow* page) const {
    for (const Floating& floating : floating_) {
        if (floating.page == page) return floating.frame;
    }
    return nullptr;
}

void CDetachableNotebook::OnFloatingClose(wxCloseEvent& event) {
    Reattach(dynamic_cast<wxFrame*>(event.GetEventObject()));
}

void CDetachableNotebook::Reattach(wxFrame* frame) {
    const auto at = std::find_if(floating_.begin(), floating_.end(), [frame](const Floating& f) { return f.frame == frame; });
    if (at == floating_.end()) return;
    const Floating floating = *at;
    floating_.erase(at);
    floating.frame->GetSizer()->Detach(floating.page);
    // Sized by the floating window, the page asks GTK for that size as its
    // least size, which a smaller main window cannot give its tab (GTK then
    // reports the notebook sized below its minimum): it is made small
    // while the floating window still holds it, as a page never detached
    // is, and back in its tab it takes the notebook's page area.
    floating.page->SetSize(kUnsizedPage);
    floating.page->Reparent(this);
    InsertPage(std::min(floating.index, GetPageCount()), floating.page, floating.caption, true);
    floating.frame->Destroy();
}

}  // namespace pst
