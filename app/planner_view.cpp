/*
 * Draws a calendar of appointments for one day, the working days, a week or a month, and moves the
 * shown range. Appointments arrive through AddAppointment; while anchored_ is false the first one
 * with a valid visible date picks the shown day, and ShowDate or Step fix it until
 * RemoveAllAppointments frees it. Each paint rebuilds the per-day lists for the visible range,
 * draws the caption with two arrow cells and the range title, then the month grid or the day
 * columns, each bar through DrawAppointment. Clicks on the arrow cells call Step.
 */
#include "app/planner_view.h"

#include <ctime>

#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include "ui/color_label.h"
#include "app/item_grid.h"

namespace pst {
namespace {

// Pixel sizes; kCaptionHeight and kArrowWidth are used both for drawing the caption and for
// hit-testing clicks in OnLeftDown, so they must stay in step.
constexpr int kCaptionHeight = 24;
constexpr int kDayHeaderHeight = 18;
constexpr int kBarHeight = 16;
constexpr int kArrowWidth = 24;
// Index 0 is Monday: the month header labels column c with entry c, and the day view indexes by
// WeekdayOf.
constexpr const char* kDayNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// Local midnight of today; tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1.
DayNumber Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return DayOf(OleDateTime::FromParts(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 0, 0, 0));
}

// Black or white, whichever reads better on the colour.
wxColour TextOn(const wxColour& back) {
    // Weighted per-mille sum of the channels; e.g. yellow (255,255,0) gives 225 and takes black
    // text, pure blue gives 29 and takes white.
    const int luminance = (back.Red() * 299 + back.Green() * 587 + back.Blue() * 114) / 1000;
    return luminance > 140 ? *wxBLACK : *wxWHITE;
}

// Returns the text unchanged when it fits; otherwise drops trailing characters until the text plus
// "..." fits, so it can shrink to "..." alone, which may still be wider than width.
wxString FitToWidth(wxDC& dc, const wxString& text, int width) {
    if (dc.GetTextExtent(text).x <= width) return text;
    wxString cut = text;
    while (!cut.empty() && dc.GetTextExtent(cut + "...").x > width) cut.RemoveLast();
    return cut + "...";
}

}  // namespace

// anchor_ starts at today but anchored_ stays false, so the first dated appointment still moves
// the view; the layout depends on the size, hence the full repaint on resize.
CPlannerView::CPlannerView(wxWindow* parent, wxWindowID id)
    : wxWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE | wxFULL_REPAINT_ON_RESIZE),
      anchor_(Today()) {
    // Paint background style lets wxAutoBufferedPaintDC draw without a separate erase, so OnPaint
    // must clear the whole area itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CPlannerView::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CPlannerView::OnLeftDown, this);
}

// Keeps the anchor; the range is recomputed from kind_ and anchor_ on each paint.
void CPlannerView::SetViewKind(PlannerViewKind kind) {
    kind_ = kind;
    Refresh();
}

void CPlannerView::ShowDate(const OleDateTime& date) {
    // An invalid date changes nothing; a valid one sets anchored_, so later appointments no longer
    // move the view.
    if (!date.IsValid()) return;
    anchor_ = DayOf(date);
    anchored_ = true;
    Refresh();
}

// A day view moves by direction days and both week kinds by seven per step; the month case moves
// to the 1st of the next or previous month, e.g. any January 2024 date with -1 gives 1 December
// 2023.
void CPlannerView::Step(int direction) {
    switch (kind_) {
    case PlannerViewKind::kDay: anchor_ += direction; break;
    case PlannerViewKind::kWorkWeek:
    case PlannerViewKind::kWeek: anchor_ += 7 * direction; break;
    case PlannerViewKind::kMonth: {
        const DateTimeParts p = DateOfDay(anchor_).Parts();
        int month = p.month + direction, year = p.year;
        if (month < 1) { month = 12; --year; }
        if (month > 12) { month = 1; ++year; }
        const OleDateTime moved = OleDateTime::FromParts(year, month, 1, 0, 0, 0);
        // If the new date cannot be built, the anchor stays where it was.
        if (moved.IsValid()) anchor_ = DayOf(moved);
        break;
    }
    }
    anchored_ = true;
    Refresh();
}

// anchor_ is kept, but clearing anchored_ lets the next added appointment choose the shown day
// again.
void CPlannerView::RemoveAllAppointments() {
    appointments_.clear();
    anchored_ = false;
    Refresh();
}

// Rebuilds the per-day lists for the current range, so the order matches what a paint draws; a day
// outside the range gives an empty list.
std::vector<std::string> CPlannerView::DescriptionsOn(DayNumber day) const {
    const PlannerRange range = Range();
    std::vector<std::string> texts;
    if (!range.Contains(day)) return texts;
    const auto days = AppointmentsByDay(range, appointments_);
    for (std::size_t i : days[static_cast<std::size_t>(day - range.first)]) texts.push_back(appointments_[i].description);
    return texts;
}

