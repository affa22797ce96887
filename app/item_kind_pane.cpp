/*
 * Builds the folder-kind pane: one icon button per kKindButtons entry, a toggle button, and a
 * two-column list that alternates with a "No item to display" text. A kind button calls ShowKind,
 * which asks the hooks for that kind's folders and fills the list. The rows keep the order of
 * entries_, so ClickEntry can hand a clicked row's folder to the open_folder hook. The kind
 * buttons, the list and the toggle are all ignored while the scan_running hook says a scan runs.
 */
#include "app/item_kind_pane.h"

#include <wx/artprov.h>
#include <wx/sizer.h>

#include "ui/resources.h"

namespace pst {

namespace {

// Down arrow when the pane is expanded, up arrow when it is collapsed.
wxBitmap ToggleIcon(const KindToggle& toggle) {
    return wxArtProvider::GetBitmap(toggle.expanded ? wxART_GO_DOWN : wxART_GO_UP, wxART_BUTTON, wxSize(16, 16));
}

}  // namespace

CItemKindPaneDlg::CItemKindPaneDlg(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    SetBackgroundColour(*wxWHITE);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    for (const KindButton& kind : kKindButtons) {
        auto* button = new wxBitmapButton(this, kind.id, LoadIcon(kind.icon, 16));
        button->SetToolTip(kind.tooltip);
        // The button's id is captured by value, so each button lists its own kind.
        button->Bind(wxEVT_BUTTON, [this, id = kind.id](wxCommandEvent&) { ShowKind(id); });
        buttons->Add(button, 0, wxALL, 2);
        buttons_.push_back(button);
    }
    buttons->AddStretchSpacer();
    toggle_button_ = new wxBitmapButton(this, kKindToggleButton, ToggleIcon(toggle_));
    toggle_button_->SetToolTip(toggle_.tooltip());
    toggle_button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Toggle(); });
    buttons->Add(toggle_button_, 0, wxALL, 2);

    list_ = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxBORDER_NONE);
    list_->AppendColumn("Folder Path", wxLIST_FORMAT_LEFT, 1000);
    // The second column has zero width; it only holds the ".." marker of bold entries.
    list_->AppendColumn("Folder Path", wxLIST_FORMAT_LEFT, 0);
    auto* images = new wxImageList(16, 16, true);
    // Images are added in kKindButtons order, so image i belongs to button i; ShowKind passes that
    // index as the row icon.
    for (const KindButton& kind : kKindButtons) images->Add(LoadIcon(kind.icon, 16));
    list_->AssignImageList(images, wxIMAGE_LIST_SMALL);
    list_->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& event) { ClickEntry(event.GetIndex()); });
    // Set off from the buttons by a border, not by blank lines: the pane is
    // small until a kind is chosen, and blank lines would push the text out
    // of it, leaving a sliver of its letters at the bottom.
    empty_text_ = new wxStaticText(this, wxID_ANY, "No item to display", wxDefaultPosition, wxDefaultSize,
                                   wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(buttons, 0, wxEXPAND);
    sizer->Add(list_, 1, wxEXPAND);
    sizer->Add(empty_text_, 1, wxEXPAND | wxTOP, 12);
    SetSizer(sizer);
    // The pane starts with the empty text, not the list.
    ShowList(false);
}

wxBitmapButton* CItemKindPaneDlg::Button(int id) const {
    // The toggle is found by its fixed id; an id matching no button gives nullptr.
    if (id == kKindToggleButton) return toggle_button_;
    for (wxBitmapButton* button : buttons_) {
        if (button->GetId() == id) return button;
    }
    return nullptr;
}

void CItemKindPaneDlg::ShowList(bool show) {
    list_->Show(show);
    empty_text_->Show(!show);
    // Layout is needed so the sizer hands the freed room to whichever control is now shown.
    Layout();
}

void CItemKindPaneDlg::ShowNoItems() {
    list_->DeleteAllItems();
    entries_.clear();
    ShowList(false);
}

void CItemKindPaneDlg::ShowKind(int button_id) {
    if (hooks_.scan_running && hooks_.scan_running()) return;
    int image = -1, icon = 0;
    for (std::size_t i = 0; i < std::size(kKindButtons); ++i) {
        // The loop does not break, so if two entries shared an id the last one would win.
        if (kKindButtons[i].id == button_id) {
            image = kKindButtons[i].tree_image;
            icon = static_cast<int>(i);
        }
    }
    // An id matching no kind leaves the current list untouched.
    if (image < 0) return;
    list_->DeleteAllItems();
    entries_.clear();
    // Without a tree, entries_ stays empty and the pane falls back to the empty text.
    if (hooks_.tree != nullptr) entries_ = ListKindFolders(*hooks_.tree, image, hooks_.is_bold);
    const wxFont bold = list_->GetFont().Bold();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // Inserting at i keeps list row i equal to entries_[i], which ClickEntry relies on.
        const long row = list_->InsertItem(static_cast<long>(i), wxString::FromUTF8(entries_[i].path), icon);
        if (entries_[i].bold) {
            list_->SetItem(row, 1, "..");
            list_->SetItemFont(row, bold);
        }
    }
    ShowList(!entries_.empty());
    // The pane is grown after every listing, even an empty one.
    if (hooks_.resize_pane) hooks_.resize_pane(true);
}

void CItemKindPaneDlg::ClickEntry(long entry) {
    if (hooks_.scan_running && hooks_.scan_running()) return;
    // Negative or out-of-range indexes (e.g. -1) are ignored.
    if (entry < 0 || static_cast<std::size_t>(entry) >= entries_.size()) return;
    if (hooks_.open_folder) hooks_.open_folder(entries_[static_cast<std::size_t>(entry)].item);
}

void CItemKindPaneDlg::Toggle() {
    if (hooks_.scan_running && hooks_.scan_running()) return;
    toggle_.expanded = !toggle_.expanded;
    toggle_button_->SetBitmap(ToggleIcon(toggle_));
    toggle_button_->SetToolTip(toggle_.tooltip());
    if (hooks_.resize_pane) hooks_.resize_pane(toggle_.expanded);
}

}  // namespace pst
