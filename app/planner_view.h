// The calendar planner beside the item grid in calendar folders: one day,
// the working days, the whole week or the month around a date, each day
// with the appointments the listing handed over (PlannerSink). Arrows in
// its caption move a view back and forth.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <wx/window.h>

#include "app/logic/planner_layout.h"
#include "platform/planner_sink.h"

namespace pst {

class CPlannerView final : public wxWindow, public PlannerSink {
public:
    CPlannerView(wxWindow* parent, wxWindowID id);

    void SetViewKind(PlannerViewKind kind);
    // Shows the view around a local date.
    void ShowDate(const OleDateTime& date);
    // Moves by one view (a day, a week or a month) back (-1) or on (+1).
    void Step(int direction);
    PlannerRange Range() const { return VisibleRange(kind_, anchor_); }
    void RemoveAllAppointments();
    const std::vector<PlannerAppointment>& Appointments() const { return appointments_; }
    // The descriptions drawn on a day, in their order (empty when the day is
    // not shown).
    std::vector<std::string> DescriptionsOn(DayNumber day) const;

    // PlannerSink
    void AddAppointment(PlannerAppointment appointment, bool redraw) override;

private:
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void DrawMonth(wxDC& dc, const wxRect& area);
    void DrawDays(wxDC& dc, const wxRect& area);
    // Draws an appointment bar; false when no room was left.
    void DrawAppointment(wxDC& dc, const PlannerAppointment& appointment, const wxRect& rect, bool with_end);

    std::vector<PlannerAppointment> appointments_;
    PlannerViewKind kind_ = PlannerViewKind::kWeek;
    DayNumber anchor_ = 0;
    // The planner shows the first appointment's date until told otherwise.
    bool anchored_ = false;
};

}  // namespace pst
