// The item grid: a virtual report list over the row store. The listing adds
// rows through ItemListSink; the grid shows the visible columns (the hidden
// identifiers stay numbers in the store), the row images, the listing's text
// and background colours (the status cell in its own colour), sorts by a
// header click and reports the row that becomes current, once per row.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <wx/imaglist.h>
#include <wx/listctrl.h>

#include "app/logic/item_row_store.h"
#include "platform/item_list_sink.h"

namespace pst {

class ItemGrid final : public wxListView {
public:
    ItemGrid(wxWindow* parent, wxWindowID id);

    // The grid's columns: the item list columns the user sees, in order.
    static const std::vector<std::size_t>& ShownColumns();

    ItemRowStore& Store() { return store_; }
    const ItemRowStore& Store() const { return store_; }

    // Shows the store as it is now (after the listing, a sort or a filter).
    void ShowStore();
    void SortBy(std::size_t column);
    void SetFilter(std::size_t column, const std::string& text);

    // Called with a row's index in the store when it becomes current (not
    // again for the row reported last, until Forget).
    void SetRowHandler(std::function<void(std::size_t row_index)> handler) { on_row_ = std::move(handler); }
    // Called on a right click on a row (the header and empty space excluded).
    void SetMenuHandler(std::function<void(const wxPoint& where)> handler) { on_menu_ = std::move(handler); }
    // Sizes the columns to their contents and the list's width (done on
    // every size change); then runs the handler (the filter bar follows).
    void FitColumnsToWidth();
    void SetColumnsFittedHandler(std::function<void()> handler) { on_columns_fitted_ = std::move(handler); }
    void ForgetReportedRow() { last_reported_.reset(); }
    std::optional<std::size_t> LastReportedRow() const { return last_reported_; }
    // Makes a shown position current and selected, as a user's click does.
    void SelectPosition(std::size_t position);
    // The store indexes of the selected rows, in the order shown.
    std::vector<std::size_t> SelectedRows() const;

    // Where the listing adds the rows.
    ItemListSink& Sink() { return sink_; }
    void AddRow(const ItemRow& row, bool redraw);
    void RemoveAllRows();

private:
    // The list control has column and row counts of its own: the sink is
    // a separate object.
    class RowSink final : public ItemListSink {
    public:
        explicit RowSink(ItemGrid& grid) : grid_(grid) {}
        std::size_t GetColumnCount() const override { return std::size(kItemListColumns); }
        std::size_t GetRowCount() const override { return grid_.store_.RowCount(); }
        void AddRow(ItemRow row, bool redraw) override { grid_.AddRow(row, redraw); }
        void RemoveAllRows() override { grid_.RemoveAllRows(); }

    private:
        ItemGrid& grid_;
    };

    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemImage(long item) const override;
    int OnGetItemColumnImage(long item, long column) const override;
    wxItemAttr* OnGetItemAttr(long item) const override;
    // The generic list control colours whole rows only: the status cells
    // that have a colour of their own (green "Existing") are painted again
    // over the control's own painting.
    void PaintStatusCells(wxPaintEvent& event);
    wxWindow* RowsWindow() const;
    void OnSelected(wxListEvent& event);
    void OnColumnClick(wxListEvent& event);

    ItemRowStore store_;
    RowSink sink_{*this};
    wxImageList images_;
    mutable wxItemAttr attr_;
    bool painting_rows_ = false;
    // The widest status word listed ("Lost/Deleted" unless a longer one
    // with "(damaged)" after it came): the status column keeps room for it.
    std::string widest_status_;
    std::optional<std::size_t> last_reported_;
    std::function<void(std::size_t)> on_row_;
    std::function<void(const wxPoint&)> on_menu_;
    std::function<void()> on_columns_fitted_;
};

// The colour of a 0x00BBGGRR value.
wxColour ToColour(ColorRef color);

}  // namespace pst
