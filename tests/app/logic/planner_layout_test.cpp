/*
 * Tests the planner's day arithmetic and layout. Dates become whole day numbers, with 30 December
 * 1899 as day 0, and weekdays count from Monday as 0. VisibleRange turns a view kind and a day
 * into a first shown day plus a grid of columns and rows, and RangeTitle names that range.
 * AppointmentsByDay sorts appointments into one index list per shown day. Day builds day numbers
 * from readable calendar parts through OleDateTime.
 */
#include "app/logic/planner_layout.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

DayNumber Day(int year, int month, int day) { return DayOf(OleDateTime::FromParts(year, month, day, 0, 0, 0)); }

TEST(PlannerLayout, DayNumbersAndWeekdaysRoundTrip) {
    EXPECT_EQ(Day(1899, 12, 30), 0);
    EXPECT_EQ(WeekdayOf(Day(1900, 1, 1)), 0);   // a Monday
    EXPECT_EQ(WeekdayOf(Day(2011, 3, 15)), 1);  // a Tuesday
    EXPECT_EQ(WeekdayOf(Day(2024, 12, 25)), 2);
    EXPECT_EQ(WeekdayOf(Day(1899, 12, 24)), 6);  // before the epoch: a Sunday
    // The round trips cover distant years and leap days, including 1600 and 2000, which are leap
    // years as multiples of 400.
    for (const DayNumber day : {Day(100, 1, 1), Day(1600, 2, 29), Day(2000, 2, 29), Day(2024, 3, 1), Day(9999, 12, 31)}) {
        EXPECT_EQ(DayOf(DateOfDay(day)), day);
    }
    // Converting a day number back gives midnight of that date.
    EXPECT_EQ(DateOfDay(Day(2024, 2, 29)).Parts(), (DateTimeParts{2024, 2, 29, 0, 0, 0}));
    // A time late in the day is still on that day.
    EXPECT_EQ(DayOf(OleDateTime::FromParts(2011, 3, 15, 23, 59, 59)), Day(2011, 3, 15));
}

TEST(PlannerLayout, EachViewShowsItsDays) {
    const DayNumber tuesday = Day(2011, 3, 15);
    struct Case {
        PlannerViewKind kind;
        DayNumber first;
        int columns, rows;
        const char* title;
    };
    // Work week and week both start on the Monday before the Tuesday. The month grid starts on the
    // Monday of the week that holds the 1st, here 28 February.
    const Case cases[] = {
        {PlannerViewKind::kDay, tuesday, 1, 1, "Tue 15 Mar 2011"},
        {PlannerViewKind::kWorkWeek, Day(2011, 3, 14), 5, 1, "Mon 14 Mar 2011 - Fri 18 Mar 2011"},
        {PlannerViewKind::kWeek, Day(2011, 3, 14), 7, 1, "Mon 14 Mar 2011 - Sun 20 Mar 2011"},
        // March 2011 starts on a Tuesday and ends on a Thursday: five weeks.
        {PlannerViewKind::kMonth, Day(2011, 2, 28), 7, 5, "March 2011"},
    };
    for (const Case& c : cases) {
        const PlannerRange range = VisibleRange(c.kind, tuesday);
        EXPECT_EQ(range.first, c.first) << c.title;
        EXPECT_EQ(range.columns, c.columns) << c.title;
        EXPECT_EQ(range.rows, c.rows) << c.title;
        EXPECT_EQ(RangeTitle(c.kind, range), c.title);
        EXPECT_TRUE(range.Contains(tuesday));
    }
    // A month over six weeks (May 2021: Saturday the 1st to Monday the 31st),
    // and one that ends on a Sunday (February 2021 from a Monday: four weeks).
    EXPECT_EQ(VisibleRange(PlannerViewKind::kMonth, Day(2021, 5, 20)).rows, 6);
    // 1 February 2021 is a Monday, and its 28 days fill exactly four weeks.
    EXPECT_EQ(VisibleRange(PlannerViewKind::kMonth, Day(2021, 2, 1)).rows, 4);
    EXPECT_EQ(RangeTitle(PlannerViewKind::kMonth, VisibleRange(PlannerViewKind::kMonth, Day(2021, 1, 1))),
              "January 2021");
}

TEST(PlannerLayout, AppointmentsLandOnTheirVisibleDateInTimeOrder) {
    auto make = [](int day, int hour, bool all_day, const char* text) {
        PlannerAppointment a;
        a.start = OleDateTime::FromParts(2011, 3, day, hour, 0, 0);
        a.end = OleDateTime::FromParts(2011, 3, day, hour + 1, 0, 0);
        a.visible_date = a.start;
        a.all_day = all_day;
        a.description = text;
        return a;
    };
    // By index: 0 late, 1 early, 2 holiday, 3 on 1 March, 4 on 31 March.
    std::vector<PlannerAppointment> list = {make(15, 14, false, "late"), make(15, 9, false, "early"),
                                            make(15, 0, true, "holiday"), make(1, 8, false, "first"),
                                            make(31, 8, false, "outside the week")};
    list.push_back(PlannerAppointment{});  // no date: shown nowhere
    const PlannerRange week = VisibleRange(PlannerViewKind::kWeek, Day(2011, 3, 15));
    const auto days = AppointmentsByDay(week, list);
    ASSERT_EQ(days.size(), 7u);
    // Slot 1 of the Monday-first week is Tuesday the 15th. Its appointments run in start order,
    // the all-day one at midnight first, giving 2, 1, 0.
    EXPECT_EQ(days[1], (std::vector<std::size_t>{2, 1, 0}));
    for (std::size_t i : {0u, 2u, 3u, 4u, 5u, 6u}) EXPECT_TRUE(days[i].empty()) << i;

    const PlannerRange month = VisibleRange(PlannerViewKind::kMonth, Day(2011, 3, 15));
    const auto month_days = AppointmentsByDay(month, list);
    // In the month grid a day's slot is its day number minus the range's first day.
    EXPECT_EQ(month_days[static_cast<std::size_t>(Day(2011, 3, 1) - month.first)], (std::vector<std::size_t>{3}));
    EXPECT_EQ(month_days[static_cast<std::size_t>(Day(2011, 3, 31) - month.first)], (std::vector<std::size_t>{4}));
    // TimeText writes the hours and minutes on a 24-hour clock.
    EXPECT_EQ(TimeText(list[0].start), "14:00");
}

}  // namespace
}  // namespace pst
