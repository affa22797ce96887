#include "app/property_view.h"

#include <algorithm>
#include <fstream>
#include <optional>

#include <wx/sizer.h>

#include "app/detachable_notebook.h"
#include "app/hex_view.h"
#include "app/logic/item_row_store.h"
#include "app/logic/value_preview.h"
#include "platform/ascii_text.h"
#include "ui/report_list_size.h"

namespace pst {

namespace {

constexpr int kColumnWidths[] = {160, 100, 170, 360, 0};
// Value files are written by the program from one property; a file larger
// than this is not the program's and is not read.
constexpr std::uintmax_t kMaxValueFile = std::uintmax_t{512} << 20;

const std::string& PropertyGridCellText(const PropertyRow& row, std::size_t column) {
    switch (column) {
        case 0: return row.name;
        case 1: return row.tag;
        case 2: return row.type;
        default: return row.data;
    }
}

std::optional<std::vector<std::uint8_t>> ReadValueBytes(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error || size > kMaxValueFile) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

}  // namespace

// The grid: a virtual report list over the view's rows, so that it asks for
// the texts of the rows on screen only.
class CItemReportCtrl final : public wxListCtrl {
public:
    CItemReportCtrl(wxWindow* parent, const CAdvancePropertyView& view)
        : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                     wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxBORDER_THEME),
          view_(view) {}

protected:
    wxString OnGetItemText(long item, long column) const override {
        const auto& rows = view_.Rows();
        const std::size_t index = view_.RowAt(item);
        if (index >= rows.size()) return {};
        const PropertyRow& row = rows[index];
        switch (column) {
            case 0: return wxString::FromUTF8(row.name);
            case 1: return wxString::FromUTF8(row.tag);
            case 2: return wxString::FromUTF8(row.type);
            case 3: {
                // A cell is one line: the hex dump's line breaks become spaces.
                wxString text = wxString::FromUTF8(row.data);
                text.Replace("\r\n", " ");
                text.Replace("\n", " ");
                return text;
            }
            case 4: return wxString::FromUTF8(row.file.string());
            default: return {};
        }
    }

private:
    const CAdvancePropertyView& view_;
};

CAdvancePropertyView::CAdvancePropertyView(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    grid_ = new CItemReportCtrl(this, *this);
    for (std::size_t i = 0; i < std::size(kPropertyGridColumns); ++i) {
        grid_->AppendColumn(kPropertyGridColumns[i], wxLIST_FORMAT_LEFT, kColumnWidths[i]);
    }
    filter_row_ = new wxPanel(this, wxID_ANY);
    for (std::size_t column = 0; column < filter_boxes_.size(); ++column) {
        auto* box = new wxTextCtrl(filter_row_, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE);
        box->SetHint("<FILTER>");
        box->Bind(wxEVT_TEXT, [this, column, box](wxCommandEvent&) {
            filters_[column] = AsciiUppered(box->GetValue().utf8_string());
            ShowRows();
        });
        filter_boxes_[column] = box;
    }
    // As wide as the grid is made: its boxes follow the grid's columns.
    filter_row_->SetMinSize(wxSize(0, filter_boxes_[0]->GetBestSize().y));
    filter_row_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        FollowColumns();
    });
    const auto follow_later = [this](wxListEvent& event) {
        event.Skip();
        CallAfter([this] { FollowColumns(); });
    };
    grid_->Bind(wxEVT_LIST_COL_END_DRAG, follow_later);
    grid_->Bind(wxEVT_LIST_COL_DRAGGING, follow_later);
    previews_ = new CDetachableNotebook(this, wxID_ANY);
    hex_ = new CHexEditCtrl(previews_);
    const auto text_page = [this] {
        return new wxTextCtrl(previews_, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              wxTE_MULTILINE | wxTE_READONLY | wxBORDER_NONE);
    };
    eight_bit_ = text_page();
    unicode_ = text_page();
    previews_->AddPage(hex_, "Hex Preview", true);
    previews_->AddPage(eight_bit_, "Txt Preview");
    previews_->AddPage(unicode_, "Unicode Txt Preview");

    // The filter row and the grid over the upper half, the previews over the
    // lower half; each asks for no more than it needs (the rows, the bytes
    // and the texts scroll), and the previews for their whole tab row.
    const wxSize tab_row = previews_->TabRowSize();
    grid_->SetMinSize(wxSize(0, LeastReportListHeight(*grid_)));
    previews_->SetMinSize(tab_row);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(filter_row_, 0, wxEXPAND);
    sizer->Add(grid_, 1, wxEXPAND);
    sizer->Add(previews_, 1, wxEXPAND);
    SetSizer(sizer);

    grid_->Bind(wxEVT_LIST_ITEM_SELECTED, &CAdvancePropertyView::OnSelected, this);
    grid_->Bind(wxEVT_LIST_COL_CLICK, &CAdvancePropertyView::OnColumnClick, this);
}

