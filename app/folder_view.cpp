/*
 * Adapts a wxTreeCtrl to the engine's folder tree model. Plain numeric TreeItem ids map to wx
 * items through items_. Each wx item owns an ItemData whose destructor removes its id from items_
 * and root_paths_, so a delete anywhere in the tree keeps both maps in step. Items at the top
 * level (sources' roots) keep their whole path in root_paths_ but show only its last part. Check
 * boxes are state images 0 and 1. Clicks and keys become a hit part or a key, DecideTreeClick or
 * DecideTreeKey turns that into actions, and the actions set subtree checks, prompt the user to
 * wait, or send UM_PARSE_FOUND_FILE and UM_LOAD_FOLDER_ITEMS to requests_.
 */
#include "app/folder_view.h"

#include <wx/dcmemory.h>
#include <wx/renderer.h>
#include <wx/sizer.h>

#include "app/color_label.h"
#include "app/command_ids.h"
#include "app/logic/busy_state.h"
#include "app/resources.h"

namespace pst {

// Each wx item carries its id; the id's entry goes with the item.
class CPelgravFolderView::ItemData final : public wxTreeItemData {
public:
    // The data holds a reference to the view, so every item must go before the view's maps do; the
    // view's destructor sees to that.
    ItemData(CPelgravFolderView& view, TreeItem id) : view_(view), id_(id) {}
    // wx destroys the data when the item is deleted, alone, with its parent or by DeleteAllItems,
    // so the id's entries go at the same time.
    ~ItemData() override {
        view_.items_.erase(id_);
        view_.root_paths_.erase(id_);
    }
    TreeItem Id() const { return id_; }

private:
    CPelgravFolderView& view_;
    TreeItem id_;
};

namespace {

// These state numbers are positions in check_images_ and must match the order in which the
// constructor adds the two bitmaps.
constexpr int kUnchecked = 0;
constexpr int kChecked = 1;

// The native check box is drawn at 14 by 14 pixels on a white 16 by 16 bitmap with alpha. The
// inner block ends the memory DC before the bitmap is returned, so the bitmap is no longer
// selected into it.
wxBitmap CheckBoxBitmap(wxWindow* window, bool checked) {
    wxBitmap bitmap(16, 16, 32);
    bitmap.UseAlpha();
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        wxRendererNative::Get().DrawCheckBox(window, dc, wxRect(1, 1, 14, 14), checked ? wxCONTROL_CHECKED : wxCONTROL_NONE);
    }
    return bitmap;
}

// The tree's images by index: 1 calendar, 4 journal, 5 sticky notes,
// 8 tasks, 9 source file, 10 mail and other folders, 11 contacts, 12 spare.
const char* const kTreeIcons[] = {"tree-folder",  "tree-calendar", "tree-folder", "tree-folder", "tree-journal",
                                  "tree-notes",   "tree-folder",   "tree-folder", "tree-tasks",  "tree-source",
                                  "tree-folder",  "tree-contacts", "tree-trash"};

}  // namespace

CPelgravFolderView::CPelgravFolderView(wxWindow* parent, wxEvtHandler* requests, Prompter& prompter)
    : wxPanel(parent, wxID_ANY), requests_(requests), prompter_(prompter), images_(16, 16, true),
      check_images_(16, 16, true) {
    caption_ = new CColorLabel(this, wxID_ANY, "Folder List");
    tree_ = new wxTreeCtrl(this, kIdFolderTree, wxDefaultPosition, wxDefaultSize,
                           wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE | wxBORDER_NONE);
    // Icons are added in table order, so a name's index in kTreeIcons is the image number that
    // InsertItem's callers pass.
    for (const char* icon : kTreeIcons) images_.Add(LoadIcon(icon));
    tree_->SetImageList(&images_);
    check_images_.Add(CheckBoxBitmap(tree_, false));
    check_images_.Add(CheckBoxBitmap(tree_, true));
    tree_->SetStateImageList(&check_images_);
    // The hidden root stands for kTreeRoot. It carries no ItemData, so ToWx and FromWx treat it
    // apart.
    tree_->AddRoot("");

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(caption_, 0, wxEXPAND);
    sizer->Add(tree_, 1, wxEXPAND);
    SetSizer(sizer);

    tree_->Bind(wxEVT_LEFT_DOWN, &CPelgravFolderView::OnLeftDown, this);
    tree_->Bind(wxEVT_TREE_ITEM_GETTOOLTIP, [this](wxTreeEvent& event) {
        const auto* data = dynamic_cast<ItemData*>(tree_->GetItemData(event.GetItem()));
        // Only source roots have a tooltip; an empty text leaves the event without one.
        const std::string tip = data != nullptr ? ToolTipOf(data->Id()) : std::string();
        if (!tip.empty()) event.SetToolTip(wxString::FromUTF8(tip));
    });
    tree_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) { OnKey(e, false); });
    tree_->Bind(wxEVT_KEY_UP, [this](wxKeyEvent& e) { OnKey(e, true); });
    // The tree must never toggle or activate on Space by itself.
    tree_->Bind(wxEVT_CHAR, [](wxKeyEvent& e) {
        // Space is swallowed here, so checking by Space is done only through OnKey and PressKey.
        if (e.GetKeyCode() != WXK_SPACE) e.Skip();
    });
}

