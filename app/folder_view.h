// The folder list pane: a caption "Folder List" over a check-box tree that
// shows the folder trees of every opened source. It is the engine's folder
// tree model (the sessions insert their folders themselves), turns clicks
// and keys into the frame's folder-load and parse requests, and keeps the
// check boxes of a subtree in step, since a save takes exactly the checked
// folders.
#pragma once

#include <unordered_map>

#include <wx/imaglist.h>
#include <wx/panel.h>
#include <wx/treectrl.h>

#include "app/logic/folder_tree_rules.h"
#include "platform/folder_tree_model.h"
#include "platform/prompter.h"

namespace pst {

class CColorLabel;

class CPelgravFolderView final : public wxPanel, public FolderTreeModel {
public:
    // requests: where UM_LOAD_FOLDER_ITEMS and UM_PARSE_FOUND_FILE go.
    CPelgravFolderView(wxWindow* parent, wxEvtHandler* requests, Prompter& prompter);
    ~CPelgravFolderView() override;

    // The click-ready flag: clear while a scan runs.
    void SetReady(bool ready) { ready_ = ready; }
    bool IsReady() const { return ready_; }

    wxTreeCtrl* Tree() const { return tree_; }
    // A source's root shows its file's name; its text (GetText) and its
    // tooltip are the whole path, so two files of one name stay apart.
    wxString LabelOf(TreeItem item) const;
    std::string ToolTipOf(TreeItem item) const;
    // Selects a source's root and scrolls it into sight (a new scan's).
    void ShowSourceRoot(TreeItem root);
    // The wx item of a tree item id (invalid when unknown), and back.
    wxTreeItemId ToWx(TreeItem item) const;
    TreeItem FromWx(const wxTreeItemId& id) const;

    // FolderTreeModel
    TreeItem InsertItem(TreeItem parent, std::string_view text, int image, int selected_image, bool sorted) override;
    void DeleteItem(TreeItem item) override;
    void DeleteChildren(TreeItem item) override;
    std::string GetText(TreeItem item) const override;
    int GetImage(TreeItem item) const override;
    void SetBold(TreeItem item, bool bold) override;
    bool GetCheck(TreeItem item) const override;
    void SetCheck(TreeItem item, bool checked) override;
    void Expand(TreeItem item) override;
    TreeItem GetFirstChild(TreeItem item) const override;
    TreeItem GetNextSibling(TreeItem item) const override;
    TreeItem GetParent(TreeItem item) const override;

    bool IsBold(TreeItem item) const;

    // The user's actions, also driven by the tests: a click on a part of an
    // item, and a key pressed (key_up false) or released on the caret item.
    void ClickItem(TreeItem item, TreeHitPart part);
    void PressKey(TreeKey key, bool key_up);

private:
    class ItemData;
    void OnLeftDown(wxMouseEvent& event);
    void OnKey(wxKeyEvent& event, bool key_up);
    void ParseFoundFile(TreeItem item);
    void RequestFolderLoad(TreeItem item, bool wait_for_it);
    void ShowWaitMessage();

    wxEvtHandler* requests_;
    Prompter& prompter_;
    CColorLabel* caption_ = nullptr;
    wxTreeCtrl* tree_ = nullptr;
    wxImageList images_;
    wxImageList check_images_;
    bool ready_ = true;
    std::unordered_map<TreeItem, wxTreeItemId> items_;
    // The whole paths of the sources' roots, whose labels are file names.
    std::unordered_map<TreeItem, std::string> root_paths_;
    TreeItem next_id_ = 1;
};

}  // namespace pst
