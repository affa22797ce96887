// The frame's side of the preview tabs and the folder-kind pane: the kind
// pane reads the folder tree, opens a listed folder as a click in the tree
// does, waits out scans, and grows or shrinks the left column's lower pane.
#include <wx/treectrl.h>

#include "ui/command_ids.h"
#include "app/folder_view.h"
#include "app/item_kind_pane.h"
#include "app/main_frame.h"
#include "app/other_item_view.h"
#include "app/preview_tabs.h"

namespace pst {

CAdvancePropertyView* CMainFrame::PropertyView() const { return preview_tabs_->PropertyView(); }

void CMainFrame::ConnectPreviewPanes() {
    CItemKindPaneDlg::Hooks hooks;
    hooks.tree = folder_view_;
    hooks.is_bold = [this](TreeItem item) { return folder_view_->IsBold(item); };
    hooks.open_folder = [this](TreeItem item) {
        const wxTreeItemId id = folder_view_->ToWx(item);
        if (!id.IsOk()) return;
        folder_view_->Tree()->SelectItem(id);
        wxCommandEvent request(UM_LOAD_FOLDER_ITEMS);
        request.SetExtraLong(static_cast<long>(item));
        wxPostEvent(this, request);
    };
    hooks.scan_running = [this] { return busy_.IsProcessRunning(); };
    hooks.resize_pane = [this](bool expand) {
        other_item_pane_small_ = !expand;
        LayoutLeftColumn();
    };
    other_item_view_->KindPane()->SetHooks(std::move(hooks));
}

}  // namespace pst