CPelgravFolderView::~CPelgravFolderView() {
    // The items' data erase their own entries while the tree goes.
    tree_->DeleteAllItems();
}

wxTreeItemId CPelgravFolderView::ToWx(TreeItem item) const {
    if (item == kTreeRoot) return tree_->GetRootItem();
    const auto found = items_.find(item);
    // Unknown ids give an invalid wx id, which every caller tests with IsOk before use.
    return found == items_.end() ? wxTreeItemId() : found->second;
}

TreeItem CPelgravFolderView::FromWx(const wxTreeItemId& id) const {
    if (!id.IsOk()) return kNoTreeItem;
    if (id == tree_->GetRootItem()) return kTreeRoot;
    const auto* data = dynamic_cast<ItemData*>(tree_->GetItemData(id));
    return data != nullptr ? data->Id() : kNoTreeItem;
}

TreeItem CPelgravFolderView::InsertItem(TreeItem parent, std::string_view text, int image, int selected_image,
                                        bool sorted) {
    const wxTreeItemId parent_id = ToWx(parent);
    if (!parent_id.IsOk()) return kNoTreeItem;
    wxString label = wxString::FromUTF8(text.data(), text.size());
    // Ids come from a counter that starts at 1 and is never reused, so the id of a deleted item
    // never points to a new one.
    const TreeItem id = next_id_++;
    if (parent == kTreeRoot) {
        root_paths_[id] = std::string(text);
        // A path such as "/data/a/box.pst" shows as "box.pst". Text with no '/' is kept whole, and
        // text that ends in '/' keeps its full label because the part after the last '/' is empty.
        const wxString name = label.AfterLast('/');
        if (!name.empty()) label = name;
    }
    auto* data = new ItemData(*this, id);
    wxTreeItemId inserted;
    if (sorted) {
        // After the last sibling that does not sort after the new text.
        wxTreeItemId previous;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId c = tree_->GetFirstChild(parent_id, cookie); c.IsOk(); c = tree_->GetNextChild(parent_id, cookie)) {
            // Siblings are compared by label and without case. With "Archive", "Inbox" and "Sent",
            // a new "inbox" goes after "Inbox", because an equal label does not stop the scan and
            // "Sent" does.
            if (tree_->GetItemText(c).CmpNoCase(label) > 0) break;
            previous = c;
        }
        // When even the first sibling sorts after the new label, no sibling comes before it and
        // the item goes first.
        inserted = previous.IsOk() ? tree_->InsertItem(parent_id, previous, label, image, selected_image, data)
                                   : tree_->PrependItem(parent_id, label, image, selected_image, data);
    } else {
        inserted = tree_->AppendItem(parent_id, label, image, selected_image, data);
    }
    // Every item starts unchecked, and GetCheck reads only state kChecked as checked.
    tree_->SetItemState(inserted, kUnchecked);
    items_[id] = inserted;
    return id;
}

void CPelgravFolderView::DeleteItem(TreeItem item) {
    const wxTreeItemId id = ToWx(item);
    // The hidden root is never deleted. Its children are removed through DeleteChildren instead.
    if (id.IsOk() && item != kTreeRoot) tree_->Delete(id);
    root_paths_.erase(item);
}

void CPelgravFolderView::DeleteChildren(TreeItem item) {
    const wxTreeItemId id = ToWx(item);
    if (id.IsOk()) tree_->DeleteChildren(id);
    // Clearing the root's children removes every source, so all root paths go too.
    if (item == kTreeRoot) root_paths_.clear();
}

