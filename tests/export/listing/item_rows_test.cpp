// Rows, cards, appointments, search results and report keys made from
// property bags built in the test, and the small operations behind them.
#include "export/listing/item_rows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "platform/little_endian.h"
#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/property_tags.h"
#include "engine/session/pst_recovery.h"
#include "export/listing/contact_card_face.h"
#include "export/listing/folder_listing.h"
#include "fakes/recording_fakes.h"
#include "platform/byte_source.h"
#include "platform/filetime.h"
#include "platform/utf16.h"
#include "support/pst_builder.h"
#include "support/test_time.h"

namespace pst {
namespace {

namespace col = item_list_column;
using testing::RecordingContactCards;
using testing::RecordingItemList;
using testing::RecordingPlanner;

// Dates are formatted in local time; the tests fix it to UTC.
class UtcTest : public ::testing::Test {
protected:
    // Dates are shown in local time, so TZ is set to UTC and tzset is called to make FileTimeAt's
    // UTC times format unchanged; setenv and tzset are POSIX calls, and TZ is not restored
    // afterwards.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

// Builds a UTC calendar day with chrono sys_days, adds the hour, minute and second, and converts
// the Unix seconds to a FILETIME. For example, FileTimeAt(2011, 3, 15, 14, 5) is 14:05 UTC, which
// the row shows as "Tue 03/15/2011 02:05 PM" under TZ=UTC.
std::uint64_t FileTimeAt(int year, unsigned month, unsigned day, int hour, int minute, int second = 0) {
    using namespace std::chrono;
    const sys_days date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
    const auto seconds = date.time_since_epoch() + hours{hour} + minutes{minute} + std::chrono::seconds{second};
    return UnixSecondsToFileTime(duration_cast<std::chrono::seconds>(seconds).count());
}

// A chaining builder over one CPropertyBag: each call adds a single value under the given property
// id with its type, and numbers are written little-endian.
class BagBuilder {
public:
    // Text is stored as UTF-16LE under the Unicode string type, the form the listing reads strings
    // in.
    BagBuilder& Text(std::uint16_t id, const std::string& text) {
        bag_.AddValue(id, prop_type::kUnicode, Utf8ToUtf16Le(text));
        return *this;
    }
    BagBuilder& Long(std::uint16_t id, std::uint32_t value) {
        std::uint8_t bytes[4];
        WriteLe32(bytes, value);
        bag_.AddValue(id, prop_type::kInt32, bytes);
        return *this;
    }
    BagBuilder& Time(std::uint16_t id, std::uint64_t filetime) {
        std::uint8_t bytes[8];
        WriteLe64(bytes, filetime);
        bag_.AddValue(id, prop_type::kSysTime, bytes);
        return *this;
    }
    // Raw takes any type and any byte count; the tests use it to give a value of the wrong length,
    // such as a 2-byte importance.
    BagBuilder& Raw(std::uint16_t id, std::uint16_t type, std::vector<std::uint8_t> bytes) {
        bag_.AddValue(id, type, bytes);
        return *this;
    }
    const CPropertyBag& Bag() const { return bag_; }

private:
    CPropertyBag bag_;
};

// A plain mail: read, normal importance, with a sender, subject and date.
BagBuilder Mail(const std::string& subject = "Hello") {
    BagBuilder b;
    b.Text(kPropMessageClass, "IPM.Note").Text(kPropSubject, subject).Text(kPropSenderName, "Ann")
        .Text(kPropSenderEmailAddress, "ann@example.com");
    // Message flags 0x01 make the mail read (no grey background), and importance 1 gives no
    // importance image.
    b.Long(kPropMessageFlags, 0x01).Long(kPropImportance, 1)
        .Time(kPropMessageDeliveryTime, FileTimeAt(2011, 3, 15, 14, 5));
    return b;
}

// A request for the item at offset (size bytes) with its ids and status.
ItemRowRequest RowRequest(std::uint64_t offset, std::uint64_t size, NodeId nid, BlockId data, BlockId sub,
                          std::int32_t status) {
    ItemRowRequest request;
    // Assigning through the ItemLocator base sets the NID, data block and subnode block in one
    // step; status, offset and size are set below.
    static_cast<ItemLocator&>(request) = {nid, data, sub};
    request.status = status;
    request.offset = offset;
    request.size = size;
    return request;
}

// A shared existing request (status 0) whose three ids the tests compare with the hidden id
// columns.
const ItemRowRequest kRequest = RowRequest(0x4000, 0x200, NodeId{0x200024}, BlockId{0x1234}, BlockId{0x5678}, 0);

// A session with no source file plus recording item list, card grid and planner; List passes a bag
// straight to ListItemProperties, so no block is read, and Row returns the last row added.
struct Listing {
    Listing() {
        listing.item_list = &list;
        listing.contact_cards = &cards;
        listing.planner = &planner;
        // This text fills the folder name column of every row ("Inbox" in the tests).
        listing.folder_path_text = "Inbox";
    }
    bool List(const BagBuilder& b, ItemRowRequest request = kRequest) {
        return ListItemProperties(session, listing, b.Bag(), request);
    }
    const ItemRow& Row() const { return list.rows.back(); }

