// The "Advanced Properties View": every property of the opened item in a
// grid (name, tag, type, value and the file that holds the raw value), and
// below it the selected value in three previews: "Hex Preview", "Txt
// Preview" (8-bit text in the file's code page) and "Unicode Txt Preview".
// A filter row over the grid keeps the rows whose cells hold its words; the
// preview tabs can be torn off into windows of their own.
// Item opening writes the rows through PropertyGridSink.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include "platform/code_page.h"
#include "platform/property_grid_sink.h"

namespace pst {

class CDetachableNotebook;
class CHexEditCtrl;
class CItemReportCtrl;

class CAdvancePropertyView final : public wxPanel, public PropertyGridSink {
public:
    explicit CAdvancePropertyView(wxWindow* parent);

    // PropertyGridSink
    void Clear() override;
    void AddRow(PropertyRow row, bool redraw) override;

    // Empties the grid and the value previews: no item is shown (a new scan
    // or another folder). An opened item only replaces the rows (Clear).
    void ShowNoItem();

    // The least size the view needs: the filter row, the grid's header and a
    // row, and the previews' tab row.
    wxSize LeastSize() const;

    // Selects a row as a click does (and previews its value).
    void SelectRow(long row);

    wxListCtrl* Grid() const;
    const std::vector<PropertyRow>& Rows() const { return rows_; }
    CDetachableNotebook* Previews() const { return previews_; }
    CHexEditCtrl* HexView() const { return hex_; }
    wxString EightBitText() const { return eight_bit_->GetValue(); }
    wxString UnicodeText() const { return unicode_->GetValue(); }
    // The rows in the grid's order: the sorted order after a header click.
    std::size_t RowAt(long position) const;
    // The filter box over a grid column (0 to 3).
    wxTextCtrl* FilterBox(std::size_t column) const { return column < filter_boxes_.size() ? filter_boxes_[column] : nullptr; }

private:
    void OnSelected(wxListEvent& event);
    void OnColumnClick(wxListEvent& event);
    void ShowValue(const std::filesystem::path& file);
    bool PassesFilters(const PropertyRow& row) const;
    // The shown rows again: the filters, then the sort.
    void ShowRows();
    void FollowColumns();

    CItemReportCtrl* grid_ = nullptr;
    CDetachableNotebook* previews_ = nullptr;
    CHexEditCtrl* hex_ = nullptr;
    wxTextCtrl* eight_bit_ = nullptr;
    wxTextCtrl* unicode_ = nullptr;
    wxPanel* filter_row_ = nullptr;
    std::array<wxTextCtrl*, 4> filter_boxes_{};
    std::array<std::string, 4> filters_;  // case-folded; empty: no filter
    std::vector<PropertyRow> rows_;
    std::vector<std::size_t> order_;   // grid position -> row
    int sort_column_ = -1;
    bool sort_ascending_ = true;
    long last_handled_ = -1;
};

}  // namespace pst