// With redraw false nothing repaints, so a caller can add many appointments and refresh once.
void CPlannerView::AddAppointment(PlannerAppointment appointment, bool redraw) {
    if (!anchored_ && appointment.visible_date.IsValid()) {
        anchor_ = DayOf(appointment.visible_date);
        anchored_ = true;
    }
    appointments_.push_back(std::move(appointment));
    if (redraw) Refresh();
}

void CPlannerView::OnLeftDown(wxMouseEvent& event) {
    const wxPoint p = event.GetPosition();
    if (p.y < kCaptionHeight) {
        // The first arrow cell steps back and the second forward; clicks on the title or below the
        // caption do nothing here.
        if (p.x < kArrowWidth) Step(-1);
        else if (p.x < 2 * kArrowWidth) Step(+1);
    }
    event.Skip();
}

// Rebuilds everything from appointments_ and the current range on each paint; nothing is cached
// between paints.
void CPlannerView::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    wxFont bold = font;
    bold.SetWeight(wxFONTWEIGHT_BOLD);

    // The caption: the two arrows and the range shown.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(kCaptionBackground));
    dc.DrawRectangle(0, 0, size.x, kCaptionHeight);
    dc.SetTextForeground(*wxBLACK);
    dc.SetFont(bold);
    dc.DrawLabel("<", wxRect(0, 0, kArrowWidth, kCaptionHeight), wxALIGN_CENTER);
    dc.DrawLabel(">", wxRect(kArrowWidth, 0, kArrowWidth, kCaptionHeight), wxALIGN_CENTER);
    dc.DrawLabel(wxString::FromUTF8(RangeTitle(kind_, Range())),
                 wxRect(2 * kArrowWidth, 0, size.x - 2 * kArrowWidth, kCaptionHeight), wxALIGN_CENTER);
    dc.SetFont(font);

    const wxRect area(0, kCaptionHeight, size.x, size.y - kCaptionHeight);
    if (kind_ == PlannerViewKind::kMonth) {
        DrawMonth(dc, area);
    } else {
        DrawDays(dc, area);
    }
}

void CPlannerView::DrawAppointment(wxDC& dc, const PlannerAppointment& a, const wxRect& rect, bool with_end) {
    // A lightness of 70 darkens the fill colour for the border.
    const wxColour back = ToColour(a.background_color);
    dc.SetPen(wxPen(back.ChangeLightness(70)));
    dc.SetBrush(wxBrush(back));
    dc.DrawRectangle(rect);
    dc.SetTextForeground(TextOn(back));
    wxString text = wxString::FromUTF8(a.description);
    // Whole days (a holiday, say) show no time of day.
    const std::int64_t length = a.end.SecondsSinceOleEpoch() - a.start.SecondsSinceOleEpoch();
    const bool whole_days = length > 0 && length % 86400 == 0;
    if (!a.all_day && !whole_days) {
        std::string time = TimeText(a.start);
        // Day columns show "start-end", month bars only the start.
        if (with_end) time += "-" + TimeText(a.end);
        text = wxString::FromUTF8(time) + " " + text;
    }
    dc.SetClippingRegion(rect);
    // Clipped to the bar and fitted to width minus 4, leaving a 2 px margin each side, and centred
    // vertically.
    dc.DrawText(FitToWidth(dc, text, rect.width - 4), rect.x + 2, rect.y + (rect.height - dc.GetCharHeight()) / 2);
    dc.DestroyClippingRegion();
}