    CPstRecovery session{std::filesystem::path{}};
    RecordingItemList list;
    RecordingContactCards card_sink;
    ContactCardGrid cards{card_sink};
    RecordingPlanner planner;
    ItemListing listing;
};

// at() is used so that a column beyond the row's cells fails the test instead of reading past the
// end.
std::string Text(const ItemRow& row, std::size_t column) { return row.cells.at(column).text; }
int Image(const ItemRow& row, std::size_t column) { return row.cells.at(column).image; }

// Matching ignores case ("ipm.contact.special" gives 11) and finds the text anywhere in the class.
// When a class holds two kinds, the earlier table entry wins: "IPM.Contact.Task" is a contact and
// "IPM.TASK.IPM.APPOINTMENT" a task. An empty or unmatched class gives 0.
TEST(ItemTypeFromClass, FirstSubstringOfTheTableDecides) {
    struct Case {
        const char* message_class;
        int kind;
    };
    const Case cases[] = {
        {"IPM.Contact", 11}, {"ipm.contact.special", 11}, {"IPM.Task", 9}, {"IPM.TaskRequest", 9},
        {"IPM.Note", 0}, {"IPM.Post", 0}, {"IPM.Appointment", 10}, {"IPM.Schedule.Meeting.Request", 10},
        {"IPM.Schedule.Meeting.Resp.Pos", 10}, {"Report.MEETING.Canceled", 10}, {"IPM.Activity", 8},
        {"IPM.StickyNote", 12}, {"IPM.DistList", 13}, {"", 0}, {"IPM.Microsoft.ScheduleData.FreeBusy", 0},
        // Earlier rows of the table win: a note whose class names a meeting.
        {"IPM.Note.Meeting", 0}, {"IPM.Contact.Task", 11}, {"IPM.TASK.IPM.APPOINTMENT", 9},
    };
    for (const Case& c : cases) EXPECT_EQ(ItemTypeFromClass(c.message_class), c.kind) << c.message_class;
}

// The text has the form "Ddd MM/DD/YYYY HH:MM AM|PM". An hour above 12 is kept whatever the marker
// says; 1 to 11 with PM gets 12 added (05:09 PM gives 17); 12 AM becomes 0 and 12 PM stays 12.
// Seconds are always 0.
TEST(ParseDateText, ReadsTheDeliveryTimeText) {
    struct Case {
        const char* text;
        DateTimeParts parts;
    };
    const Case cases[] = {
        // Texts of the 24-hour clock (as older versions wrote them) keep their hour.
        {"Tue 03/15/2011 14:05 PM", {2011, 3, 15, 14, 5, 0}},
        {"Mon 10/22/2001 20:06 PM", {2001, 10, 22, 20, 6, 0}},
        {"Fri 11/30/2001 00:00 AM", {2001, 11, 30, 0, 0, 0}},
        {"Mon 12/31/2001 23:59 PM", {2001, 12, 31, 23, 59, 0}},
        {"Wed 02/07/2001 05:09 AM", {2001, 2, 7, 5, 9, 0}},
        // The 12-hour clock: the marker moves the hour.
        {"Wed 02/07/2001 05:09 PM", {2001, 2, 7, 17, 9, 0}},
        {"Tue 03/15/2011 02:05 PM", {2011, 3, 15, 14, 5, 0}},
        {"Tue 03/15/2011 12:05 PM", {2011, 3, 15, 12, 5, 0}},
        {"Tue 03/15/2011 12:05 AM", {2011, 3, 15, 0, 5, 0}},
        {"Tue 03/15/2011 11:59 PM", {2011, 3, 15, 23, 59, 0}},
    };
    for (const Case& c : cases) {
        const OleDateTime time = ParseDateText(c.text);
        ASSERT_TRUE(time.IsValid()) << c.text;
        EXPECT_EQ(time.Parts(), c.parts) << c.text;
    }
    // Rejected: empty text, a day name alone, dashes instead of slashes, month 13, February 30, no
    // time, a time without a colon, hour 25, and letters where digits belong.
    for (const char* text : {"", "Tue", "Tue 03-15-2011 14:05 PM", "Tue 13/15/2011 14:05 PM", "Tue 02/30/2011 14:05 PM",
                             "Tue 03/15/2011", "Tue 03/15/2011 1405 PM", "Tue 03/15/2011 25:05 PM", "Tue ab/cd/efgh ij:kl"}) {
        EXPECT_FALSE(ParseDateText(text).IsValid()) << text;
    }
}

class DateConversion : public UtcTest {};

// GetDateText writes only hours and minutes, so the parsed value matches the FILETIME's local
// fields with the seconds set to 0. The leap day 2024-02-29 and the afternoon times check the date
// and the PM hour on the way back.
TEST_F(DateConversion, ParseDateTextReadsWhatGetDateTextWrites) {
    for (std::uint64_t filetime : {FileTimeAt(2001, 10, 16, 9, 15, 23), FileTimeAt(1999, 12, 31, 23, 59, 59),
                                   FileTimeAt(2024, 2, 29, 12, 0), FileTimeAt(2024, 3, 1, 0, 30),
                                   FileTimeAt(2024, 3, 1, 13, 1)}) {
        BagBuilder b;
        b.Time(kPropMessageDeliveryTime, filetime);
        const OleDateTime parsed = ParseDateText(b.Bag().GetDateText(kPropMessageDeliveryTime, false));
        const DateTimeParts expected = FileTimeToOleDate(filetime).Parts();
        EXPECT_EQ(parsed.Parts(), (DateTimeParts{expected.year, expected.month, expected.day, expected.hour,
                                                 expected.minute, 0}));
    }
}

// FILETIME 0 is 1601-01-01 00:00:00. A value with the top bit set, or all bits set, is invalid,
// and so is one second past 9999-12-31 23:59:59.
TEST_F(DateConversion, FileTimeToOleDateGivesLocalTimeOrInvalid) {
    EXPECT_EQ(FileTimeToOleDate(FileTimeAt(2001, 10, 16, 9, 15, 23)).Parts(), (DateTimeParts{2001, 10, 16, 9, 15, 23}));
    EXPECT_EQ(FileTimeToOleDate(0).Parts(), (DateTimeParts{1601, 1, 1, 0, 0, 0}));
    EXPECT_FALSE(FileTimeToOleDate(0x8000000000000000ull).IsValid());
    EXPECT_FALSE(FileTimeToOleDate(~0ull).IsValid());
    // The year 10000 and later is no OLE date.
    EXPECT_FALSE(FileTimeToOleDate(FileTimeAt(9999, 12, 31, 23, 59, 59) + kFileTimeTicksPerSecond).IsValid());
    // Under EST5 the same instant reads five hours earlier (09:15 UTC becomes 04:15), showing that
    // the conversion yields local time.
    const testing::ScopedTz est("EST5");
    EXPECT_EQ(FileTimeToOleDate(FileTimeAt(2001, 10, 16, 9, 15, 23)).Parts(), (DateTimeParts{2001, 10, 16, 4, 15, 23}));
}

// NextAppointmentColor reads the counter without moving it; each Advance adds 7000 (10 becomes
// 7010). Advancing from 0xFFFFFF starts again at 30 rather than overflowing past 24 bits. The
// counter is set back to 10 because the Appointments tests count from it too.
TEST(NextAppointmentColor, StepsBy7000AndWrapsTo30) {
    SetAppointmentColorCounter(10);
    EXPECT_EQ(NextAppointmentColor(), 10u);
    EXPECT_EQ(NextAppointmentColor(), 10u);
    AdvanceAppointmentColor();
    EXPECT_EQ(NextAppointmentColor(), 7010u);
    SetAppointmentColorCounter(0xFFFFFF);
    EXPECT_EQ(NextAppointmentColor(), 0xFFFFFFu);
    AdvanceAppointmentColor();
    EXPECT_EQ(NextAppointmentColor(), 30u);
    AdvanceAppointmentColor();
    EXPECT_EQ(NextAppointmentColor(), 7030u);
    SetAppointmentColorCounter(10);
}

class ItemListRow : public UtcTest {};

// Message flags 0x10 without bit 0 mark an unread mail with an attachment, which gives the unread
// icon, the attachment image and the grey background; importance 2 gives the high importance
// image.
TEST_F(ItemListRow, AnUnreadMailWithAttachmentsFillsEveryColumn) {
    Listing l;
    BagBuilder b;
    b.Text(kPropMessageClass, "IPM.Note").Text(kPropSubjectPrefix, "RE: ").Text(kPropSubject, "Budget");
    b.Text(kPropSenderName, "Ann Lee").Text(kPropSenderEmailAddress, "ann@example.com");
    b.Long(kPropMessageFlags, 0x10).Long(kPropImportance, 2)
        .Time(kPropMessageDeliveryTime, FileTimeAt(2011, 3, 15, 14, 5));
    EXPECT_TRUE(l.List(b));
    ASSERT_EQ(l.list.rows.size(), 1u);
    const ItemRow& row = l.Row();
    ASSERT_EQ(row.cells.size(), 12u);
    EXPECT_EQ(Image(row, col::kImportance), item_image::kHighImportance);
    EXPECT_EQ(Image(row, col::kIcon), item_image::kUnread);
    EXPECT_EQ(Image(row, col::kAttachment), item_image::kAttachment);
    // Name and address are joined with no space between them.
    EXPECT_EQ(Text(row, col::kFrom), "Ann Lee<ann@example.com>");
    EXPECT_EQ(Text(row, col::kSubject), "RE: Budget");
    EXPECT_EQ(row.cells[col::kMessageId].kind, ItemCell::Kind::kEmpty);
    // 14:05 UTC is written on the 12-hour clock as "02:05 PM".
    EXPECT_EQ(Text(row, col::kDateTime), "Tue 03/15/2011 02:05 PM");
    EXPECT_EQ(Text(row, col::kLostDeleted), "Existing");
    EXPECT_EQ(Text(row, col::kFolderName), "Inbox");
    // The three id columns are hidden: they carry the request's ids with no text, so the row can
    // later be opened.
    for (auto [column, value] :
         {std::pair{col::kNid, kRequest.nid.value}, std::pair{col::kBidData, kRequest.bid_data.value},
          std::pair{col::kBidSub, kRequest.bid_sub.value}}) {
        EXPECT_EQ(row.cells[column].kind, ItemCell::Kind::kHiddenId) << column;
        EXPECT_EQ(row.cells[column].hidden_id, value) << column;
        EXPECT_EQ(row.cells[column].text, "") << column;
    }
    // Unread: grey background on columns 1 to 7 only.
    for (std::size_t column = 0; column < 12; ++column) {
        // The unread background 0xF5F5F5 covers columns 1 to 7; columns 0 and 8 to 11 get none.
        const bool grey = column >= 1 && column <= 7;
        EXPECT_EQ(row.cells[column].background_color, grey ? std::optional<ColorRef>(0xF5F5F5) : std::nullopt)
            << column;
    }
    EXPECT_TRUE(l.planner.appointments.empty());
}

// Status 0 is existing, with black texts and a green word; any other status is lost, with red
// texts and word. Damage appends " (damaged)", and an existing damaged item turns both to
// 0x0060C0. Columns 0 to 2 and 9 to 11 never get a text colour.
TEST(ItemRows, ExistingAndLostItemsHaveTheirWordsAndColours) {
    struct Case {
        std::int32_t status;
        const char* word;
        ColorRef first_columns;  // columns 3 to 7
        ColorRef word_color;     // column 8
        bool damaged = false;
    };
    const Case cases[] = {
        {0, "Existing", 0x000000, 0x4CB122},
        {1, "Lost/Deleted", 0x0000FF, 0x0000FF},
        {0x7F, "Lost/Deleted", 0x0000FF, 0x0000FF},
        // Only the low byte of the status counts.
        {0x100, "Existing", 0x000000, 0x4CB122},
        // An item known to be read only in part says so after its word; an
        // existing one is marked in its own colour (a lost one stays red).
        {0, "Existing (damaged)", 0x0060C0, 0x0060C0, true},
        {3, "Lost/Deleted (damaged)", 0x0000FF, 0x0000FF, true},
    };
    for (const Case& c : cases) {
        Listing l;
        ItemRowRequest request = kRequest;
        request.status = c.status;
        request.damaged = c.damaged;
        ASSERT_TRUE(l.List(Mail(), request));
        const ItemRow& row = l.Row();
        EXPECT_EQ(Text(row, col::kLostDeleted), c.word);
        for (std::size_t column = 3; column <= 7; ++column) EXPECT_EQ(row.cells[column].text_color, c.first_columns);
        EXPECT_EQ(row.cells[col::kLostDeleted].text_color, c.word_color);
        for (std::size_t column : {0u, 1u, 2u, 9u, 10u, 11u}) EXPECT_FALSE(row.cells[column].text_color) << column;
    }
}

// No importance value, or 0, gives the low image; 1 and 3 give none; 2 gives high. A value that is
// not 4 bytes long is read as 0, so {2, 0} shows low rather than high.
TEST(ItemRows, ImportanceImageTreatsAMissingValueAsLow) {
    struct Case {
        std::optional<std::vector<std::uint8_t>> value;
        int image;
    };
    const Case cases[] = {
        {std::nullopt, item_image::kLowImportance},
        {std::vector<std::uint8_t>{0, 0, 0, 0}, item_image::kLowImportance},
        {std::vector<std::uint8_t>{1, 0, 0, 0}, item_image::kNone},
        {std::vector<std::uint8_t>{2, 0, 0, 0}, item_image::kHighImportance},
        {std::vector<std::uint8_t>{3, 0, 0, 0}, item_image::kNone},
        // A value not of 4 bytes reads as 0.
        {std::vector<std::uint8_t>{2, 0}, item_image::kLowImportance},
    };
    for (const Case& c : cases) {
        Listing l;
        BagBuilder b;
        b.Text(kPropSubject, "s");
        if (c.value) b.Raw(kPropImportance, prop_type::kInt32, *c.value);
        ASSERT_TRUE(l.List(b));
        EXPECT_EQ(Image(l.Row(), col::kImportance), c.image);
    }
}

// For mail-like classes, an unknown class included, icon index 0x105 or 0x107 gives replied, 0x106
// forwarded, and 0x104 or any other index falls back to flag bit 0 (read or unread). Tasks,
// activities, sticky notes, distribution lists and contacts show their kind whatever the index.
// The From column's unread background follows flag bit 0 for every class.
TEST(ItemRows, IconShowsTheMailStateOrTheItemKind) {
    struct Case {
        const char* message_class;
        std::uint32_t icon_index;
        std::uint32_t flags;
        int image;
    };
    const Case cases[] = {
        {"IPM.Note", 0x105, 0x00, item_image::kReplied},
        {"IPM.Note", 0x107, 0x01, item_image::kReplied},
        {"IPM.Note", 0x106, 0x01, item_image::kForwarded},
        {"IPM.Note", 0x104, 0x01, item_image::kRead},
        {"IPM.Note", 0x000, 0x00, item_image::kUnread},
        {"IPM.Post", 0x000, 0x01, item_image::kRead},
        {"Some.Unknown.Class", 0x105, 0x01, item_image::kReplied},
        {"IPM.Task", 0x105, 0x01, item_kind::kTask},
        {"IPM.Activity", 0, 0x00, item_kind::kActivity},
        {"IPM.StickyNote", 0, 0x01, item_kind::kStickyNote},
        {"IPM.DistList", 0, 0x01, item_kind::kDistList},
        {"IPM.Contact", 0, 0x01, item_kind::kContact},
    };
    for (const Case& c : cases) {
        Listing l;
        BagBuilder b;
        b.Text(kPropMessageClass, c.message_class).Text(kPropSubject, "s").Long(kPropIconIndex, c.icon_index)
            .Long(kPropMessageFlags, c.flags);
        ASSERT_TRUE(l.List(b));
        EXPECT_EQ(Image(l.Row(), col::kIcon), c.image) << c.message_class << " " << c.icon_index;
        // The From column's background is present exactly when flag bit 0 is clear, whatever the
        // class or icon index.
        EXPECT_EQ(l.Row().cells[col::kFrom].background_color.has_value(), (c.flags & 1) == 0);
    }
}

// A plain sender is name<address>. When the name or the address holds a slash, a value of 0x8235
// with an '@' after its first character wins; otherwise the From field of the transport headers is
// used as written, and a From field that itself is in directory form gives just the name. Headers
// without a From field give an empty text; with no headers at all the name alone is used.
TEST(ItemRows, SenderText) {
    const std::string headers = "Microsoft Mail Internet Headers Version 2.0\r\nFrom: \"Lee, Ann\" <ann@example.com>\r\n";
    struct Case {
        const char* what;
        std::string name, email, transport_headers, smtp_sender;
        std::string sender;
    };
    const Case cases[] = {
        {"name and address", "Ann", "ann@example.com", "", "", "Ann<ann@example.com>"},
        {"address only", "", "ann@example.com", "", "", "<ann@example.com>"},
        {"name only", "Ann", "", "", "", "Ann"},
        {"directory address, From field of the headers", "Ann", "/O=ORG/CN=ANN", headers, "", "Lee, Ann <ann@example.com>"},
        {"directory address, no headers", "Ann", "/O=ORG/CN=ANN", "", "", "Ann"},
        {"directory address, 0x8235 address", "Ann", "/O=ORG/CN=ANN", headers, "ann@smtp.example", "ann@smtp.example"},
        {"directory address, 0x8235 address without headers", "Ann", "/O=ORG/CN=ANN", "", "ann@smtp.example",
         "ann@smtp.example"},
        {"0x8235 with the at sign first is not used", "Ann", "/O=ORG/CN=ANN", "", "@smtp.example", "Ann"},
        {"0x8235 without an at sign is not used", "Ann", "/O=ORG/CN=ANN", headers, "ann", "Lee, Ann <ann@example.com>"},
        {"0x8235 is not read for other senders", "Ann", "ann@example.com", "", "other@example.com",
         "Ann<ann@example.com>"},
        {"a From field in directory form gives the name", "Ann", "/O=ORG/CN=ANN",
         "From: \"Ann\" </O=ORG/CN=ANN>\r\n", "", "Ann"},
        {"headers without a From field leave nothing", "Ann", "/O=ORG/CN=ANN", "Subject: x\r\n", "", ""},
        {"a slash in the name counts too", "Sales/East", "sales@example.com", headers, "", "Lee, Ann <ann@example.com>"},
    };
    for (const Case& c : cases) {
        Listing l;
        BagBuilder b;
        b.Text(kPropSubject, "s");
        if (!c.name.empty()) b.Text(kPropSenderName, c.name);
        if (!c.email.empty()) b.Text(kPropSenderEmailAddress, c.email);
        if (!c.transport_headers.empty()) b.Text(kPropTransportHeaders, c.transport_headers);
        if (!c.smtp_sender.empty()) b.Text(kPropSenderSmtpNamed, c.smtp_sender);
        // MakeSenderText is called directly, and the row's From column must hold the same text.
        EXPECT_EQ(MakeSenderText(SourceReader(l.session), b.Bag()), c.sender) << c.what;
        ASSERT_TRUE(l.List(b));
        EXPECT_EQ(Text(l.Row(), col::kFrom), c.sender) << c.what;
    }
}

// The prefix is added only when the subject does not already begin with it. A subject with two
// control bytes before "RE: " is listed without them and without a second prefix, while a
// different prefix is put in front ("FW: RE: Budget").
TEST(ItemRows, TheSubjectPrefixIsNotRepeated) {
    struct Case { std::string prefix, subject, listed; };
    const Case cases[] = {
        {"RE: ", "Budget", "RE: Budget"},
        {"RE: ", "RE: Budget", "RE: Budget"},
        {"RE: ", std::string("\x01\x04RE: Budget"), "RE: Budget"},
        {"FW: ", "RE: Budget", "FW: RE: Budget"},
        {"", "Budget", "Budget"},
    };
    for (const Case& c : cases) {
        Listing l;
        BagBuilder b;
        b.Text(kPropMessageClass, "IPM.Note").Text(kPropSubject, c.subject);
        if (!c.prefix.empty()) b.Text(kPropSubjectPrefix, c.prefix);
        ASSERT_TRUE(l.List(b)) << c.subject;
        EXPECT_EQ(Text(l.Row(), col::kSubject), c.listed) << c.subject;
    }
}

// Class, flags, importance and recipients do not keep an item: without a sender, subject or
// delivery time, List returns false and adds no row. Any one of the three keeps it, and a subject
// prefix alone counts as a subject.
TEST(ItemRows, AnItemWithoutSenderSubjectAndDateIsNotListed) {
    Listing l;
    BagBuilder empty;
    empty.Text(kPropMessageClass, "IPM.Note").Long(kPropMessageFlags, 0x10).Long(kPropImportance, 2)
        .Text(kPropDisplayTo, "x@y");
    EXPECT_FALSE(l.List(empty));
    EXPECT_TRUE(l.list.rows.empty());
    // Any one of the three keeps it, the subject prefix alone included.
    for (auto add : {+[](BagBuilder& b) { b.Text(kPropSubjectPrefix, "FW: "); },
                     +[](BagBuilder& b) { b.Text(kPropSenderName, "n"); },
                     +[](BagBuilder& b) { b.Time(kPropMessageDeliveryTime, FileTimeAt(2001, 1, 1, 0, 0)); }}) {
        BagBuilder b;
        add(b);
        EXPECT_TRUE(l.List(b));
    }
    EXPECT_EQ(l.list.rows.size(), 3u);
}

// The redraw flag is true for rows 0, 30 and 60 of 61, so the list repaints on every thirtieth
// row, counting from the first.
TEST(ItemRows, TheListRepaintsOnceEveryThirtyRows) {
    Listing l;
    for (int i = 0; i < 61; ++i) ASSERT_TRUE(l.List(Mail()));
    ASSERT_EQ(l.list.redraws.size(), 61u);
    for (std::size_t i = 0; i < 61; ++i) EXPECT_EQ(l.list.redraws[i], i % 30 == 0) << i;
}

// A row is sized to the grid's column count, so a narrow grid (0 or 5 columns) or a wider one (14)
// still gets a row without an error.
TEST(ItemRows, ARowHasAsManyCellsAsTheGridHasColumns) {
    for (std::size_t columns : {0u, 5u, 12u, 14u}) {
        Listing l;
        RecordingItemList narrow(columns);
        l.listing.item_list = &narrow;
        EXPECT_TRUE(l.List(Mail()));
        ASSERT_EQ(narrow.rows.size(), 1u);
        EXPECT_EQ(narrow.rows[0].cells.size(), columns);
    }
}

// With no item list, nothing is listed and List returns false.
TEST(ItemRows, WithoutAnItemListNothingIsListed) {
    Listing l;
    l.listing.item_list = nullptr;
    EXPECT_FALSE(l.List(Mail()));
}

// In a contacts folder, List returns false and adds no row; each item, empty ones included,
// becomes a card. The renderer receives the bag and the request's subnode block. Without a
// renderer the card text is the subject, CRLF and kNoOtherContactField, and the title is the
// display name (empty when there is none).
TEST(ContactCards, EveryItemOfAContactsFolderBecomesACard) {
    Listing l;
    l.listing.folder_type = kContactsFolderType;
    std::vector<std::uint64_t> bid_subs;
    l.listing.render_contact_text = [&](const CPropertyBag& bag, std::uint64_t bid_sub) {
        bid_subs.push_back(bid_sub);
        return "Name: " + bag.GetString(kPropSubject, true);
    };
    BagBuilder contact;
    contact.Text(kPropMessageClass, "IPM.Contact").Text(kPropSubject, "Ann Lee").Text(kPropDisplayName, "Ann B. Lee");
    EXPECT_FALSE(l.List(contact));
    // An empty item still gives a card.
    EXPECT_FALSE(l.List(BagBuilder()));
    // A contact whose fields give no text: its name, and that nothing else
    // could be read, never a blank card.
    l.listing.render_contact_text = nullptr;
    EXPECT_FALSE(l.List(contact));
    EXPECT_EQ(l.card_sink.placed, (std::vector<std::string>{"Name: Ann Lee", "Name: ",
                                                            std::string("Ann Lee\r\n") + kNoOtherContactField}));
    // The band shows the display name where no FILE UNDER line gives one.
    ASSERT_EQ(l.card_sink.placed_cards.size(), 3u);
    EXPECT_EQ(l.card_sink.placed_cards[0].title, "Ann B. Lee");
    EXPECT_EQ(l.card_sink.placed_cards[1].title, "");
    EXPECT_EQ(l.card_sink.placed_cards[2].title, "Ann B. Lee");
    EXPECT_EQ(bid_subs, (std::vector<std::uint64_t>{kRequest.bid_sub.value, kRequest.bid_sub.value}));
    EXPECT_TRUE(l.list.rows.empty());
    EXPECT_EQ(l.listing.row_count, 0);
}

class Appointments : public UtcTest {};

// The named-property map gives the two LIDs the entries 5 and 6, and the values are read under
// 0x8005 and 0x8006; a value stored under 0x820D itself is ignored. A meeting request gets the
// calendar icon and one appointment whose description is the subject without its prefix and whose
// colour is the counter's current value.
TEST_F(Appointments, ACalendarItemGivesARowAndAnAppointment) {
    Listing l;
    // The file maps the two LIDs to identifiers of its own.
    l.session.named_props.AddEntry(0x820D, 5, "00062002-0000-0000-c000-000000000046");
    l.session.named_props.AddEntry(0x820E, 6, "00062002-0000-0000-c000-000000000046");
    SetAppointmentColorCounter(10);
    BagBuilder b;
    b.Text(kPropMessageClass, "IPM.Schedule.Meeting.Request").Text(kPropSubjectPrefix, "FW: ")
        .Text(kPropSubject, "Review");
    b.Time(0x8005, FileTimeAt(2021, 8, 13, 10, 0)).Time(0x8006, FileTimeAt(2021, 8, 13, 10, 30));
    // Under the LIDs themselves the values are not read.
    b.Time(0x820D, FileTimeAt(2000, 1, 1, 0, 0));
    ASSERT_TRUE(l.List(b));
    EXPECT_EQ(Image(l.Row(), col::kIcon), item_kind::kCalendar);
    ASSERT_EQ(l.planner.appointments.size(), 1u);
    const PlannerAppointment& a = l.planner.appointments[0];
    EXPECT_FALSE(a.all_day);
    EXPECT_EQ(a.start.Parts(), (DateTimeParts{2021, 8, 13, 10, 0, 0}));
    EXPECT_EQ(a.end.Parts(), (DateTimeParts{2021, 8, 13, 10, 30, 0}));
    EXPECT_EQ(a.visible_date, a.start);
    EXPECT_EQ(a.description, "Review");
    EXPECT_EQ(a.background_color, 10u);
    EXPECT_TRUE(l.planner.redraws[0]);

    // Each appointment made advances the colour counter, so the second one is 7010; the counter is
    // set back to 10 for later tests.
    ASSERT_TRUE(l.List(b));
    ASSERT_EQ(l.planner.appointments.size(), 2u);
    EXPECT_EQ(l.planner.appointments[1].background_color, 7010u);
    SetAppointmentColorCounter(10);
}

// With no map entries, the start and end are read under 0x820D and 0x820E themselves.
TEST_F(Appointments, UnmappedLidsAreReadUnderTheirOwnNumbers) {
    Listing l;
    BagBuilder b;
    b.Text(kPropMessageClass, "IPM.Appointment").Text(kPropSubject, "Lunch");
    b.Time(0x820D, FileTimeAt(2016, 8, 2, 12, 0)).Time(0x820E, FileTimeAt(2016, 8, 2, 13, 0));
    ASSERT_TRUE(l.List(b));
    ASSERT_EQ(l.planner.appointments.size(), 1u);
    EXPECT_EQ(l.planner.appointments[0].start.Parts(), (DateTimeParts{2016, 8, 2, 12, 0, 0}));
}

// Each case leaves the start or end absent, zero, 4 bytes long, beyond year 9999, or not a valid
// FILETIME. The row is still listed and List returns true, but no appointment is made, and the
// colour counter stays at 10 because nothing advanced it.
TEST_F(Appointments, WithoutAValidStartAndEndTheRowStaysButNoAppointmentIsMade) {
    const std::uint64_t good = FileTimeAt(2016, 8, 2, 12, 0);
    struct Case {
        const char* what;
        std::function<void(BagBuilder&)> times;
    };
    const Case cases[] = {
        {"no start", [&](BagBuilder& b) { b.Time(0x820E, good); }},
        {"no end", [&](BagBuilder& b) { b.Time(0x820D, good); }},
        {"neither", [](BagBuilder&) {}},
        {"zero start", [&](BagBuilder& b) { b.Time(0x820D, 0).Time(0x820E, good); }},
        {"4-byte start", [&](BagBuilder& b) { b.Long(0x820D, 12345).Time(0x820E, good); }},
        {"end past the year 9999", [&](BagBuilder& b) { b.Time(0x820D, good).Time(0x820E, 0x7FFFFFFFFFFFFFFFull); }},
        {"start not a FILETIME", [&](BagBuilder& b) { b.Time(0x820D, ~0ull).Time(0x820E, good); }},
    };
    SetAppointmentColorCounter(10);
    for (const Case& c : cases) {
        Listing l;
        BagBuilder b;
        b.Text(kPropMessageClass, "IPM.Appointment").Text(kPropSubject, "Lunch");
        c.times(b);
        EXPECT_TRUE(l.List(b)) << c.what;
        EXPECT_EQ(l.list.rows.size(), 1u) << c.what;
        EXPECT_TRUE(l.planner.appointments.empty()) << c.what;
    }
    EXPECT_EQ(NextAppointmentColor(), 10u);
}

// A search listing adds the row but never makes an appointment, and List returns false.
TEST_F(Appointments, SearchResultsMakeNoAppointments) {
    Listing l;
    l.listing.find_listing = true;
    BagBuilder b;
    b.Text(kPropMessageClass, "IPM.Appointment").Text(kPropSubject, "Lunch");
    b.Time(0x820D, FileTimeAt(2016, 8, 2, 12, 0)).Time(0x820E, FileTimeAt(2016, 8, 2, 13, 0));
    EXPECT_FALSE(l.List(b));
    EXPECT_EQ(l.list.rows.size(), 1u);
    EXPECT_TRUE(l.planner.appointments.empty());
}

// ---- Search listing ----

// A listing for the search dialog, its results grid and criteria.
struct SearchSetup {
    // A search listing whose results grid has the search columns; the folder column comes from
    // criteria.folder_name and the path column from the session's source_path.
    SearchSetup() {
        l.listing.find_listing = true;
        l.listing.folder_type = 0;
        l.listing.item_list = &results;
        l.listing.criteria = &criteria;
        criteria.folder_name = "Searched Folder";
        l.session.source_path = "/data/source.pst";
    }
    Listing l;
    RecordingItemList results{std::size(kSearchResultColumns)};
    ListingCriteria criteria;
};

// An unread mail of 2001-10-16 with an attachment, to two recipients.
BagBuilder SearchItem() {
    // Flags 0x10 make it unread with an attachment; no importance is set, so its image is the low
    // one.
    BagBuilder b;
    b.Text(kPropMessageClass, "IPM.Note").Text(kPropSubjectPrefix, "RE: ").Text(kPropSubject, "Quarterly Budget");
    b.Text(kPropSenderName, "Ann Lee").Text(kPropSenderEmailAddress, "ann@example.com");
    b.Text(kPropDisplayTo, "Bob Smith; Carol Jones");
    b.Long(kPropMessageFlags, 0x10).Time(kPropMessageDeliveryTime, FileTimeAt(2001, 10, 16, 9, 15));
    return b;
}

class SearchListing : public UtcTest, protected SearchSetup {};

// Each case starts from a fresh setup. The item's fields are upper-cased before a substring test,
// so the criteria must already be upper case: "quarterly" fails. From is matched against name and
// address separately, so "LEE<ANN" fails. Subject matching includes the prefix. An inactive date
// is not tested, and flagged_only is not read. List always returns false, and row_count follows
// whether the item was listed.
TEST_F(SearchListing, FiltersMustAllPass) {
    const OleDateTime before_item = OleDateTime::FromParts(2001, 10, 16, 9, 14, 0);
    const OleDateTime after_item = OleDateTime::FromParts(2001, 10, 16, 9, 16, 0);
    struct Case {
        const char* what;
        std::function<void(ListingCriteria&)> set;
        bool listed;
    };
    const Case cases[] = {
        {"no filter", [](ListingCriteria&) {}, true},
        {"To holds", [](ListingCriteria& c) { c.to = "CAROL"; }, true},
        {"To lacks", [](ListingCriteria& c) { c.to = "DAVE"; }, false},
        {"From in the name", [](ListingCriteria& c) { c.from = "ANN L"; }, true},
        {"From in the address", [](ListingCriteria& c) { c.from = "@EXAMPLE.COM"; }, true},
        {"From across name and address", [](ListingCriteria& c) { c.from = "LEE<ANN"; }, false},
        {"Subject with its prefix", [](ListingCriteria& c) { c.subject = "RE: QUARTERLY"; }, true},
        {"Subject lacks", [](ListingCriteria& c) { c.subject = "ANNUAL"; }, false},
        {"filters are upper-cased by the dialog", [](ListingCriteria& c) { c.subject = "quarterly"; }, false},
        {"received before, later", [&](ListingCriteria& c) { c.before_active = 1; c.before_date = after_item; }, true},
        {"received before, earlier", [&](ListingCriteria& c) { c.before_active = 1; c.before_date = before_item; }, false},
        {"received after, earlier", [&](ListingCriteria& c) { c.after_active = 1; c.after_date = before_item; }, true},
        {"received after, later", [&](ListingCriteria& c) { c.after_active = 1; c.after_date = after_item; }, false},
        {"an inactive date is not tested", [&](ListingCriteria& c) { c.before_date = before_item; }, true},
        {"attachments only", [](ListingCriteria& c) { c.attachments_only = 1; }, true},
        {"flagged only is not read", [](ListingCriteria& c) { c.flagged_only = 1; }, true},
        {"all together", [&](ListingCriteria& c) {
             c.to = "BOB"; c.from = "ANN"; c.subject = "BUDGET"; c.attachments_only = 1;
             c.after_active = 1; c.after_date = before_item; c.before_active = 1; c.before_date = after_item;
         }, true},
    };
    for (const Case& c : cases) {
        SearchSetup fresh;
        c.set(fresh.criteria);
        EXPECT_FALSE(fresh.l.List(SearchItem())) << c.what;
        EXPECT_EQ(fresh.results.rows.size(), c.listed ? 1u : 0u) << c.what;
        EXPECT_EQ(fresh.l.listing.row_count, c.listed ? 1 : 0) << c.what;
    }
}

// With an after date of 2001-09-30, the items of October, November and December all pass, so the
// month is compared as written. The undated item is left out once a date filter is active, giving
// 3 rows.
TEST_F(SearchListing, DateFiltersUseTheTrueMonthAndLeaveOutItemsWithoutADate) {
    criteria.after_active = 1;
    criteria.after_date = OleDateTime::FromParts(2001, 9, 30, 0, 0, 0);
    for (unsigned month : {10u, 11u, 12u}) {
        BagBuilder b;
        b.Text(kPropSubject, "m").Time(kPropMessageDeliveryTime, FileTimeAt(2001, month, 1, 8, 0));
        l.List(b);
    }
    BagBuilder undated;
    undated.Text(kPropSubject, "no date");
    l.List(undated);
    EXPECT_EQ(results.rows.size(), 3u);
}

// Status 1 makes the texts from sender to folder red and gives no backgrounds, not even the unread
// one. The folder comes from the criteria, the path from the session, and the tree item column
// stays empty. After a status 0 item, row_count and unread_row_count are both 2.
TEST_F(SearchListing, AResultRowHasTheSearchColumns) {
    namespace sc = search_result_column;
    ItemRowRequest request = kRequest;
    request.status = 1;
    EXPECT_FALSE(l.List(SearchItem(), request));
    ASSERT_EQ(results.rows.size(), 1u);
    const ItemRow& row = results.rows[0];
    ASSERT_EQ(row.cells.size(), 13u);
    EXPECT_EQ(Image(row, sc::kImportance), item_image::kLowImportance);
    EXPECT_EQ(Image(row, sc::kIcon), item_image::kUnread);
    EXPECT_EQ(Image(row, sc::kAttachment), item_image::kAttachment);
    EXPECT_EQ(Text(row, sc::kFrom), "Ann Lee<ann@example.com>");
    EXPECT_EQ(Text(row, sc::kSubject), "RE: Quarterly Budget");
    EXPECT_EQ(Text(row, sc::kReceived), "Tue 10/16/2001 09:15 AM");
    EXPECT_EQ(Text(row, sc::kFolder), "Searched Folder");
    EXPECT_EQ(row.cells[sc::kMessageId].kind, ItemCell::Kind::kEmpty);
    EXPECT_EQ(row.cells[sc::kNid].hidden_id, kRequest.nid.value);
    EXPECT_EQ(row.cells[sc::kBidData].hidden_id, kRequest.bid_data.value);
    EXPECT_EQ(row.cells[sc::kBidSub].hidden_id, kRequest.bid_sub.value);
    EXPECT_EQ(row.cells[sc::kTreeItem].kind, ItemCell::Kind::kEmpty);
    EXPECT_EQ(Text(row, sc::kPath), "/data/source.pst");
    // A lost or deleted item's texts are red, as in the item list, from the
    // sender to the folder; no unread background in the results.
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
        const ItemCell& cell = row.cells[i];
        if (i >= sc::kFrom && i <= sc::kFolder) {
            EXPECT_EQ(cell.text_color, std::optional<ColorRef>(kColorLostDeletedText)) << i;
        } else {
            EXPECT_FALSE(cell.text_color) << i;
        }
        EXPECT_FALSE(cell.background_color);
    }
    // An existing item's are black.
    results.rows.clear();
    results.redraws.clear();
    request.status = 0;
    l.List(SearchItem(), request);
    ASSERT_EQ(results.rows.size(), 1u);
    EXPECT_EQ(results.rows[0].cells[sc::kFrom].text_color, std::optional<ColorRef>(kColorExistingText));
    EXPECT_TRUE(results.redraws[0]);
    EXPECT_EQ(l.listing.row_count, 2);
    EXPECT_EQ(l.listing.unread_row_count, 2);
}

// unread_row_count counts only unread mail: a task shows its kind and a replied item shows the
// replied icon, so neither is counted, though both are rows.
TEST_F(SearchListing, OnlyUnreadMailCountsAsUnread) {
    BagBuilder task;
    task.Text(kPropMessageClass, "IPM.Task").Text(kPropSubject, "t");
    BagBuilder replied;
    replied.Text(kPropSubject, "r").Long(kPropIconIndex, 0x105);
    for (const BagBuilder* b : {&task, &replied}) l.List(*b);
    EXPECT_EQ(results.rows.size(), 2u);
    EXPECT_EQ(Image(results.rows[0], search_result_column::kIcon), item_kind::kTask);
    EXPECT_EQ(Image(results.rows[1], search_result_column::kIcon), item_image::kReplied);
    EXPECT_EQ(l.listing.unread_row_count, 0);
    EXPECT_EQ(l.listing.row_count, 2);
}

// With a report kind set, each item adds to a key's count instead of making a row, the subject
// filter is ignored, and row_count counts all 5 items. Keys keep first-seen order and are
// lower-cased. A date key is the day without the time ("" when undated). A sender key is
// name<address>, or the name alone. The recipients are split at ';' and trimmed: "Bob Smith;
// Carol" gives two keys, "bob smith" adds to the first, while "; Carol" adds none and "Eve;;Fay"
// adds only eve.
TEST_F(SearchListing, ReportsCountKeysAndAddNoRows) {
    struct Item {
        std::string message_class, sender_name, sender_email, display_to;
        std::uint64_t delivery;
    };
    const std::uint64_t day1 = FileTimeAt(2001, 10, 16, 9, 15);
    const std::uint64_t day1_later = FileTimeAt(2001, 10, 16, 22, 40);
    const std::uint64_t day2 = FileTimeAt(2001, 12, 3, 7, 0);
    const Item items[] = {
        {"IPM.Note", "Ann", "ann@x.com", "Bob Smith; Carol", day1},
        {"IPM.Appointment", "Ann", "ann@x.com", "bob smith", day1_later},
        {"IPM.Note", "BOB", "", "; Carol", day2},
        {"IPM.Note", "Carl", "", "", 0},
        {"IPM.Note", "Dan", "", "Eve;;Fay", day2},
    };
    struct Case {
        ReportKind kind;
        std::vector<std::string> keys;
        std::vector<std::uint32_t> counts;
    };
    const Case cases[] = {
        {ReportKind::kItemClass, {"IPM.Note", "IPM.Appointment"}, {4, 1}},
        {ReportKind::kDate, {"Tue 10/16/2001", "Mon 12/03/2001", ""}, {2, 2, 1}},
        {ReportKind::kSender, {"ann<ann@x.com>", "bob", "carl", "dan"}, {2, 1, 1, 1}},
        {ReportKind::kSenderToReceiver, {"ann<ann@x.com> -> bob smith", "ann<ann@x.com> -> carol", "dan -> eve"},
         {2, 1, 1}},
    };
    for (const Case& c : cases) {
        SearchSetup fresh;
        fresh.criteria.report_kind = c.kind;
        // Filters do not apply to reports.
        fresh.criteria.subject = "NOTHING MATCHES THIS";
        for (const Item& item : items) {
            BagBuilder b;
            b.Text(kPropMessageClass, item.message_class).Text(kPropSenderName, item.sender_name)
                .Text(kPropSubject, "s");
            if (!item.sender_email.empty()) b.Text(kPropSenderEmailAddress, item.sender_email);
            if (!item.display_to.empty()) b.Text(kPropDisplayTo, item.display_to);
            if (item.delivery != 0) b.Time(kPropMessageDeliveryTime, item.delivery);
            EXPECT_FALSE(fresh.l.List(b));
        }
        EXPECT_EQ(fresh.criteria.Keys(), c.keys) << static_cast<int>(c.kind);
        EXPECT_EQ(fresh.criteria.Counts(), c.counts) << static_cast<int>(c.kind);
        EXPECT_TRUE(fresh.results.rows.empty());
        EXPECT_EQ(fresh.l.listing.row_count, 5);
    }
}

// An item with only a class is not listed, so a report does not count it either.
TEST_F(SearchListing, EmptyItemsAreNeitherListedNorCounted) {
    criteria.report_kind = ReportKind::kItemClass;
    BagBuilder empty;
    empty.Text(kPropMessageClass, "IPM.Note");
    l.List(empty);
    EXPECT_TRUE(criteria.Keys().empty());
    EXPECT_EQ(l.listing.row_count, 0);
}

// ---- Reading the item's block ----

TEST(LoadItemRow, ReadsTheBlockAtTheRequestedPlace) {
    // A real message block at the returned offset, followed by a 300-byte block of constant filler
    // that holds no property context.
    testing::SyntheticPst image(PageRules::Unicode);
    const auto block = testing::MessagePropertyContext("IPM.Note", "From a block", "Ann");
    const std::uint64_t offset = image.AddBlock(0x104, block);
    const std::uint64_t block_size = block.size();
    const std::uint64_t garbage = image.AddBlock(0x108, std::vector<std::uint8_t>(300, 0x5A));
    auto bytes = image.Build();
    const std::uint64_t file_size = bytes.size();

    Listing l;
    l.session.AttachSource(std::make_unique<MemoryByteSource>(std::move(bytes)));
    // LoadItemRow reads size bytes at the request's offset and lists what it decodes.
    EXPECT_TRUE(LoadItemRow(l.session, l.listing,
                            RowRequest(offset, block_size, NodeId{0x200024}, BlockId{0x104}, BlockId{0}, 0)));
    ASSERT_EQ(l.list.rows.size(), 1u);
    EXPECT_EQ(Text(l.Row(), col::kSubject), "From a block");
    EXPECT_EQ(Text(l.Row(), col::kFrom), "Ann");

    // Too large, at or past the end of the file, or no property context:
    // each listed as unreadable, with what was lost and its identifiers.
    const struct {
        ItemRowRequest request;
        const char* subject;
        const char* status;
    } unreadable[] = {
        {RowRequest(offset, 0x10001, NodeId{0x200024}, BlockId{0x104}, BlockId{0}, 0),
         "Unreadable item: part of the item's data is damaged and could not be read", "Existing (damaged)"},
        {RowRequest(file_size, 16, NodeId{0x200024}, BlockId{0x104}, BlockId{0}, 0),
         "Unreadable item: part of the item's data lies beyond the end of the file, which is cut short", "Existing (damaged)"},
        {RowRequest(~0ull, 16, NodeId{0x200024}, BlockId{0x104}, BlockId{0}, 1),
         "Unreadable item: part of the item's data lies beyond the end of the file, which is cut short", "Lost/Deleted (damaged)"},
        {RowRequest(garbage, 300, NodeId{0x200044}, BlockId{0x108}, BlockId{0}, 0),
         "Unreadable item: the item's data is damaged", "Existing (damaged)"},
    };
    for (const auto& c : unreadable) {
        EXPECT_TRUE(LoadItemRow(l.session, l.listing, c.request)) << c.subject;
        EXPECT_EQ(Text(l.Row(), col::kSubject), c.subject);
        EXPECT_EQ(Text(l.Row(), col::kLostDeleted), c.status);
        EXPECT_EQ(Text(l.Row(), col::kFrom), "");
        EXPECT_EQ(l.Row().cells[col::kBidData].hidden_id, c.request.bid_data.value);
        EXPECT_EQ(l.Row().cells[col::kNid].hidden_id, c.request.nid.value);
    }
    EXPECT_EQ(l.list.rows.size(), 5u);
    EXPECT_EQ(l.listing.unreadable_item_count, 4);
    EXPECT_EQ(l.listing.damaged_item_count, 0);

    // In a contacts folder the undecodable item is still a card.
    l.listing.folder_type = kContactsFolderType;
    std::size_t properties_seen = 99;
    l.listing.render_contact_text = [&](const CPropertyBag& bag, std::uint64_t) {
        properties_seen = bag.Size();
        return std::string("card");
    };
    EXPECT_FALSE(
        LoadItemRow(l.session, l.listing, RowRequest(garbage, 300, NodeId{0x200044}, BlockId{0x108}, BlockId{0}, 0)));
    EXPECT_EQ(properties_seen, 0u);
    EXPECT_EQ(l.card_sink.placed, (std::vector<std::string>{"card"}));
}

// A recipient table of one row: recipient type 1 (To), a name and an address.
std::vector<std::uint8_t> OneRecipientTable(const std::string& name, const std::string& address) {
    using testing::HeapId;
    // Table info: 22 bytes of header, then three 8-byte column descriptors. Byte 1 holds the
    // column count 3, offset 8 holds the 12-byte row end, and the two heap ids name the row index
    // (item 2) and the matrix (item 4).
    std::vector<std::uint8_t> info(22 + 8 * 3, 0);
    info[0] = 0x7C;
    info[1] = 3;
    WriteLe16(&info[8], 12);
    WriteLe32(&info[10], HeapId(2));
    WriteLe32(&info[14], HeapId(4));
    const std::uint32_t tags[] = {0x0C150003, 0x3001001F, 0x3003001F};
    for (std::size_t c = 0; c < 3; ++c) {
        WriteLe32(&info[22 + 8 * c], tags[c]);
        // Each column has a 4-byte cell at offset 4 × c: type at 0, name at 4, address at 8,
        // filling the 12-byte row.
        WriteLe16(&info[26 + 8 * c], static_cast<std::uint16_t>(4 * c));
        info[28 + 8 * c] = 4;
    }
    std::vector<std::uint8_t> matrix(12, 0);
    WriteLe32(&matrix[0], 1);
    // The single row holds recipient type 1 and the heap ids of the name (item 5) and the address
    // (item 6).
    WriteLe32(&matrix[4], HeapId(5));
    WriteLe32(&matrix[8], HeapId(6));
    const std::vector<std::uint8_t> one_row_id(8, 0);
    // Heap items are numbered in the order given: info 1, B-tree header 2 (4-byte keys and values,
    // root at 3), the 8-byte row-id record 3, the matrix 4, the name 5 and the address 6.
    return testing::MakeHeap(0x7C, HeapId(1), {info, testing::BthHeader(4, 4, HeapId(3)), one_row_id, matrix,
                                               Utf8ToUtf16Le(name), Utf8ToUtf16Le(address)});
}

// A subnode leaf block (Unicode) naming each subnode's data block.
std::vector<std::uint8_t> SubnodesNaming(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& subnodes) {
    // Leaf block: byte 0 is 0x02, the entry count is at offset 2, and the 24-byte entries start at
    // offset 8, each holding the subnode NID widened to 64 bits and its data block; the last 8
    // bytes of each entry stay zero.
    std::vector<std::uint8_t> block(8 + 24 * subnodes.size(), 0);
    block[0] = 0x02;
    WriteLe16(&block[2], static_cast<std::uint16_t>(subnodes.size()));
    for (std::size_t i = 0; i < subnodes.size(); ++i) {
        WriteLe64(&block[8 + 24 * i], subnodes[i].first);
        WriteLe64(&block[8 + 24 * i + 8], subnodes[i].second);
    }
    return block;
}

// An attachment object: its long file name (0x3707) and its data (0x3701)
// held in its heap.
std::vector<std::uint8_t> AttachmentObject(const std::string& name, const std::string& data) {
    using testing::HeapId;
    // The records refer to heap items 4 (the data, binary) and 3 (the name, Unicode). The heap
    // holds a B-tree header (2-byte keys, 6-byte values, root at item 2) as item 1, the records as
    // 2, the name as 3 and the data as 4.
    std::vector<std::uint8_t> records = testing::PcRecord(0x3701, 0x0102, HeapId(4));
    const std::vector<std::uint8_t> name_record = testing::PcRecord(0x3707, 0x001F, HeapId(3));
    records.insert(records.end(), name_record.begin(), name_record.end());
    return testing::MakeHeap(0xBC, HeapId(1), {testing::BthHeader(2, 6, HeapId(2)), records, Utf8ToUtf16Le(name),
                                               std::vector<std::uint8_t>(data.begin(), data.end())});
}

// An item none of whose own header can be read (its block is missing, or
// holds no property context, or one without a header) is an unreadable row;
// when its subnodes still give what its opening shows (a recipient line, an
// attachment), or its own properties a body, the row says the item was read
// in part instead: a save keeps what could be read of it.
TEST(LoadItemRow, AnItemWhoseHeaderIsLostButWhoseRecipientsOrAttachmentsReadIsReadInPart) {
    // The 0x108 block holds only filler bytes; 0x120 and 0x124 are property contexts without a
    // header, one with a body and one without. Blocks 0x10C and 0x11C are never added, so both
    // stand for data gone from the file.
    testing::SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x108, std::vector<std::uint8_t>(300, 0x5A));
    image.AddBlockWithTrailer(0x120, testing::HeaderlessMessagePropertyContext("the body survived"));
    image.AddBlockWithTrailer(0x124, testing::HeaderlessMessagePropertyContext(""));
    image.AddBlockWithTrailer(0x110, OneRecipientTable("Bob", "bob@example.com"));
    image.AddBlockWithTrailer(0x114, OneRecipientTable("", ""));
    image.AddBlockWithTrailer(0x118, AttachmentObject("kept.txt", "the attachment survived"));
    image.AddBlockWithTrailer(0x128, testing::MessagePropertyContext("IPM.Note", "no attachment's object", ""));
    // Subnode 0x692 names the recipient table and 0x8025 an attachment; 0x128 is a message
    // property context used as an attachment object, so it has neither name nor data.
    image.AddBlock(0x182, SubnodesNaming({{0x692, 0x110}}));           // a recipient line
    image.AddBlock(0x186, SubnodesNaming({{0x692, 0x114}}));           // a table of no line
    image.AddBlock(0x18A, SubnodesNaming({{0x692, 0x114}, {0x8025, 0x118}}));  // an attachment
    image.AddBlock(0x18E, SubnodesNaming({{0x8025, 0x11C}}));          // an attachment whose block is gone
    image.AddBlock(0x192, SubnodesNaming({{0x8025, 0x128}}));          // an object of no name and no data
    Listing l;
    l.session.AttachSource(std::make_unique<MemoryByteSource>(image.Build()));
    const struct {
        const char* what;
        BlockId data;
        BlockId sub;
        const char* subject;
    } cases[] = {
        {"no subnodes", BlockId{0x108}, BlockId{0}, "Unreadable item: the item's data is damaged"},
        {"a recipient line", BlockId{0x108}, BlockId{0x182}, "Item read in part: the item's data is damaged"},
        {"a recipient table of no line", BlockId{0x108}, BlockId{0x186}, "Unreadable item: the item's data is damaged"},
        {"an attachment", BlockId{0x108}, BlockId{0x18A}, "Item read in part: the item's data is damaged"},
        {"an attachment whose block is gone", BlockId{0x108}, BlockId{0x18E},
         "Unreadable item: the item's data is damaged"},
        {"an attachment object of no name and no data", BlockId{0x108}, BlockId{0x192},
         "Unreadable item: the item's data is damaged"},
        {"its own block gone, a recipient line", BlockId{0x10C}, BlockId{0x182},
         "Item read in part: part of the item's data is missing from the file"},
        {"its own block gone, no subnodes", BlockId{0x10C}, BlockId{0},
         "Unreadable item: part of the item's data is missing from the file"},
        {"no header, a body", BlockId{0x120}, BlockId{0},
         "Item read in part: some of the item's fields are damaged and were left out"},
        {"no header, no body", BlockId{0x124}, BlockId{0},
         "Unreadable item: some of the item's fields are damaged and were left out"},
    };
    std::int32_t unreadable = 0, read_in_part = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ItemRef item;
        static_cast<ItemLocator&>(item) = {NodeId{0x200044}, c.data, c.sub};
        item.status = 1;
        // Every case is lost (status 1) and ends as an unreadable row marked damaged.
        // IsHeaderLostItemRow tells the read-in-part rows apart from the rest: those with a
        // recipient line, a readable attachment, or a body of their own.
        ProcessListedItem(l.session, l.listing, item);
        ASSERT_FALSE(l.list.rows.empty());
        EXPECT_EQ(Text(l.Row(), col::kSubject), c.subject);
        EXPECT_EQ(Text(l.Row(), col::kLostDeleted), "Lost/Deleted (damaged)");
        EXPECT_TRUE(IsUnreadableItemRow(l.Row()));
        EXPECT_EQ(IsHeaderLostItemRow(l.Row()), std::string(c.subject).starts_with("Item read in part: "));
        EXPECT_EQ(l.Row().cells[col::kBidSub].hidden_id, c.sub.value);
        ++(IsHeaderLostItemRow(l.Row()) ? read_in_part : unreadable);
    }
    // Counted as a save counts them: an item read in part is a damaged item
    // (a save keeps it), the others items the listing could not read.
    EXPECT_EQ(l.listing.unreadable_item_count + l.listing.missing_block_count, unreadable);
    // Read-in-part items count as damaged items; the rest split between unreadable items and
    // missing blocks, which together equal the unreadable cases.
    EXPECT_EQ(l.listing.damaged_item_count, read_in_part);
}

}  // namespace
}  // namespace pst