wxListCtrl* CAdvancePropertyView::Grid() const { return grid_; }

wxSize CAdvancePropertyView::LeastSize() const { return GetSizer()->CalcMin(); }

std::size_t CAdvancePropertyView::RowAt(long position) const {
    if (position < 0 || static_cast<std::size_t>(position) >= order_.size()) return rows_.size();
    return order_[static_cast<std::size_t>(position)];
}

void CAdvancePropertyView::Clear() {
    rows_.clear();
    order_.clear();
    last_handled_ = -1;
    grid_->SetItemCount(0);
    grid_->Refresh();
    // The previews keep the last value shown until another row is chosen.
}

void CAdvancePropertyView::ShowNoItem() {
    Clear();
    hex_->SetData({});
    eight_bit_->ChangeValue(wxEmptyString);
    unicode_->ChangeValue(wxEmptyString);
}

void CAdvancePropertyView::AddRow(PropertyRow row, bool redraw) {
    rows_.push_back(std::move(row));
    // A new row goes to the end; a sorted grid is sorted again on its next
    // header click.
    if (PassesFilters(rows_.back())) order_.push_back(rows_.size() - 1);
    grid_->SetItemCount(static_cast<long>(order_.size()));
    if (redraw) grid_->Refresh();
}

void CAdvancePropertyView::SelectRow(long row) {
    if (row < 0 || row >= grid_->GetItemCount()) return;
    grid_->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                        wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    grid_->EnsureVisible(row);
}

void CAdvancePropertyView::OnSelected(wxListEvent& event) {
    const long position = event.GetIndex();
    if (position < 0 || position == last_handled_) return;
    last_handled_ = position;
    const std::size_t index = RowAt(position);
    if (index >= rows_.size()) return;
    ShowValue(rows_[index].file);
}

void CAdvancePropertyView::ShowValue(const std::filesystem::path& file) {
    // A row without a file, or a file that is gone or unreadable, leaves the
    // previews as they are.
    if (file.empty()) return;
    std::optional<std::vector<std::uint8_t>> bytes = ReadValueBytes(file);
    if (!bytes) return;
    eight_bit_->ChangeValue(wxString::FromUTF8(EightBitPreviewText(*bytes, nullptr)));
    unicode_->ChangeValue(wxString::FromUTF8(Utf16PreviewText(*bytes)));
    hex_->SetData(std::move(*bytes));
}

void CAdvancePropertyView::OnColumnClick(wxListEvent& event) {
    const int column = event.GetColumn();
    if (column < 0 || column > 3) return;
    sort_ascending_ = column == sort_column_ ? !sort_ascending_ : true;
    sort_column_ = column;
    ShowRows();
}

bool CAdvancePropertyView::PassesFilters(const PropertyRow& row) const {
    for (std::size_t column = 0; column < filters_.size(); ++column) {
        if (!filters_[column].empty() && AsciiUppered(PropertyGridCellText(row, column)).find(filters_[column]) == std::string::npos) {
            return false;
        }
    }
    return true;
}

void CAdvancePropertyView::ShowRows() {
    order_.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (PassesFilters(rows_[i])) order_.push_back(i);
    }
    if (sort_column_ >= 0) {
        const auto column = static_cast<std::size_t>(sort_column_);
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            const std::string& left = PropertyGridCellText(rows_[a], column);
            const std::string& right = PropertyGridCellText(rows_[b], column);
            return sort_ascending_ ? left < right : right < left;
        });
    }
    // Positions change meaning: the next selection reads its file.
    last_handled_ = -1;
    if (const long selected = grid_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); selected >= 0) {
        grid_->SetItemState(selected, 0, wxLIST_STATE_SELECTED);
    }
    grid_->SetItemCount(static_cast<long>(order_.size()));
    grid_->Refresh();
}

void CAdvancePropertyView::FollowColumns() {
    const int height = filter_row_->GetClientSize().y;
    // A pane squeezed below a box's height shows no boxes (a box cut to a
    // sliver is of no use and upsets GTK).
    const bool fits = height >= filter_row_->GetMinSize().y;
    int x = 0;
    for (std::size_t column = 0; column < filter_boxes_.size(); ++column) {
        const int width = grid_->GetColumnWidth(static_cast<int>(column));
        wxTextCtrl* box = filter_boxes_[column];
        box->Show(fits && width > 8);
        if (box->IsShown()) box->SetSize(x, 0, width - 1, height);
        x += width;
    }
}

}  // namespace pst
