// A small bar chart: one bar per key with its count written above it and
// its key below, a title, a count axis named at the left with grid lines and
// alternating bands, and a tooltip over each bar. Uneven counts break the
// axis (app/logic/count_axis.h) so that small bars stay readable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <wx/control.h>

#include "app/logic/count_axis.h"

namespace pst {

struct ChartBar {
    wxString label;
    std::uint64_t value = 0;
};

class CBarChart final : public wxControl {
public:
    CBarChart(wxWindow* parent, wxWindowID id);

    void SetTitle(const wxString& title);
    void SetAxisName(const wxString& name);
    void SetBars(std::vector<ChartBar> bars);
    void Clear() { SetBars({}); }

    const std::vector<ChartBar>& Bars() const { return bars_; }
    // Where bar i is drawn in the current size (empty when there is none).
    wxRect BarRect(std::size_t index) const;
    // The bar under a point, or -1.
    int BarAt(const wxPoint& point) const;
    // The tooltip text of bar i: "key: count".
    wxString BarTip(std::size_t index) const;

protected:
    wxSize DoGetBestSize() const override { return wxSize(420, 300); }

private:
    wxRect PlotRect() const;
    void OnPaint(wxPaintEvent& event);
    void OnMotion(wxMouseEvent& event);

    wxString title_;
    wxString axis_name_ = "Counts";
    std::vector<ChartBar> bars_;
    CountAxis axis_;
    int tip_bar_ = -1;
};

}  // namespace pst
