/*
 * Works in whole day numbers. DayOf floors an OLE time's seconds to days, and WeekdayOf and
 * DateOfDay turn a day back into a weekday or a calendar date. VisibleRange, RangeTitle and
 * AppointmentsByDay build on these three: VisibleRange fixes a view's top-left day and grid size,
 * RangeTitle captions it, and AppointmentsByDay groups appointment indexes by shown day.
 */
#include "app/logic/planner_layout.h"

#include <algorithm>
#include <cstdio>

namespace pst {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kDayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// C++ division truncates toward zero. For example, -1 second gives a quotient of 0 with remainder
// -1, which is corrected to day -1, the day before the epoch.
DayNumber FloorDiv(std::int64_t value, std::int64_t divisor) {
    DayNumber q = value / divisor;
    if (value % divisor != 0 && value < 0) --q;
    return q;
}

std::string DayText(DayNumber day) {
    const DateTimeParts p = DateOfDay(day).Parts();
    char buffer[48];
    // %.3s cuts the month name to three letters, giving e.g. "Mon 14 Mar 2011".
    std::snprintf(buffer, sizeof buffer, "%s %d %.3s %d", kDayNames[WeekdayOf(day)], p.day,
                  p.month >= 1 && p.month <= 12 ? kMonthNames[p.month - 1] : "?", p.year);
    return buffer;
}

}  // namespace

DayNumber DayOf(const OleDateTime& time) { return FloorDiv(time.SecondsSinceOleEpoch(), kSecondsPerDay); }

int WeekdayOf(DayNumber day) {
    // Day 0, 1899-12-30, was a Saturday.
    return static_cast<int>(((day + 5) % 7 + 7) % 7);
}

OleDateTime DateOfDay(DayNumber day) {
    // The proleptic Gregorian date of a day count (days from 1970-01-01,
    // the OLE day 25569); outside the years 100 to 9999 the date is invalid.
    const std::int64_t z = day - 25569 + 719468;
    // Flooring for negative z keeps doe within 0..146096 of a 400-year era.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Months are counted from March (mp 0), so a result of January or February belongs to the next
    // year, hence the ++y. Trace for day 25569: z 719468, era 4, doe 135080, yoe 369, doy 306, mp
    // 10, giving d 1, m 1 and y 1970.
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    if (m <= 2) ++y;
    return OleDateTime::FromParts(static_cast<int>(y), m, d, 0, 0, 0);
}

PlannerRange VisibleRange(PlannerViewKind kind, DayNumber anchor) {
    PlannerRange range;
    const DayNumber monday = anchor - WeekdayOf(anchor);
    switch (kind) {
    case PlannerViewKind::kDay:
        range.first = anchor;
        break;
    case PlannerViewKind::kWorkWeek:
        range.first = monday;
        range.columns = 5;
        break;
    case PlannerViewKind::kWeek:
        range.first = monday;
        range.columns = 7;
        break;
    case PlannerViewKind::kMonth: {
        const DateTimeParts p = DateOfDay(anchor).Parts();
        const DayNumber first_of_month = anchor - (p.day - 1);
        const int next_month = p.month == 12 ? 1 : p.month + 1;
        const int next_year = p.month == 12 ? p.year + 1 : p.year;
        const OleDateTime next = OleDateTime::FromParts(next_year, next_month, 1, 0, 0, 0);
        // The last day of the month (the year 9999 has no next month: its
        // December ends on the 31st).
        const DayNumber last = next.IsValid() ? DayOf(next) - 1 : first_of_month + 30;
        // Backs up to the Monday on or before the 1st.
        range.first = first_of_month - WeekdayOf(first_of_month);
        range.columns = 7;
        // For example, a 28-day month starting on a Monday gives last - first = 27, so 27 / 7 + 1
        // = 4 rows.
        range.rows = static_cast<int>((last - range.first) / 7 + 1);
        range.month = p.month;
        break;
    }
    }
    return range;
}

std::string RangeTitle(PlannerViewKind kind, const PlannerRange& range) {
    if (kind == PlannerViewKind::kMonth) {
        // The month's year is that of a day inside it: the middle of the range.
        const DateTimeParts p = DateOfDay(range.first + 14).Parts();
        return std::string(range.month >= 1 && range.month <= 12 ? kMonthNames[range.month - 1] : "?") + " " +
               std::to_string(p.year);
    }
    if (range.DayCount() == 1) return DayText(range.first);
    return DayText(range.first) + " - " + DayText(range.first + range.DayCount() - 1);
}

std::vector<std::vector<std::size_t>> AppointmentsByDay(const PlannerRange& range,
                                                         const std::vector<PlannerAppointment>& appointments) {
    std::vector<std::vector<std::size_t>> days(static_cast<std::size_t>(range.DayCount()));
    for (std::size_t i = 0; i < appointments.size(); ++i) {
        const PlannerAppointment& a = appointments[i];
        if (!a.visible_date.IsValid()) continue;
        const DayNumber day = DayOf(a.visible_date);
        if (!range.Contains(day)) continue;
        // Contains has just checked the day, so the offset is within 0 to DayCount() - 1.
        days[static_cast<std::size_t>(day - range.first)].push_back(i);
    }
    for (auto& day : days) {
        std::stable_sort(day.begin(), day.end(), [&](std::size_t x, std::size_t y) {
            const PlannerAppointment& a = appointments[x];
            const PlannerAppointment& b = appointments[y];
            // When only one is all-day, that one sorts first.
            if (a.all_day != b.all_day) return a.all_day;
            return a.start < b.start;
        });
    }
    return days;
}

std::string TimeText(const OleDateTime& time) {
    const DateTimeParts p = time.Parts();
    char buffer[16];
    // Seconds are dropped.
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", p.hour, p.minute);
    return buffer;
}

}  // namespace pst
