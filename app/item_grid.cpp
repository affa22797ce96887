/*
 * A virtual report list whose rows live in store_. wx asks for each visible row's text, images and
 * colours through the OnGet callbacks. Those callbacks turn a list column position into a model
 * column through ShownColumns, and a list row into the store's shown, filtered and sorted rows.
 * Sorting and filtering change the store; ShowStore then resets the row count and selects the last
 * reported row again. A row is reported once through on_row_, with last_reported_ holding back
 * repeats. Columns refit on resize and when a longer status text arrives, and on_columns_fitted_
 * lets the filter bar follow.
 */
#include "app/item_grid.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/settings.h>

#include "app/logic/column_fit.h"
#include "ui/resources.h"

namespace pst {
namespace {

// The row images by index (see item_image and the item kind codes).
const char* const kRowIcons[] = {
    "row-unread",    "row-read",    "row-high-importance", "row-low-importance", "",
    "row-attachment", "row-replied", "row-forwarded",      "tree-journal",       "tree-tasks",
    "tree-calendar", "tree-contacts", "tree-notes",        "row-dist-list",
};
constexpr int kImageColumnWidth = 26;
// Where the generic list control starts a cell's text.
constexpr int kStatusTextIndent = 4;

// A column is an image column by its kind in the column table, not by its position.
bool IsImageColumn(std::size_t column) { return ItemColumnKind(column) == ColumnKind::kImage; }

}  // namespace

void ItemGrid::FitColumnsToWidth() {
    // The sender and the subject share the room in the proportions of their
    // first widths; the date and the Lost/Deleted word take what their texts
    // need, so the last column stays in sight on a small screen.
    const int padding = 24;
    // A text's width in the grid's font plus 24 pixels of padding.
    const auto text_width = [this](const char* text) { return GetTextExtent(wxString::FromUTF8(text)).x + padding; };
    // The second field of a need is the column's first width for sender-like text columns and zero
    // for the image, date and status columns.
    std::vector<ColumnNeed> needs;
    for (std::size_t column : ShownColumns()) {
        const GridColumn& c = kItemListColumns[column];
        if (IsImageColumn(column)) {
            needs.push_back({kImageColumnWidth, 0});
        } else if (column == item_list_column::kDateTime) {
            // A sample date, used only as a measure of how wide a date needs to be.
            needs.push_back({text_width("Wed 09/28/2011 12:00 PM"), 0});
        } else if (column == item_list_column::kLostDeleted) {
            // The longest status listed, whole ("(damaged)" after a word too).
            needs.push_back({std::max({text_width(c.caption), text_width("Lost/Deleted"),
                                       text_width(widest_status_.c_str())}),
                             0});
        } else {
            // A text column needs at least 80 pixels, or its caption's width if that is wider.
            needs.push_back({std::max(text_width(c.caption), 80), c.width});
        }
    }
    // Less a vertical scroll bar's width, which may come with the rows.
    const int available = GetClientSize().x - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this);
    const std::vector<int> widths = FitColumns(available, needs);
    for (std::size_t i = 0; i < widths.size(); ++i) {
        // Only widths that changed are set, so a refit that changes nothing sets nothing.
        if (GetColumnWidth(static_cast<int>(i)) != widths[i]) SetColumnWidth(static_cast<int>(i), widths[i]);
    }
    if (on_columns_fitted_) on_columns_fitted_();
}

