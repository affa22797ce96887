/*
 * Draws a bar chart on a double-buffered paint DC. SetBars stores the bars and builds the count
 * axis from their values; every setter then calls Refresh, so OnPaint redraws from the stored
 * title, axis name, bars and axis alone. PlotRect leaves room for the title, the values, the keys
 * and the tick labels. BarRect places each bar in an equal slot of the plot, and painting, hit
 * testing and tooltips all use it. Mouse motion finds the bar under the pointer and keeps one
 * tooltip per bar.
 */
#include "ui/bar_chart.h"

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/settings.h>

namespace pst {
namespace {

constexpr int kLeftMargin = 64;   // the axis name and the tick labels
constexpr int kRightMargin = 16;
constexpr int kTitleHeight = 30;
constexpr int kValueHeight = 18;  // room for the value above the tallest bar
constexpr int kLabelHeight = 22;  // the keys below the bars

const wxColour kPalette[] = {{68, 114, 196},  {237, 125, 49}, {165, 165, 165}, {255, 192, 0},  {91, 155, 213},
                             {112, 173, 71},  {38, 68, 120},  {158, 72, 14},   {99, 99, 99},   {153, 115, 0}};

// The count is cast to unsigned long long so that it matches %llu on every platform.
wxString FormatCount(std::uint64_t value) { return wxString::Format("%llu", static_cast<unsigned long long>(value)); }

// A zigzag across [left, right] at height y: the mark of the axis break.
void DrawZigzag(wxDC& dc, int left, int right, int y) {
    std::vector<wxPoint> points;
    // Points lie every 4 pixels, alternately 2 below and 2 above y, starting below. With left 0
    // and right 10 that gives x = 0, 4, 8.
    for (int x = left, up = 0; x <= right; x += 4, up ^= 1) points.emplace_back(x, y + (up ? -2 : 2));
    // A span narrower than 4 pixels yields one point and draws nothing.
    if (points.size() > 1) dc.DrawLines(static_cast<int>(points.size()), points.data());
}

}  // namespace

CBarChart::CBarChart(wxWindow* parent, wxWindowID id)
    : wxControl(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE | wxFULL_REPAINT_ON_RESIZE) {
    // wxAutoBufferedPaintDC in OnPaint needs the paint background style, and the whole client area
    // is cleared there.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(*wxWHITE);
    Bind(wxEVT_PAINT, &CBarChart::OnPaint, this);
    Bind(wxEVT_MOTION, &CBarChart::OnMotion, this);
    // Skip lets the default size handling still run after the refresh is queued.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        Refresh();
        e.Skip();
    });
}

void CBarChart::SetTitle(const wxString& title) {
    title_ = title;
    Refresh();
}

void CBarChart::SetAxisName(const wxString& name) {
    axis_name_ = name;
    Refresh();
}

void CBarChart::SetBars(std::vector<ChartBar> bars) {
    bars_ = std::move(bars);
    std::vector<std::uint64_t> values;
    for (const ChartBar& bar : bars_) values.push_back(bar.value);
    // The axis depends on every value, so it is rebuilt whenever the bars change.
    axis_ = MakeCountAxis(values);
    // The old bar index may not exist among the new bars. Clearing it makes the next motion set a
    // fresh tip.
    tip_bar_ = -1;
    UnsetToolTip();
    Refresh();
}

wxRect CBarChart::PlotRect() const {
    const wxSize size = GetClientSize();
    // Both sizes are clamped at 0, so a small window gives an empty plot, and OnPaint then stops
    // after the title.
    return wxRect(kLeftMargin, kTitleHeight + kValueHeight, std::max(0, size.x - kLeftMargin - kRightMargin),
                  std::max(0, size.y - kTitleHeight - kValueHeight - kLabelHeight));
}

