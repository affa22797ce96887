// The folder-kind pane under the folder list: one button per kind of
// non-mail folder (calendar, contacts, tasks, journal, notes) listing every
// folder of that kind in all opened sources with its path, a click on a
// listed folder selecting it and listing its items as a click in the tree
// does, and a toggle that grows or shrinks the pane. It reads the folder
// tree only; while a scan runs it does nothing.
#pragma once

#include <functional>
#include <vector>

#include <wx/bmpbuttn.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include "app/logic/kind_pane.h"
#include "platform/folder_tree_model.h"

namespace pst {

class CItemKindPaneDlg final : public wxPanel {
public:
    explicit CItemKindPaneDlg(wxWindow* parent);

    // What the pane works with, set by the frame: the folder tree with its
    // bold state, how a listed folder is opened, whether a scan runs, and
    // how the pane is grown (true) or shrunk (false).
    struct Hooks {
        const FolderTreeModel* tree = nullptr;
        std::function<bool(TreeItem)> is_bold;
        std::function<void(TreeItem)> open_folder;
        std::function<bool()> scan_running;
        std::function<void(bool)> resize_pane;
    };
    void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    // A kind button (its id, see kKindButtons), a click on a listed entry,
    // and the toggle, as the user's clicks do.
    void ShowKind(int button_id);
    void ClickEntry(long entry);
    void Toggle();
    // Empties the list ("No item to display"), as before a new scan.
    void ShowNoItems();

    const std::vector<KindFolder>& Entries() const { return entries_; }
    wxListCtrl* List() const { return list_; }
    wxStaticText* EmptyText() const { return empty_text_; }
    wxBitmapButton* Button(int id) const;
    bool Expanded() const { return toggle_.expanded; }

private:
    void ShowList(bool show);

    Hooks hooks_;
    std::vector<wxBitmapButton*> buttons_;
    wxBitmapButton* toggle_button_ = nullptr;
    wxListCtrl* list_ = nullptr;
    wxStaticText* empty_text_ = nullptr;
    std::vector<KindFolder> entries_;
    KindToggle toggle_;
};

}  // namespace pst