std::string CPelgravFolderView::GetText(TreeItem item) const {
    const wxTreeItemId id = ToWx(item);
    if (!id.IsOk()) return {};
    // For a source root the whole stored path is returned, not its shorter label.
    if (const auto root = root_paths_.find(item); root != root_paths_.end()) return root->second;
    return tree_->GetItemText(id).utf8_string();
}

wxString CPelgravFolderView::LabelOf(TreeItem item) const {
    const wxTreeItemId id = ToWx(item);
    return id.IsOk() ? tree_->GetItemText(id) : wxString();
}

std::string CPelgravFolderView::ToolTipOf(TreeItem item) const {
    const auto root = root_paths_.find(item);
    return root != root_paths_.end() ? root->second : std::string();
}

void CPelgravFolderView::ShowSourceRoot(TreeItem root) {
    const wxTreeItemId id = ToWx(root);
    if (!id.IsOk()) return;
    tree_->SelectItem(id);
    tree_->EnsureVisible(id);
    tree_->ScrollTo(id);
}

int CPelgravFolderView::GetImage(TreeItem item) const {
    const wxTreeItemId id = ToWx(item);
    return id.IsOk() ? tree_->GetItemImage(id) : -1;
}

void CPelgravFolderView::SetBold(TreeItem item, bool bold) {
    const wxTreeItemId id = ToWx(item);
    if (id.IsOk()) tree_->SetItemBold(id, bold);
}

bool CPelgravFolderView::IsBold(TreeItem item) const {
    const wxTreeItemId id = ToWx(item);
    return id.IsOk() && tree_->IsBold(id);
}

bool CPelgravFolderView::GetCheck(TreeItem item) const {
    const wxTreeItemId id = ToWx(item);
    // Ids that cannot be found read as unchecked.
    return id.IsOk() && tree_->GetItemState(id) == kChecked;
}

void CPelgravFolderView::SetCheck(TreeItem item, bool checked) {
    const wxTreeItemId id = ToWx(item);
    // The hidden root never gets a check state.
    if (id.IsOk() && item != kTreeRoot) tree_->SetItemState(id, checked ? kChecked : kUnchecked);
}

void CPelgravFolderView::Expand(TreeItem item) {
    const wxTreeItemId id = ToWx(item);
    // Only items that have children are expanded; the hidden root is never expanded through this
    // call.
    if (id.IsOk() && item != kTreeRoot && tree_->ItemHasChildren(id)) tree_->Expand(id);
}

TreeItem CPelgravFolderView::GetFirstChild(TreeItem item) const {
    const wxTreeItemId id = ToWx(item);
    if (!id.IsOk()) return kNoTreeItem;
    wxTreeItemIdValue cookie;
    return FromWx(tree_->GetFirstChild(id, cookie));
}

TreeItem CPelgravFolderView::GetNextSibling(TreeItem item) const {
    const wxTreeItemId id = ToWx(item);
    // The hidden root has no siblings and no parent of its own.
    if (!id.IsOk() || item == kTreeRoot) return kNoTreeItem;
    return FromWx(tree_->GetNextSibling(id));
}

TreeItem CPelgravFolderView::GetParent(TreeItem item) const {
    const wxTreeItemId id = ToWx(item);
    if (!id.IsOk() || item == kTreeRoot) return kNoTreeItem;
    return FromWx(tree_->GetItemParent(id));
}

void CPelgravFolderView::ShowWaitMessage() {
    prompter_.Ask(kPleaseWaitCurrentProcess, PromptButtons::Ok, PromptIcon::Warning);
}

void CPelgravFolderView::ParseFoundFile(TreeItem item) {
    // Removing the placeholder and asking for the parse go together, so a
    // file is parsed once through this view.
    DeleteItem(GetFirstChild(item));
    wxCommandEvent request(UM_PARSE_FOUND_FILE);
    // The item id travels in the event's extra long for the handler to read.
    request.SetExtraLong(static_cast<long>(item));
    wxPostEvent(requests_, request);
}

void CPelgravFolderView::RequestFolderLoad(TreeItem item, bool wait_for_it) {
    wxCommandEvent request(UM_LOAD_FOLDER_ITEMS);
    request.SetExtraLong(static_cast<long>(item));
    if (wait_for_it) {
        // ProcessEvent handles the load before this call returns, while wxPostEvent only queues
        // it; key presses wait, and clicks do not.
        requests_->ProcessEvent(request);
    } else {
        wxPostEvent(requests_, request);
    }
}