wxRect CBarChart::BarRect(std::size_t index) const {
    if (index >= bars_.size()) return {};
    const wxRect plot = PlotRect();
    // The slot is the plot width split evenly. With a width of 300 and 5 bars, slot = 60, width =
    // 36 and bar i starts at plot.x + 60*i + 12.
    const int slot = plot.width / static_cast<int>(bars_.size());
    const int width = std::max(2, slot * 3 / 5);
    // The axis fraction scales the value to the plot height and is rounded to the nearest pixel.
    const int height = static_cast<int>(axis_.Fraction(bars_[index].value) * plot.height + 0.5);
    const int left = plot.x + slot * static_cast<int>(index) + (slot - width) / 2;
    // A bar of a count above 0 is never thinner than two pixels.
    const int shown = bars_[index].value > 0 ? std::max(2, height) : 0;
    // The bar ends on plot.GetBottom(), just above the axis line that OnPaint draws at
    // GetBottom()+1. A zero count gives a rectangle of height 0 there.
    return wxRect(left, plot.GetBottom() + 1 - shown, width, shown);
}

int CBarChart::BarAt(const wxPoint& point) const {
    const wxRect plot = PlotRect();
    for (std::size_t i = 0; i < bars_.size(); ++i) {
        wxRect hit = BarRect(i);
        // The whole column above a bar counts, so short bars are easy to hit.
        hit.SetTop(plot.GetTop());
        hit.SetBottom(plot.GetBottom());
        // The first bar whose column holds the point wins.
        if (hit.Contains(point)) return static_cast<int>(i);
    }
    return -1;
}

wxString CBarChart::BarTip(std::size_t index) const {
    if (index >= bars_.size()) return {};
    return bars_[index].label + ": " + FormatCount(bars_[index].value);
}

void CBarChart::OnMotion(wxMouseEvent& event) {
    const int bar = BarAt(event.GetPosition());
    // The tooltip changes only when the pointer enters another bar or leaves all of them, so it is
    // not replaced on every move.
    if (bar != tip_bar_) {
        tip_bar_ = bar;
        if (bar < 0) {
            UnsetToolTip();
        } else {
            SetToolTip(BarTip(static_cast<std::size_t>(bar)));
        }
    }
    // Skip passes the motion on to other handlers.
    event.Skip();
}

