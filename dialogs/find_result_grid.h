// The find dialog's results: the rows a find listing writes (the columns of
// kSearchResultColumns), shown grouped by source file with a caption row per
// file. A virtual list, so thousands of results show at once; each result
// is kept as one compact record.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/imaglist.h>
#include <wx/listctrl.h>

#include "dialogs/logic/find_result_ref.h"
#include "platform/compact_item_rows.h"
#include "platform/folder_tree_model.h"
#include "platform/item_list_sink.h"

namespace pst {

class CFindResultGrid final : public wxListCtrl {
public:
    CFindResultGrid(wxWindow* parent, wxWindowID id);
    ~CFindResultGrid() override;

    // Where a find listing writes its results.
    ItemListSink& Sink();
    std::size_t ResultCount() const { return rows_.Count(); }
    void AddResult(const ItemRow& row, bool redraw);
    // Notes the folder of the results from the first_row-th on (its
    // "HTREEITEM" cell), as the search finishes each folder.
    void SetFolderOfResultsFrom(std::size_t first_row, TreeItem folder);
    void RemoveAllResults();

    // The n-th result as written (the results in the order they came).
    ItemRowView Result(std::size_t n) const { return rows_[n]; }
    // The shown line's result (none for a group caption or no line).
    std::optional<FindResultRef> ResultAt(long line) const;
    bool IsCaptionLine(long line) const;
    // The shown line of the n-th result.
    long LineOfRow(std::size_t row) const;

    // The text colour of a result line (red for lost and deleted items);
    // none for caption lines.
    std::optional<wxColour> LineTextColour(long line) const;

private:
    class ResultSink;
    struct Line {
        std::size_t group;
        long row;  // -1 for the group's caption
    };
    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemColumnImage(long item, long column) const override;
    wxListItemAttr* OnGetItemAttr(long item) const override;
    void RebuildLines();

    wxImageList images_;
    CompactItemRows rows_;
    // Each result's folder ("HTREEITEM"), noted after the result came.
    std::vector<TreeItem> folders_;
    std::vector<std::string> group_paths_;
    std::vector<std::vector<std::size_t>> group_rows_;
    std::vector<Line> lines_;
    mutable wxListItemAttr caption_attr_;
    mutable wxListItemAttr row_attr_;
    std::unique_ptr<ResultSink> sink_;
};

// The item grids' 16-pixel images by item_image index and kind code.
void FillItemImages(wxImageList& images);

}  // namespace pst