void CPelgravFolderView::ClickItem(TreeItem item, TreeHitPart part) {
    // The placeholder and check state are only read for a real hit, so a miss passes false for
    // both.
    const bool hit = item != kNoTreeItem && part != TreeHitPart::None;
    const TreeClickAction action =
        DecideTreeClick(ready_, hit, part, hit && HasParsePlaceholder(*this, item), hit && GetCheck(item));
    if (action.show_wait_message) {
        ShowWaitMessage();
        // A wait message ends the click, so none of the other actions run while the view is not
        // ready.
        return;
    }
    if (action.set_subtree_check) {
        // Our boxes are images: the item itself toggles here too.
        SetCheck(item, action.subtree_check);
        SetSubtreeCheck(*this, item, action.subtree_check);
    }
    if (action.parse_found_file) ParseFoundFile(item);
    if (action.load_folder) RequestFolderLoad(item, false);
    // Focus goes back to the tree after any other click action, so keys keep reaching OnKey.
    tree_->SetFocus();
}

void CPelgravFolderView::PressKey(TreeKey key, bool key_up) {
    // The caret is the tree's focused item. Having none, or the hidden root, means there is no
    // caret to act on.
    const TreeItem caret = FromWx(tree_->GetFocusedItem());
    const bool has_caret = caret != kNoTreeItem && caret != kTreeRoot;
    const TreeKeyAction action =
        DecideTreeKey(ready_, key, key_up, has_caret, has_caret && HasParsePlaceholder(*this, caret));
    // Unlike a click, the wait message here does not stop the other actions; each flag of the
    // action decides on its own.
    if (action.show_wait_message) ShowWaitMessage();
    if (action.toggle_check) {
        const bool checked = !GetCheck(caret);
        SetCheck(caret, checked);
        SetSubtreeCheck(*this, caret, checked);
    }
    if (action.parse_found_file) ParseFoundFile(caret);
    if (action.load_folder) RequestFolderLoad(caret, true);
}

void CPelgravFolderView::OnLeftDown(wxMouseEvent& event) {
    int flags = 0;
    const wxTreeItemId id = tree_->HitTest(event.GetPosition(), flags);
    TreeHitPart part = TreeHitPart::None;
    if (id.IsOk()) {
        // The flags are tested in this order and the first match wins, so a check box hit beats a
        // label hit.
        if (flags & wxTREE_HITTEST_ONITEMSTATEICON) {
            part = TreeHitPart::CheckBox;
        } else if (flags & wxTREE_HITTEST_ONITEMLABEL) {
            part = TreeHitPart::Label;
        } else if (flags & wxTREE_HITTEST_ONITEMICON) {
            part = TreeHitPart::Icon;
        } else if (flags & wxTREE_HITTEST_ONITEMBUTTON) {
            part = TreeHitPart::Button;
        } else if (flags & (wxTREE_HITTEST_ONITEMINDENT | wxTREE_HITTEST_ONITEMRIGHT)) {
            part = TreeHitPart::Indent;
        }
    }
    const TreeItem item = FromWx(id);
    // When not ready the event is not skipped, so the tree neither selects nor expands. ClickItem
    // still runs so the user is told to wait.
    if (!ready_) {
        // While a scan runs the tree keeps its selection.
        if (item != kNoTreeItem) CallAfter([this, item, part] { ClickItem(item, part); });
        return;
    }
    event.Skip();  // the tree selects and expands as usual
    if (item != kNoTreeItem && part != TreeHitPart::None) {
        // ClickItem is queued to run after the tree has handled the skipped click.
        CallAfter([this, item, part] { ClickItem(item, part); });
    }
}

void CPelgravFolderView::OnKey(wxKeyEvent& event, bool key_up) {
    TreeKey key = TreeKey::Other;
    switch (event.GetKeyCode()) {
    case WXK_SPACE: key = TreeKey::Space; break;
    case WXK_UP: key = TreeKey::Up; break;
    case WXK_DOWN: key = TreeKey::Down; break;
    default: break;
    }
    if (key == TreeKey::Other) {
        event.Skip();
        return;
    }
    // Here DecideTreeKey is asked only whether to swallow the key, with a caret and no placeholder
    // assumed. PressKey makes the real decision from the actual caret.
    const TreeKeyAction action = DecideTreeKey(ready_, key, key_up, true, false);
    // Skip only marks the event for further handling, so the tree still gets the key after
    // PressKey runs.
    if (!action.swallow) event.Skip();
    PressKey(key, key_up);
}

}  // namespace pst
