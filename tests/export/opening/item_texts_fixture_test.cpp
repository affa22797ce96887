// The calendar items of two real files, against what an independent reader
// (pffexport) shows for them: start and end, recurrence pattern, busy status
// and an empty location; the attendee texts name the recipients it lists.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "engine/ltp/named_prop_map.h"
#include "engine/ndb/page_layout.h"
#include "engine/ltp/property_bag.h"
#include "engine/items/attachment_reader.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/subnode_map.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/ndb/block_reader.h"
#include "engine/session/pst_recovery.h"
#include "export/opening/item_texts.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"
#include "support/test_time.h"

namespace pst {
namespace {

using testing::FileTimeOf;

struct CalendarFixture {
    const char* file;
    std::uint64_t start;
    std::string saving;
    std::string viewing;
};

std::string Raw(std::uint64_t filetime) { return std::to_string(filetime); }

const CalendarFixture kCalendars[] = {
    {"ansi-small.pst", FileTimeOf(2004, 8, 19, 18, 30),
     "<ITEM>START TIME : " + Raw(FileTimeOf(2004, 8, 19, 18, 30)) + "</ITEM>\r\n"
     "<ITEM>END TIME : " + Raw(FileTimeOf(2004, 8, 19, 19, 30)) + "</ITEM>\r\n"
     "<ITEM>Time Zone : (GMT-06:00) Central Time (US & Canada)</ITEM>\r\n"
     "<ITEM>All Attendees : Patty Fukasawa; Barb Tentinger; Zeeshan Farooq; John Harrison; Al Senzamici; "
     "Vince Raso</ITEM>\r\n"
     "<ITEM>To Attendees : Cyndy Foulkrod; Patty Fukasawa; Barb Tentinger; Zeeshan Farooq</ITEM>\r\n"
     "<ITEM>CC Attendees : John Harrison; Al Senzamici; Vince Raso</ITEM>\r\n"
     "<ITEM>Show As : 1</ITEM>\r\n"
     "<ITEM>LABEL : 0</ITEM>\r\n"
     "Show As: Tentative\r\n"
     "LABEL: None\r\n",
     "START TIME : Thu 08/19/2004 06:30 PM\r\n"
     "END TIME : Thu 08/19/2004 07:30 PM\r\n"
     "Time Zone : (GMT-06:00) Central Time (US & Canada)\r\n"
     "All Attendees : Patty Fukasawa; Barb Tentinger; Zeeshan Farooq; John Harrison; Al Senzamici; Vince Raso\r\n"
     "To Attendees : Cyndy Foulkrod; Patty Fukasawa; Barb Tentinger; Zeeshan Farooq\r\n"
     "CC Attendees : John Harrison; Al Senzamici; Vince Raso\r\n"},
    {"unicode-dist-list.pst", FileTimeOf(2016, 8, 2, 15, 0),
     "<ITEM>START TIME : " + Raw(FileTimeOf(2016, 8, 2, 15, 0)) + "</ITEM>\r\n"
     "<ITEM>END TIME : " + Raw(FileTimeOf(2016, 8, 2, 15, 30)) + "</ITEM>\r\n"
     "<ITEM>Time Zone : (UTC-08:00) Pacific Time (US & Canada)</ITEM>\r\n"
     "<ITEM>Recurrence Pattern : every Tuesday from 8:00 AM to 8:30 AM</ITEM>\r\n"
     "<ITEM>Show As : 2</ITEM>\r\n"
     "<ITEM>LABEL : 0</ITEM>\r\n"
     "Show As: Busy\r\n"
     "LABEL: None\r\n",
     "START TIME : Tue 08/02/2016 03:00 PM\r\n"
     "END TIME : Tue 08/02/2016 03:30 PM\r\n"
     "Time Zone : (UTC-08:00) Pacific Time (US & Canada)\r\n"
     "Recurrence Pattern : every Tuesday from 8:00 AM to 8:30 AM\r\n"},
};

void PrintTo(const CalendarFixture& c, std::ostream* os) { *os << c.file; }

class CalendarTextFixture : public ::testing::TestWithParam<CalendarFixture> {};

TEST_P(CalendarTextFixture, TheCalendarItemInBothStyles) {
    const CalendarFixture& c = GetParam();
    testing::ScratchFolder scratch;
    CPstRecovery session(scratch.Path());
    ASSERT_TRUE(session.OpenSourceFile(testing::FixturePath(c.file)));
    (void)LoadNamedPropMap(session.reader, session.named_props);
    std::size_t calendars = 0;
    testing::ForEachMessageBag(session, [&](const NbtEntry& node, CPropertyBag& bag) {
        // Only bags whose string property 0x001A equals "IPM.Appointment" are checked; every other
        // message in the file is skipped without counting.
        if (bag.GetString(0x001A) != "IPM.Appointment") return;
        ++calendars;
        EXPECT_EQ(RenderCalendar(SourceReader(session), bag), c.saving);
        EXPECT_EQ(AppointmentStart(SourceReader(session), bag), c.start);
        EXPECT_EQ(RenderCalendar(SourceReader(session), bag, FieldTextStyle::kViewing), c.viewing);
    });
    // Each fixture file holds exactly one calendar item; zero would mean the filter or the walk
    // found nothing, and two would run the expectations twice.
    EXPECT_EQ(calendars, 1u);
}

INSTANTIATE_TEST_SUITE_P(Files, CalendarTextFixture, ::testing::ValuesIn(kCalendars),
                         [](const auto& info) { return testing::FixtureTestName(std::string(info.param.file)); });

}  // namespace
}  // namespace pst