void CPlannerView::DrawMonth(wxDC& dc, const wxRect& area) {
    const PlannerRange range = Range();
    const auto days = AppointmentsByDay(range, appointments_);
    // Integer division; max(1) keeps cells at least one pixel on a tiny window.
    const int cell_w = std::max(1, area.width / range.columns);
    const int cell_h = std::max(1, (area.height - kDayHeaderHeight) / range.rows);
    dc.SetTextForeground(wxColour(60, 60, 60));
    for (int column = 0; column < range.columns; ++column) {
        dc.DrawLabel(wxString(kDayNames[column]).Left(cell_w < 70 ? 3 : 9),
                     wxRect(area.x + column * cell_w, area.y, cell_w, kDayHeaderHeight), wxALIGN_CENTER);
    }
    const int top = area.y + kDayHeaderHeight;
    const DayNumber today = Today();
    for (int row = 0; row < range.rows; ++row) {
        for (int column = 0; column < range.columns; ++column) {
            const DayNumber day = range.DayAt(column, row);
            const DateTimeParts parts = DateOfDay(day).Parts();
            const wxRect cell(area.x + column * cell_w, top + row * cell_h, cell_w, cell_h);
            // Days of neighbouring months that fill the grid get a grey fill and a grey number.
            const bool in_month = parts.month == range.month;
            dc.SetPen(wxPen(wxColour(200, 208, 220)));
            dc.SetBrush(wxBrush(in_month ? *wxWHITE : wxColour(242, 244, 247)));
            dc.DrawRectangle(cell);
            if (day == today) {
                dc.SetBrush(wxBrush(wxColour(255, 244, 200)));
                dc.DrawRectangle(cell.x + 1, cell.y + 1, cell.width - 2, 16);
            }
            dc.SetTextForeground(in_month ? *wxBLACK : wxColour(150, 150, 150));
            dc.DrawText(wxString::Format("%d", parts.day), cell.x + 4, cell.y + 2);

            const auto& listed = days[static_cast<std::size_t>(day - range.first)];
            // Bars of kBarHeight plus a 1 px gap that fit under the 20 px band for the number;
            // e.g. a 74 px cell gives (74 - 20) / 17 = 3.
            const int room = std::max(0, (cell.height - 20) / (kBarHeight + 1));
            if (room == 0) {
                // No room for a bar: a small square of each appointment's
                // colour beside the day's number.
                int x = cell.x + 6 + dc.GetTextExtent(wxString::Format("%d", parts.day)).x;
                // Squares 7 px wide every 9 px, stopping before one would cross the cell's right
                // edge.
                for (std::size_t i = 0; i < listed.size() && x + 7 < cell.GetRight(); ++i, x += 9) {
                    const wxColour back = ToColour(appointments_[listed[i]].background_color);
                    dc.SetPen(wxPen(back.ChangeLightness(70)));
                    dc.SetBrush(wxBrush(back));
                    dc.DrawRectangle(x, cell.y + 5, 7, 7);
                }
                continue;
            }
            // When they do not all fit, one slot goes to the "+N more" line: room 3 with 5
            // appointments shows 2 bars and "+3 more", room 1 with 2 shows none and "+2 more".
            const std::size_t shown = listed.size() <= static_cast<std::size_t>(room)
                                          ? listed.size()
                                          : static_cast<std::size_t>(std::max(0, room - 1));
            for (std::size_t i = 0; i < shown; ++i) {
                DrawAppointment(dc, appointments_[listed[i]],
                                wxRect(cell.x + 2, cell.y + 19 + static_cast<int>(i) * (kBarHeight + 1),
                                       cell.width - 4, kBarHeight),
                                false);
            }
            if (shown < listed.size()) {
                dc.SetTextForeground(wxColour(51, 102, 204));
                dc.DrawText(wxString::Format("+%zu more", listed.size() - shown), cell.x + 4,
                            cell.y + 19 + static_cast<int>(shown) * (kBarHeight + 1));
            }
        }
    }
}

void CPlannerView::DrawDays(wxDC& dc, const wxRect& area) {
    const PlannerRange range = Range();
    const auto days = AppointmentsByDay(range, appointments_);
    const int columns = range.DayCount();
    // One column per day of the range, equal width by integer division.
    const int cell_w = std::max(1, area.width / columns);
    for (int column = 0; column < columns; ++column) {
        const DayNumber day = range.first + column;
        const DateTimeParts parts = DateOfDay(day).Parts();
        const wxRect header(area.x + column * cell_w, area.y, cell_w, kDayHeaderHeight + 2);
        dc.SetPen(wxPen(wxColour(200, 208, 220)));
        dc.SetBrush(wxBrush(wxColour(236, 241, 248)));
        dc.DrawRectangle(header);
        dc.SetTextForeground(*wxBLACK);
        const wxString name = wxString(kDayNames[WeekdayOf(day)]).Left(cell_w < 110 ? 3 : 9);
        dc.DrawLabel(FitToWidth(dc, wxString::Format("%s %d/%d", name, parts.month, parts.day), cell_w - 4), header,
                     wxALIGN_CENTER);
        // The body runs from under the header to the bottom of the area.
        const wxRect body(header.x, header.GetBottom() + 1, cell_w, area.GetBottom() - header.GetBottom());
        dc.SetBrush(*wxWHITE_BRUSH);
        dc.DrawRectangle(body);
        int y = body.y + 3;
        // Lists are indexed by column because range.first + column is that column's day.
        for (std::size_t index : days[static_cast<std::size_t>(column)]) {
            // Bars stop once the next would pass the body's bottom; the ones left over get no
            // marker.
            if (y + kBarHeight + 4 > body.GetBottom()) break;
            DrawAppointment(dc, appointments_[index], wxRect(body.x + 3, y, body.width - 6, kBarHeight + 4), true);
            // Each bar is kBarHeight + 4 tall, so a 3 px gap separates it from the next.
            y += kBarHeight + 7;
        }
    }
}

}  // namespace pst