// ColorRef keeps red in the low byte, green in the next and blue in bits 16 to 23; for example,
// 0x0000FF gives (255, 0, 0), pure red.
wxColour ToColour(ColorRef color) { return wxColour(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }

// Built once on first use: columns with a width above zero in the table are shown, in table order.
// A list column position is an index into this vector.
const std::vector<std::size_t>& ItemGrid::ShownColumns() {
    static const std::vector<std::size_t> columns = [] {
        std::vector<std::size_t> shown;
        for (std::size_t i = 0; i < std::size(kItemListColumns); ++i) {
            if (kItemListColumns[i].width > 0) shown.push_back(i);
        }
        return shown;
    }();
    return columns;
}

ItemGrid::ItemGrid(wxWindow* parent, wxWindowID id)
    : wxListView(parent, id, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VIRTUAL | wxBORDER_NONE),
      images_(16, 16, true) {
    for (const char* icon : kRowIcons) {
        // An empty name adds a blank transparent bitmap, so every later icon keeps its index in
        // kRowIcons as its image index.
        if (*icon == '\0') {
            wxBitmap blank(16, 16, 32);
            blank.UseAlpha();
            images_.Add(blank);
        } else {
            images_.Add(LoadIcon(icon));
        }
    }
    SetImageList(&images_, wxIMAGE_LIST_SMALL);
    int position = 0;
    for (std::size_t column : ShownColumns()) {
        const GridColumn& c = kItemListColumns[column];
        wxListItem item;
        // Image columns get no caption and a fixed width; three of them show an icon in the header
        // instead.
        item.SetText(IsImageColumn(column) ? wxString() : wxString::FromUTF8(c.caption));
        item.SetWidth(IsImageColumn(column) ? kImageColumnWidth : c.width);
        if (column == item_list_column::kImportance) item.SetImage(item_image::kHighImportance);
        if (column == item_list_column::kAttachment) item.SetImage(item_image::kAttachment);
        if (column == item_list_column::kIcon) item.SetImage(item_image::kRead);
        InsertColumn(position++, item);
    }
    // The columns follow the list's width (and the filter bar follows them).
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        // Deferred, so the fit reads the client size after the resize has been applied.
        CallAfter([this] { FitColumnsToWidth(); });
    });
    Bind(wxEVT_LIST_ITEM_SELECTED, &ItemGrid::OnSelected, this);
    Bind(wxEVT_LIST_ITEM_FOCUSED, &ItemGrid::OnSelected, this);
    Bind(wxEVT_LIST_COL_CLICK, &ItemGrid::OnColumnClick, this);
    // Status cells are painted over the rows window after the control's own painting; see
    // PaintStatusCells.
    if (wxWindow* rows = RowsWindow()) rows->Bind(wxEVT_PAINT, &ItemGrid::PaintStatusCells, this);
    Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [this](wxListEvent& event) {
        // The row under the click becomes the current one first.
        if (event.GetIndex() >= 0 && !IsSelected(event.GetIndex())) SelectPosition(static_cast<std::size_t>(event.GetIndex()));
        if (on_menu_) on_menu_(event.GetPoint());
    });
}

// With redraw false the list's count is left as it was, so rows added that way show only after a
// later ShowStore or an AddRow with redraw.
void ItemGrid::AddRow(const ItemRow& row, bool redraw) {
    store_.Add(row);
    if (item_list_column::kLostDeleted < row.cells.size()) {
        const std::string& status = row.cells[item_list_column::kLostDeleted].text;
        // Compared by byte length, not pixels; a refit is queued only when a longer status
        // arrives, e.g. "Lost" followed by "Lost/Deleted".
        if (status.size() > widest_status_.size()) {
            widest_status_ = status;
            CallAfter([this] { FitColumnsToWidth(); });
        }
    }
    if (redraw) {
        SetItemCount(static_cast<long>(store_.ShownCount()));
        Refresh();
    }
}

void ItemGrid::RemoveAllRows() {
    store_.Clear();
    widest_status_.clear();
    // Cleared so the first selection after emptying is reported even when it has the same row
    // index as before.
    last_reported_.reset();
    SetItemCount(0);
    Refresh();
}