void CBarChart::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    const wxSize size = GetClientSize();
    const wxRect plot = PlotRect();
    const wxFont normal = GetFont();

    // The title.
    dc.SetFont(normal.Bold().Larger());
    dc.SetTextForeground(*wxBLACK);
    const wxSize title_size = dc.GetTextExtent(title_);
    // The title is drawn before the plot size is checked, so it still shows when the plot has no
    // room.
    dc.DrawText(title_, (size.x - title_size.x) / 2, (kTitleHeight - title_size.y) / 2 + 2);
    dc.SetFont(normal);
    if (plot.width <= 0 || plot.height <= 0) return;

    // This maps an axis fraction to a pixel row: 0 is the plot's bottom row and 1 is just above
    // its top.
    auto y_of = [&](double fraction) { return plot.GetBottom() - static_cast<int>(fraction * plot.height + 0.5); };

    // Alternating bands between every second pair of ticks, then the grid.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(wxColour(242, 246, 250)));
    // Bands fill ticks 0–1, 2–3 and so on. A last unpaired tick gets no band.
    for (std::size_t i = 0; i + 1 < axis_.ticks.size(); i += 2) {
        const int bottom = y_of(axis_.Fraction(axis_.ticks[i]));
        const int top = y_of(axis_.Fraction(axis_.ticks[i + 1]));
        dc.DrawRectangle(plot.x, top, plot.width, bottom - top);
    }
    dc.SetPen(wxPen(wxColour(210, 210, 210)));
    dc.SetTextForeground(wxColour(60, 60, 60));
    for (std::uint64_t tick : axis_.ticks) {
        const int y = y_of(axis_.Fraction(tick));
        dc.DrawLine(plot.x, y, plot.GetRight(), y);
        const wxString text = FormatCount(tick);
        const wxSize extent = dc.GetTextExtent(text);
        // Tick labels are right-aligned 6 pixels left of the plot and centred on their grid line.
        dc.DrawText(text, plot.x - 6 - extent.x, y - extent.y / 2);
    }
    if (axis_.broken) {
        // The gap: the plot's background with a zigzag at each edge.
        const int gap_bottom = y_of(axis_.GapBottom());
        const int gap_top = y_of(axis_.GapTop());
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(*wxWHITE_BRUSH);
        // The white gap starts 4 pixels left of the plot so that it also cuts through the axis.
        dc.DrawRectangle(plot.x - 4, gap_top, plot.width + 4, gap_bottom - gap_top);
        dc.SetPen(wxPen(wxColour(120, 120, 120)));
        DrawZigzag(dc, plot.x - 4, plot.GetRight(), gap_bottom);
        DrawZigzag(dc, plot.x - 4, plot.GetRight(), gap_top);
    }
    // The axis and its name.
    dc.SetPen(wxPen(wxColour(90, 90, 90)));
    dc.DrawLine(plot.x, plot.GetTop(), plot.x, plot.GetBottom() + 1);
    dc.DrawLine(plot.x, plot.GetBottom() + 1, plot.GetRight(), plot.GetBottom() + 1);
    const wxSize name_size = dc.GetTextExtent(axis_name_);
    // Rotated by 90 degrees, the text runs upward from its point. Putting that point half the
    // text's length below the plot's middle centres the name vertically in the left margin.
    dc.DrawRotatedText(axis_name_, 4, plot.y + (plot.height + name_size.x) / 2, 90);

    // The bars with their counts above and their keys below.
    for (std::size_t i = 0; i < bars_.size(); ++i) {
        const wxRect bar = BarRect(i);
        // Colours repeat once there are more bars than palette entries.
        const wxColour colour = kPalette[i % std::size(kPalette)];
        dc.SetPen(wxPen(colour.ChangeLightness(80)));
        dc.SetBrush(wxBrush(colour));
        if (bar.height > 0) dc.DrawRectangle(bar);
        if (axis_.broken && axis_.Fraction(bars_[i].value) > axis_.GapTop()) {
            // The bar crosses the break: it is cut there too.
            const int gap_bottom = y_of(axis_.GapBottom());
            const int gap_top = y_of(axis_.GapTop());
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.SetBrush(*wxWHITE_BRUSH);
            // The white cut is inset 2 pixels from the gap's top and 3 from its height, so the
            // bar's zigzag edges stay visible.
            dc.DrawRectangle(bar.x, gap_top + 2, bar.width, gap_bottom - gap_top - 3);
            dc.SetPen(wxPen(colour.ChangeLightness(80)));
            DrawZigzag(dc, bar.x, bar.GetRight(), gap_bottom);
            DrawZigzag(dc, bar.x, bar.GetRight(), gap_top);
        }
        dc.SetTextForeground(*wxBLACK);
        const wxString value = FormatCount(bars_[i].value);
        const wxSize value_size = dc.GetTextExtent(value);
        // The count sits 2 pixels above the bar's top. For a zero count, that is just above the
        // axis.
        dc.DrawText(value, bar.x + (bar.width - value_size.x) / 2, bar.y - value_size.y - 2);

        const int slot = plot.width / static_cast<int>(bars_.size());
        // Keys longer than their slot are cut with an ellipsis to the slot width less 4 pixels,
        // but never below 8.
        const wxString label = wxControl::Ellipsize(bars_[i].label, dc, wxELLIPSIZE_END, std::max(8, slot - 4));
        const wxSize label_size = dc.GetTextExtent(label);
        dc.SetTextForeground(wxColour(40, 40, 40));
        dc.DrawText(label, plot.x + slot * static_cast<int>(i) + (slot - label_size.x) / 2, plot.GetBottom() + 5);
    }
}

}  // namespace pst
