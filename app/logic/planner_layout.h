// The calendar planner's arithmetic, apart from its drawing: which days a
// view shows (one day, the working days or all days of a week, or the weeks
// of a month), where a day sits in the view's grid, and which appointments
// fall on each shown day.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ole_date_time.h"
#include "platform/planner_sink.h"

namespace pst {

// The planner's view types, numbered as the view commands set them.
enum class PlannerViewKind { kDay = 0, kWorkWeek = 1, kWeek = 2, kMonth = 3 };

// Days since 1899-12-30, the epoch of OLE dates.
using DayNumber = std::int64_t;
DayNumber DayOf(const OleDateTime& time);
// 0 Monday ... 6 Sunday.
int WeekdayOf(DayNumber day);
OleDateTime DateOfDay(DayNumber day);

struct PlannerRange {
    DayNumber first = 0;  // the day in the top-left cell
    int columns = 1;      // days per row
    int rows = 1;
    // The month a month view shows (1-12; 0 for the other views).
    int month = 0;

    int DayCount() const { return columns * rows; }
    bool Contains(DayNumber day) const { return day >= first && day < first + DayCount(); }
    DayNumber DayAt(int column, int row) const { return first + static_cast<DayNumber>(row) * columns + column; }
};

// The days shown for a view around an anchor day: the day itself; Monday to
// Friday or Monday to Sunday of its week; or the whole weeks (Monday first)
// that hold the days of its month.
PlannerRange VisibleRange(PlannerViewKind kind, DayNumber anchor);

// The range's caption, e.g. "March 2011" or "Mon 14 Mar 2011 - Sun 20 Mar 2011".
std::string RangeTitle(PlannerViewKind kind, const PlannerRange& range);

// The indexes of the appointments drawn on each shown day (by their visible
// date), all-day ones first, then by start time, ties in the order given.
std::vector<std::vector<std::size_t>> AppointmentsByDay(const PlannerRange& range,
                                                         const std::vector<PlannerAppointment>& appointments);

// "HH:MM" of a date-time.
std::string TimeText(const OleDateTime& time);

}  // namespace pst