void ItemGrid::ShowStore() {
    // The current row stays current where it moved to.
    const std::optional<std::size_t> current = last_reported_;
    store_.Refresh();
    SetItemCount(static_cast<long>(store_.ShownCount()));
    // Every selection is cleared first; if the store no longer shows the current row, nothing
    // stays selected. No row is reported here.
    for (long i = GetFirstSelected(); i >= 0; i = GetNextSelected(i)) SetItemState(i, 0, wxLIST_STATE_SELECTED);
    if (current) {
        if (const auto position = store_.PositionOf(*current)) {
            SetItemState(static_cast<long>(*position), wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                         wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
            EnsureVisible(static_cast<long>(*position));
        }
    }
    Refresh();
}

void ItemGrid::SortBy(std::size_t column) {
    store_.ToggleSort(column);
    const auto& shown = ShownColumns();
    const auto at = std::find(shown.begin(), shown.end(), column);
    // The arrow goes on the column's list position; a column that is not shown gets none.
    if (at != shown.end()) ShowSortIndicator(static_cast<int>(at - shown.begin()), store_.SortAscending());
    ShowStore();
}

void ItemGrid::SetFilter(std::size_t column, const std::string& text) {
    store_.SetFilter(column, text);
    ShowStore();
}

void ItemGrid::SelectPosition(std::size_t position) {
    // Positions past the shown rows are ignored.
    if (position >= store_.ShownCount()) return;
    const long item = static_cast<long>(position);
    SetItemState(item, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    EnsureVisible(item);
    // wx sends no selection event for a change made by the program.
    if (on_row_ && last_reported_ != store_.RowIndexAt(position)) {
        last_reported_ = store_.RowIndexAt(position);
        on_row_(*last_reported_);
    }
}

// Gives store row indexes, not list positions; selections beyond the shown count are skipped.
std::vector<std::size_t> ItemGrid::SelectedRows() const {
    std::vector<std::size_t> rows;
    for (long i = GetFirstSelected(); i >= 0; i = GetNextSelected(i)) {
        if (static_cast<std::size_t>(i) < store_.ShownCount()) rows.push_back(store_.RowIndexAt(static_cast<std::size_t>(i)));
    }
    return rows;
}

wxString ItemGrid::OnGetItemText(long item, long column) const {
    if (item < 0 || static_cast<std::size_t>(item) >= store_.ShownCount()) return {};
    // The item is a position among the shown rows, and at() throws on a column position outside
    // ShownColumns.
    const std::size_t model = ShownColumns().at(static_cast<std::size_t>(column));
    if (IsImageColumn(model)) return {};
    const std::string_view text = store_.Shown(static_cast<std::size_t>(item)).Text(model);
    return wxString::FromUTF8(text.data(), text.size());
}

// A row's main image is its first list column's image.
int ItemGrid::OnGetItemImage(long item) const { return OnGetItemColumnImage(item, 0); }

int ItemGrid::OnGetItemColumnImage(long item, long column) const {
    if (item < 0 || static_cast<std::size_t>(item) >= store_.ShownCount()) return -1;
    const std::size_t model = ShownColumns().at(static_cast<std::size_t>(column));
    const int image = store_.Shown(static_cast<std::size_t>(item)).Image(model);
    // An index outside the image list becomes -1, which is no image.
    if (image < 0 || image >= images_.GetImageCount()) return -1;
    return image;
}

wxItemAttr* ItemGrid::OnGetItemAttr(long item) const {
    // The generic list control colours whole rows: the text colour of the
    // sender cell (red for lost and deleted items) and the background of
    // the icon cell (unread items) stand for the row.
    if (item < 0 || static_cast<std::size_t>(item) >= store_.ShownCount()) return nullptr;
    const ItemRowView row = store_.Shown(static_cast<std::size_t>(item));
    const std::optional<ColorRef> text = row.TextColor(item_list_column::kFrom);
    const std::optional<ColorRef> back = row.BackgroundColor(item_list_column::kIcon);
    if (!text && !back) return nullptr;
    // attr_ is one member shared by all rows and overwritten on each call, so a returned pointer
    // holds only until the next call.
    attr_ = wxItemAttr();
    if (text) attr_.SetTextColour(ToColour(*text));
    if (back) attr_.SetBackgroundColour(ToColour(*back));
    return &attr_;
}

wxWindow* ItemGrid::RowsWindow() const {
    // The generic control's window of rows is one of its two children (the
    // other is the header); its class is private to the library.
    for (wxWindow* child : GetChildren()) {
        // m_mainWin is the generic list control's pointer to its rows window.
        if (child == reinterpret_cast<wxWindow*>(m_mainWin)) return child;
    }
    return nullptr;
}

// wx colours whole rows by OnGetItemAttr, so a status text whose colour differs from the sender's
// is painted again in its own colour after the control's painting.
void ItemGrid::PaintStatusCells(wxPaintEvent& event) {
    wxWindow* rows = RowsWindow();
    if (rows == nullptr || painting_rows_) {
        event.Skip();  // to the control's own painting
        return;
    }
    painting_rows_ = true;
    // The control paints first. The flag makes this handler pass the re-sent event to the default
    // painting instead of taking it again.
    rows->ProcessWindowEventLocally(event);
    painting_rows_ = false;

    const auto& shown = ShownColumns();
    const auto at = std::find(shown.begin(), shown.end(), item_list_column::kLostDeleted);
    if (at == shown.end() || GetItemCount() == 0) return;
    const int column = static_cast<int>(at - shown.begin());
    wxPaintDC dc(rows);
    dc.SetFont(GetFont());
    const long first = GetTopItem();
    // One row beyond the page is included to cover partly shown rows; with top 10, 20 per page and
    // 100 items, rows 10 to 31 are checked.
    const long last = std::min<long>(GetItemCount() - 1, first + GetCountPerPage() + 1);
    for (long item = std::max<long>(first, 0); item <= last; ++item) {
        // A selected row keeps the selection's colours.
        if (IsSelected(item)) continue;
        const ItemRowView row = store_.Shown(static_cast<std::size_t>(item));
        const std::optional<ItemCellView> status = row.Cell(item_list_column::kLostDeleted);
        if (!status || !status->text_color.has_value()) continue;
        const std::optional<ItemCellView> from = row.Cell(item_list_column::kFrom);
        if (from && from->text_color == status->text_color) continue;  // the row's colour already
        wxRect cell;
        if (!GetSubItemRect(item, column, cell)) continue;
        cell.Offset(-rows->GetPosition());  // from the control's client area to the rows'
        wxItemAttr* row_attr = OnGetItemAttr(item);
        // The cell keeps the row's attribute background if it has one, else the control's.
        const wxColour back = row_attr != nullptr && row_attr->HasBackgroundColour() ? row_attr->GetBackgroundColour()
                                                                                      : GetBackgroundColour();
        wxDCClipper clip(dc, cell);
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(back));
        // An inset of one pixel leaves the cell's edge as the control drew it.
        dc.DrawRectangle(cell.x + 1, cell.y + 1, cell.width - 2, cell.height - 2);
        dc.SetTextForeground(ToColour(*status->text_color));
        const wxString text = wxString::FromUTF8(status->text.data(), status->text.size());
        // The text is vertically centred in the cell, at the control's own text indent.
        dc.DrawText(text, cell.x + kStatusTextIndent, cell.y + (cell.height - dc.GetCharHeight()) / 2);
    }
}

// Bound to both the selected and the focused events.
void ItemGrid::OnSelected(wxListEvent& event) {
    const long position = event.GetIndex();
    if (position < 0 || static_cast<std::size_t>(position) >= store_.ShownCount()) return;
    // Focus follows the keyboard; only a selected row is reported.
    if (!IsSelected(position)) return;
    const std::size_t row = store_.RowIndexAt(static_cast<std::size_t>(position));
    // The same row is not reported twice in a row.
    if (last_reported_ == row) return;
    last_reported_ = row;
    if (on_row_) on_row_(row);
}

void ItemGrid::OnColumnClick(wxListEvent& event) {
    const int column = event.GetColumn();
    if (column < 0 || static_cast<std::size_t>(column) >= ShownColumns().size()) return;
    // The clicked list position is turned into its model column before sorting.
    SortBy(ShownColumns()[static_cast<std::size_t>(column)]);
}

}  // namespace pst
