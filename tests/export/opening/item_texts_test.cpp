/*
 * Checks the text that RenderTask, RenderJournal and RenderCalendar build from a property bag, in
 * the saving style (values wrapped in ITEM tags, dates as raw FILETIME numbers) and the viewing
 * style (bare lines, dates formatted). The ItemTexts fixture registers each LID in the session's
 * named property map through Id, so bags hold values under mapped identifiers and the renderers
 * must resolve them through the map. Tests cover field order, missing or unusable values, busy
 * status and label numbers with their names, the AppointmentStart value, and the fallback to a
 * stored identifier when the mapped one has no value.
 */
#include "export/opening/item_texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/little_endian.h"
#include "engine/ltp/property_bag.h"
#include "engine/session/pst_recovery.h"
#include "platform/utf16.h"
#include "support/test_time.h"
#include "support/value_bytes.h"

namespace pst {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Le32;
using testing::Le64;
using testing::WideZ;
using testing::FileTimeOf;

// Property set names handed to AddEntry; Id picks one by the LID's range.
constexpr char kTaskSet[] = "00062003-0000-0000-c000-000000000046";
constexpr char kAppointmentSet[] = "00062002-0000-0000-c000-000000000046";
constexpr char kLogSet[] = "0006200a-0000-0000-c000-000000000046";
constexpr char kCommonPropertySet[] = "00062008-0000-0000-c000-000000000046";

// Two categories as a multi-valued UTF-16 value: count, offsets, strings.
Bytes TwoCategories(const std::string& a, const std::string& b) {
    // Each part is a UTF-16 value from WideZ, so the offsets below count its bytes.
    const Bytes first = WideZ(a);
    const Bytes second = WideZ(b);
    // Header: the count and two 4-byte offsets, 12 bytes in all, so the first string starts at
    // offset 12 and the second right after the first string's bytes.
    Bytes out = Le32(2);
    for (const Bytes& part : {Le32(12), Le32(static_cast<std::uint32_t>(12 + first.size())), first, second}) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A session whose file maps each LID used below to its own identifier, in
// an order unlike the LIDs' own, so a renderer that skips the map reads
// nothing.
class ItemTexts : public ::testing::Test {
protected:
    // The identifier the file gives a LID (0x8000 + its index in the map).
    std::uint16_t Id(std::uint32_t lid) {
        // A LID already seen keeps its identifier, so repeated Date or Text calls for one LID
        // write to the same identifier.
        for (std::size_t i = 0; i < lids_.size(); ++i) {
            if (lids_[i] == lid) return static_cast<std::uint16_t>(0x8000 + i);
        }
        // A new LID takes the next index; after SetUp's four entries the first LID a test uses
        // becomes 0x8004 (index 4).
        lids_.push_back(lid);
        const auto index = static_cast<std::uint16_t>(lids_.size() - 1);
        // LIDs from 0x8700 go to kLogSet, from 0x8200 to kAppointmentSet, from 0x8100 to kTaskSet,
        // and the rest, such as the categories LID 0x8013, to kCommonPropertySet.
        session.named_props.AddEntry(lid, index, lid >= 0x8700 ? kLogSet
                                                 : lid >= 0x8200 ? kAppointmentSet
                                                 : lid >= 0x8100 ? kTaskSet
                                                                 : kCommonPropertySet);
        return static_cast<std::uint16_t>(0x8000 + index);
    }
    // Because the first four identifiers go to these unused LIDs, no tested LID gets an identifier
    // whose offset from 0x8000 matches its own index order.
    void SetUp() override {
        // Entries that take the low identifiers first.
        for (std::uint32_t lid : {0x8580u, 0x8581u, 0x8582u, 0x8583u}) Id(lid);
    }
    // Stores a string under the mapped identifier of the LID, registering the LID on first use.
    void Text(CPropertyBag& bag, std::uint32_t lid, const std::string& value) {
        bag.AddValue(Id(lid), prop_type::kUnicode, WideZ(value));
    }
    // Dates are stored as 8-byte little-endian FILETIME values of type kSysTime.
    void Date(CPropertyBag& bag, std::uint32_t lid, std::uint64_t filetime) {
        bag.AddValue(Id(lid), prop_type::kSysTime, Le64(filetime));
    }
    // Categories always use LID 0x8013 and render as the two strings joined by ';'.
    void Categories(CPropertyBag& bag, const std::string& a, const std::string& b) {
        bag.AddValue(Id(0x8013), prop_type::kMultiUnicode, TwoCategories(a, b));
    }

    // The session has an empty path and opens no file; only its named property map is used.
    CPstRecovery session{std::filesystem::path{}};
    // Position i in lids_ is the index given to AddEntry, so identifier 0x8000 + i maps back to
    // lids_[i].
    std::vector<std::uint32_t> lids_;
};

// Each date has a different weekday and AM/PM half, so the viewing-style formatting is checked on
// every part.
const std::uint64_t kMarch15 = FileTimeOf(2011, 3, 15, 14, 5);  // Tue 03/15/2011 14:05
const std::uint64_t kMarch16 = FileTimeOf(2011, 3, 16, 9, 30);  // Wed 03/16/2011 09:30
const std::uint64_t kApril1 = FileTimeOf(2011, 4, 1, 17, 0);    // Fri 04/01/2011 17:00
const std::uint64_t kApril2 = FileTimeOf(2011, 4, 2, 8, 15);    // Sat 04/02/2011 08:15

// The task rows come out in a fixed order: four dates, five names, then categories, whatever order
// the bag was filled in.
TEST_F(ItemTexts, TaskInBothStyles) {
    CPropertyBag bag;
    Date(bag, 0x8104, kMarch15);
    Date(bag, 0x8105, kMarch16);
    Date(bag, 0x810F, kApril1);
    Date(bag, 0x8115, kApril2);
    Text(bag, 0x811F, "Ann Owner");
    Text(bag, 0x8121, "Bob Assigner");
    Text(bag, 0x8122, "Cy Last");
    Text(bag, 0x8125, "Di Delegate");
    Text(bag, 0x8127, "Reviewer");
    Categories(bag, "Work", "Urgent");
    EXPECT_EQ(RenderTask(SourceReader(session), bag, FieldTextStyle::kSaving),
              "<ITEM>START DATE : " + std::to_string(kMarch15) + "</ITEM>\r\n"
              "<ITEM>DUE DATE : " + std::to_string(kMarch16) + "</ITEM>\r\n"
              "<ITEM>COMPLETED DATE : " + std::to_string(kApril1) + "</ITEM>\r\n"
              "<ITEM>LAST UPDATED : " + std::to_string(kApril2) + "</ITEM>\r\n"
              "<ITEM>TASK OWNER : Ann Owner</ITEM>\r\n"
              "<ITEM>TASK ASSIGNER : Bob Assigner</ITEM>\r\n"
              "<ITEM>TASK LAST USER : Cy Last</ITEM>\r\n"
              "<ITEM>TASK LAST DELEGATE : Di Delegate</ITEM>\r\n"
              "<ITEM>TASK ROLE : Reviewer</ITEM>\r\n"
              "<ITEM>CATAGORIES : Work;Urgent</ITEM>\r\n");
    EXPECT_EQ(RenderTask(SourceReader(session), bag, FieldTextStyle::kViewing),
              "START DATE : Tue 03/15/2011 02:05 PM\r\n"
              "DUE DATE : Wed 03/16/2011 09:30 AM\r\n"
              "COMPLETED DATE : Fri 04/01/2011 05:00 PM\r\n"
              "LAST UPDATED : Sat 04/02/2011 08:15 AM\r\n"
              "TASK OWNER : Ann Owner\r\n"
              "TASK ASSIGNER : Bob Assigner\r\n"
              "TASK LAST USER : Cy Last\r\n"
              "TASK LAST DELEGATE : Di Delegate\r\n"
              "TASK ROLE : Reviewer\r\n"
              "CATAGORIES : Work;Urgent\r\n");
    // Without a style, the saving style.
    EXPECT_EQ(RenderTask(SourceReader(session), bag), RenderTask(SourceReader(session), bag, FieldTextStyle::kSaving));
}

// When the mapped identifier has no date, the renderer reads the LID's own number as the property
// identifier.
TEST_F(ItemTexts, TaskStartDateFallsBackToTheStoredIdentifier) {
    CPropertyBag bag;
    bag.AddValue(0x8104, prop_type::kSysTime, Le64(kMarch15));  // unmapped
    // Id returns 0x8004 here, since SetUp took indices 0 to 3, so the map now points 0x8104
    // elsewhere and the bag has nothing there; START DATE still comes from the raw 0x8104 value.
    EXPECT_NE(Id(0x8104), 0x8104);
    EXPECT_EQ(RenderTask(SourceReader(session), bag, FieldTextStyle::kSaving), "<ITEM>START DATE : " + std::to_string(kMarch15) + "</ITEM>\r\n");

    // The mapped value wins when it has a date.
    CPropertyBag both;
    both.AddValue(0x8104, prop_type::kSysTime, Le64(kMarch15));
    // The bag now holds both 0x8104 and the mapped 0x8004; the line shows the mapped date.
    Date(both, 0x8104, kMarch16);
    EXPECT_EQ(RenderTask(SourceReader(session), both, FieldTextStyle::kViewing), "START DATE : Wed 03/16/2011 09:30 AM\r\n");
}

// Journal rows mix named LIDs (times, type description) with plain identifiers 0x3A16 and 0x3303,
// which are stored as they are and not mapped.
TEST_F(ItemTexts, JournalInBothStyles) {
    CPropertyBag bag;
    Date(bag, 0x8706, kMarch15);
    Date(bag, 0x8708, kMarch16);
    Text(bag, 0x8712, "Phone call");
    bag.AddValue(0x3A16, prop_type::kUnicode, WideZ("Acme Ltd"));
    bag.AddValue(0x3303, prop_type::kUnicode, WideZ("Eve Caller"));
    Categories(bag, "Calls", "Sales");
    EXPECT_EQ(RenderJournal(SourceReader(session), bag, FieldTextStyle::kSaving),
              "<ITEM>START TIME : " + std::to_string(kMarch15) + "</ITEM>\r\n"
              "<ITEM>END TIME : " + std::to_string(kMarch16) + "</ITEM>\r\n"
              "<ITEM>TYPE DESCRIPTION : Phone call</ITEM>\r\n"
              "<ITEM>COMPANY : Acme Ltd</ITEM>\r\n"
              "<ITEM>Contact Name : Eve Caller</ITEM>\r\n"
              "<ITEM>CATAGORIES : Calls;Sales</ITEM>\r\n");
    EXPECT_EQ(RenderJournal(SourceReader(session), bag, FieldTextStyle::kViewing),
              "START TIME : Tue 03/15/2011 02:05 PM\r\n"
              "END TIME : Wed 03/16/2011 09:30 AM\r\n"
              "TYPE DESCRIPTION : Phone call\r\n"
              "COMPANY : Acme Ltd\r\n"
              "Contact Name : Eve Caller\r\n"
              "CATAGORIES : Calls;Sales\r\n");
}

// A calendar item with every row set: texts in table order, then the two
// numbers, the flags that are set, the categories and the plain lines.
TEST_F(ItemTexts, CalendarInBothStyles) {
    // 0x820D and 0x820E give the START TIME and END TIME rows, and 0x820D is also what
    // AppointmentStart returns.
    CPropertyBag bag;
    Date(bag, 0x820D, kApril1);
    Date(bag, 0x820E, kApril2);
    const std::pair<std::uint32_t, const char*> texts[] = {
        {0x8208, "Room 1"},    {0x8209, "http://meet"}, {0x8234, "(GMT) London"}, {0x8238, "A; B; C"},
        {0x823B, "A; B"},      {0x823C, "C"},           {0x8242, "ils.example"},  {0x8243, "alias"},
        {0x8247, "C:\\doc"},   {0x8248, "http://show"}, {0x8249, "secret"},       {0x8230, "Replier"},
        {0x8232, "every Monday"},
    };
    for (const auto& [lid, value] : texts) Text(bag, lid, value);
    // The two 32-bit numbers feed the Show As and LABEL rows and their named plain lines: 2 gives
    // Busy and 1 gives the second label name.
    bag.AddValue(Id(0x8205), prop_type::kInt32, Le32(2));
    bag.AddValue(Id(0x8214), prop_type::kInt32, Le32(1));
    // Flags: 1-byte values; the one of four bytes and the zero byte give no line.
    for (std::uint32_t lid : {0x8200u, 0x820Au, 0x823Au, 0x8244u, 0x825Au}) {
        bag.AddValue(Id(lid), prop_type::kBoolean, Bytes{1});
    }
    // A flag counts only as a single nonzero byte: the 4-byte value and the zero byte give no
    // line, while 0x80 gives a line of 1. That makes six flag lines in all.
    bag.AddValue(Id(0x8206), prop_type::kBoolean, Le32(1));
    bag.AddValue(Id(0x822B), prop_type::kBoolean, Bytes{0});
    bag.AddValue(Id(0x8240), prop_type::kBoolean, Bytes{0x80});
    Categories(bag, "Meetings", "Q2");

    EXPECT_EQ(RenderCalendar(SourceReader(session), bag, FieldTextStyle::kSaving),
              "<ITEM>START TIME : " + std::to_string(kApril1) + "</ITEM>\r\n"
              "<ITEM>END TIME : " + std::to_string(kApril2) + "</ITEM>\r\n"
              "<ITEM>Location : Room 1</ITEM>\r\n"
              "<ITEM>Meeting Url : http://meet</ITEM>\r\n"
              "<ITEM>Time Zone : (GMT) London</ITEM>\r\n"
              "<ITEM>All Attendees : A; B; C</ITEM>\r\n"
              "<ITEM>To Attendees : A; B</ITEM>\r\n"
              "<ITEM>CC Attendees : C</ITEM>\r\n"
              "<ITEM>Net Meeting Server : ils.example</ITEM>\r\n"
              "<ITEM>Net Meeting Organizer Alias : alias</ITEM>\r\n"
              "<ITEM>Net Meeting Document Path Name : C:\\doc</ITEM>\r\n"
              "<ITEM>Net Show URL : http://show</ITEM>\r\n"
              "<ITEM>Conference Server Password : secret</ITEM>\r\n"
              "<ITEM>Appointment Reply Name : Replier</ITEM>\r\n"
              "<ITEM>Recurrence Pattern : every Monday</ITEM>\r\n"
              "<ITEM>Show As : 2</ITEM>\r\n"
              "<ITEM>LABEL : 1</ITEM>\r\n"
              "<ITEM>Send As ICAL Boolean : 1</ITEM>\r\n"
              "<ITEM>Forward Instance : 1</ITEM>\r\n"
              "<ITEM>Auto Fill Location : 1</ITEM>\r\n"
              "<ITEM>Is an online meeting : 1</ITEM>\r\n"
              "<ITEM>Net meeting auto start : 1</ITEM>\r\n"
              "<ITEM>Appointment Not Allow Propose : 1</ITEM>\r\n"
              "<ITEM>CATAGORIES : Meetings;Q2</ITEM>\r\n"
              "Show As: Busy\r\n"
              "LABEL: Importent\r\n");
    EXPECT_EQ(AppointmentStart(SourceReader(session), bag), kApril1);

    // The viewing style omits the number rows, the flag rows and the two plain lines, and keeps
    // the texts and categories.
    EXPECT_EQ(RenderCalendar(SourceReader(session), bag, FieldTextStyle::kViewing),
              "START TIME : Fri 04/01/2011 05:00 PM\r\n"
              "END TIME : Sat 04/02/2011 08:15 AM\r\n"
              "Location : Room 1\r\n"
              "Meeting Url : http://meet\r\n"
              "Time Zone : (GMT) London\r\n"
              "All Attendees : A; B; C\r\n"
              "To Attendees : A; B\r\n"
              "CC Attendees : C\r\n"
              "Net Meeting Server : ils.example\r\n"
              "Net Meeting Organizer Alias : alias\r\n"
              "Net Meeting Document Path Name : C:\\doc\r\n"
              "Net Show URL : http://show\r\n"
              "Conference Server Password : secret\r\n"
              "Appointment Reply Name : Replier\r\n"
              "Recurrence Pattern : every Monday\r\n"
              "CATAGORIES : Meetings;Q2\r\n");
}

// Show As and LABEL rows appear in the saving style even when the values are absent; a named plain
// line follows only when both values fall in their tables.
TEST_F(ItemTexts, CalendarBusyStatusAndColourLabelLines) {
    struct Case {
        const char* name;
        std::optional<Bytes> busy;
        std::optional<Bytes> label;
        std::string saving_tail;  // the number lines and what follows them
    };
    // "none" renders both numbers as 0. Out-of-range values keep their number lines but lose the
    // named lines. Values are read as signed 32-bit, so 0xFFFFFFFF gives -1. Values that are not 4
    // bytes read as 0.
    const Case cases[] = {
        {"none", std::nullopt, std::nullopt,
         "<ITEM>Show As : 0</ITEM>\r\n<ITEM>LABEL : 0</ITEM>\r\nShow As: Free\r\nLABEL: None\r\n"},
        {"out_of_range", Le32(4), Le32(11), "<ITEM>Show As : 4</ITEM>\r\n<ITEM>LABEL : 11</ITEM>\r\n"},
        {"negative", Le32(0xFFFFFFFF), Le32(0xFFFFFFFE), "<ITEM>Show As : -1</ITEM>\r\n<ITEM>LABEL : -2</ITEM>\r\n"},
        {"last_of_each", Le32(3), Le32(10),
         "<ITEM>Show As : 3</ITEM>\r\n<ITEM>LABEL : 10</ITEM>\r\nShow As: Out Of Office\r\nLABEL: Phone Call\r\n"},
        {"wrong_sizes_read_as_zero", Le64(2), Bytes{5},
         "<ITEM>Show As : 0</ITEM>\r\n<ITEM>LABEL : 0</ITEM>\r\nShow As: Free\r\nLABEL: None\r\n"},
    };
    for (const Case& c : cases) {
        CPropertyBag bag;
        if (c.busy) bag.AddValue(Id(0x8205), prop_type::kInt32, *c.busy);
        if (c.label) bag.AddValue(Id(0x8214), prop_type::kInt32, *c.label);
        EXPECT_EQ(RenderCalendar(SourceReader(session), bag, FieldTextStyle::kSaving), c.saving_tail) << c.name;
        // In the viewing style no case gives any line, because these bags hold nothing but the two
        // numbers.
        EXPECT_EQ(RenderCalendar(SourceReader(session), bag, FieldTextStyle::kViewing), "") << c.name;
    }
    // The LABEL name is indexed by the value, 0 to 10; index 11 has no name, as the out_of_range
    // case shows.
    const char* labels[] = {"None",          "Importent", "Business", "Personal", "Vacation",  "Must Attend",
                            "Travel Request", "Need Prep", "Birthday", "Anniversary", "Phone Call"};
    for (std::uint32_t value = 0; value <= 10; ++value) {
        CPropertyBag bag;
        bag.AddValue(Id(0x8214), prop_type::kInt32, Le32(value));
        const std::string text = RenderCalendar(SourceReader(session), bag, FieldTextStyle::kSaving);
        EXPECT_TRUE(text.ends_with(std::string("LABEL: ") + labels[value] + "\r\n")) << text;
    }
}

// AppointmentStart reads the mapped 0x820D value whatever its stored type and does not depend on
// the rendering style.
TEST_F(ItemTexts, AppointmentStartIsTheCalendarItemsStart) {
    CPropertyBag first;
    Date(first, 0x820D, kMarch15);
    EXPECT_EQ(AppointmentStart(SourceReader(session), first), kMarch15);

    // A 4-byte value is taken zero-extended; no value, or another size, is 0.
    CPropertyBag short_start;
    short_start.AddValue(Id(0x820D), prop_type::kInt32, Le32(0x12345678));
    EXPECT_EQ(AppointmentStart(SourceReader(session), short_start), 0x12345678u);
    CPropertyBag none;
    EXPECT_EQ(AppointmentStart(SourceReader(session), none), 0u);
}

TEST_F(ItemTexts, MissingAndUnusableValuesGiveNoLines) {
    CPropertyBag bag;
    Date(bag, 0x8706, 0);                                        // the year 1601
    Date(bag, 0x8708, FileTimeOf(1900, 12, 31, 23, 0));          // not after 1900
    bag.AddValue(Id(0x8712), prop_type::kInt32, Le32(7));        // not a string
    bag.AddValue(0x3A16, prop_type::kUnicode, WideZ(""));        // empty
    bag.AddValue(0x3A17, prop_type::kUnicode, WideZ("x"));       // an identifier no row reads
    // None of these values passes, so both renderers give an empty string in both styles.
    for (FieldTextStyle style : {FieldTextStyle::kSaving, FieldTextStyle::kViewing}) {
        EXPECT_EQ(RenderJournal(SourceReader(session), bag, style), "");
        EXPECT_EQ(RenderTask(SourceReader(session), bag, style), "");
    }
    CPropertyBag empty;
    // An empty bag gives no task or journal lines in either style.
    EXPECT_EQ(RenderTask(SourceReader(session), empty, FieldTextStyle::kSaving), "");
    EXPECT_EQ(RenderJournal(SourceReader(session), empty, FieldTextStyle::kViewing), "");
    // A calendar item always has its numbers in the saving style.
    EXPECT_EQ(RenderCalendar(SourceReader(session), empty, FieldTextStyle::kViewing), "");
}

// Values are not escaped: CR LF and ITEM tags inside a value appear verbatim in the output.
TEST_F(ItemTexts, ValuesAreCopiedAsTheyAre) {
    CPropertyBag bag;
    Text(bag, 0x8208, "line one\r\n<ITEM>forged : x</ITEM>");
    EXPECT_EQ(RenderCalendar(SourceReader(session), bag, FieldTextStyle::kViewing), "Location : line one\r\n<ITEM>forged : x</ITEM>\r\n");
}

// With 0x8127 never passed to Id, the map has no entry for it, and the renderer reads the raw
// identifier 0x8127 directly.
TEST_F(ItemTexts, ALidMissingFromTheMapIsReadAsItsOwnNumber) {
    CPropertyBag bag;
    bag.AddValue(0x8127, prop_type::kUnicode, WideZ("Approver"));
    EXPECT_EQ(RenderTask(SourceReader(session), bag, FieldTextStyle::kViewing), "TASK ROLE : Approver\r\n");
}

}  // namespace
}  // namespace pst
