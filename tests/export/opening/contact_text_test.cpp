/*
 * Checks RenderContactText, which turns a contact's property bag into label-value lines ending in
 * CR LF: the saving style wraps each line in ITEM tags and the viewing style writes it bare. The
 * fixture keeps a CPstRecovery session with no source, whose named_props map each test fills so
 * that a LID is read from the bag identifier 0x8000 plus the entry's index. For a
 * distribution-list class the text also gets member lines, taken from the first member property
 * that yields any, or else from member streams in the item's subnodes. The subnode tests build a
 * SyntheticPst image in memory and pass its subnode block id in place of 0. Random bags and a
 * value kept in a missing file must still render.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <set>

#include "platform/little_endian.h"
#include "engine/ltp/property_bag.h"
#include "engine/session/pst_recovery.h"
#include "export/opening/contact_text.h"
#include "platform/byte_source.h"
#include "platform/filetime.h"
#include "platform/utf16.h"
#include "support/test_time.h"
#include "support/fixtures.h"
#include "support/pst_builder.h"
#include "support/value_bytes.h"

namespace pst {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Le32;
using testing::Le64;
using testing::Concat;
using testing::Wide;
using testing::MultiValue;
using testing::MultiText;
using testing::OneOff;
using testing::SyntheticPst;

// Short names for the two styles, so that each expectation reads on one line.
constexpr FieldTextStyle kSaving = FieldTextStyle::kSaving;
constexpr FieldTextStyle kViewing = FieldTextStyle::kViewing;
// Set strings given with each map entry; the tests expect entries under either set to be followed.
constexpr char kAddressSet[] = "00062004-0000-0000-c000-000000000046";
constexpr char kCommonSet[] = "00062008-0000-0000-c000-000000000046";

// One distribution-list member as the three texts that OneOff packs: display name, address type
// and address.
struct Member {
    std::string name, type, address;
};

// Packs each member as a one-off entry and the whole list as one multi-valued binary value, the
// shape the member properties and the subnode streams hold; an empty list gives a value with no
// members.
Bytes Members(const std::vector<Member>& members) {
    std::vector<Bytes> values;
    for (const Member& m : members) values.push_back(OneOff(m.name, m.type, m.address));
    return MultiValue(values);
}

// Stores the text as a Unicode property, converted by Wide, so tests can name values as plain
// strings.
void AddText(CPropertyBag& bag, std::uint16_t id, const std::string& text) {
    bag.AddValue(id, prop_type::kUnicode, Wide(text));
}

// The saving style's line: label, blank-colon-blank, value, the closing tag, then CR LF after the
// tag.
std::string SavingLine(const std::string& label, const std::string& value) {
    return "<ITEM>" + label + " : " + value + "</ITEM>\r\n";
}

// The viewing style's line: the same text as SavingLine without the tags.
std::string ViewingLine(const std::string& label, const std::string& value) {
    return label + " : " + value + "\r\n";
}

using testing::FileTimeOf;
using testing::ScopedTz;

// A session with no source: enough for bags that need no subnodes.
class ContactText : public ::testing::Test {
protected:
    // Passes 0 as the subnode block, so no subnode fallback is read; the session has no source to
    // read it from.
    std::string Render(const CPropertyBag& bag, FieldTextStyle style) {
        return RenderContactText(SourceReader(session), bag, 0, style);
    }
    // An empty path and no attached source: only the named-property map is used, and it stays
    // empty until a test adds entries.
    CPstRecovery session{std::filesystem::path{}};
};

TEST_F(ContactText, ABagWithoutTextRendersAsTheEmptyText) {
    CPropertyBag empty;
    CPropertyBag no_strings;
    // An Int32 under an identifier that renders as a telephone number when it holds text: a number
    // gives no line.
    no_strings.AddValue(0x3A08, prop_type::kInt32, Le32(555));
    // Binary data is not read as text, even when its bytes spell a name.
    no_strings.AddValue(0x3A06, prop_type::kBinary, Wide("Ann"));
    // An empty string gives no line rather than a line with an empty value.
    AddText(no_strings, 0x3A11, "");
    // The message class alone is no field: the bag still renders as the empty text.
    no_strings.AddValue(0x001A, prop_type::kUnicode, Wide("IPM.Contact"));
    for (const CPropertyBag* bag : {&empty, &no_strings}) {
        EXPECT_EQ(Render(*bag, kSaving), "");
        EXPECT_EQ(Render(*bag, kViewing), "");
    }
}

TEST_F(ContactText, ATagReadTwiceGivesTwoLines) {
    CPropertyBag bag;
    // One property under 0x3A08 feeds two labels, in the order the expectation shows.
    AddText(bag, 0x3A08, "555");
    EXPECT_EQ(Render(bag, kSaving), "<ITEM>BUSINESS TELEPHONE NUMBER : 555</ITEM>\r\n"
                                    "<ITEM>OFFICE TELEPHONE NUMBER : 555</ITEM>\r\n");
    EXPECT_EQ(Render(bag, kViewing), "BUSINESS TELEPHONE NUMBER : 555\r\n"
                                     "OFFICE TELEPHONE NUMBER : 555\r\n");
}

TEST_F(ContactText, WithoutAStyleTheTextIsInTheSavingStyle) {
    CPropertyBag bag;
    AddText(bag, 0x3A06, "Ann");
    // The three-argument call must match the saving line below it, and the explicit viewing call
    // the bare line.
    EXPECT_EQ(RenderContactText(SourceReader(session), bag, 0), "<ITEM>GIVEN NAME : Ann</ITEM>\r\n");
    EXPECT_EQ(RenderContactText(SourceReader(session), bag, 0, kViewing), "GIVEN NAME : Ann\r\n");
}

// A bag with a text under every identifier a field could read: each line's
// value names the identifier it came from, so the lines show where a label
// reads and in which order the groups come (the named fields, the
// categories, the stored fields, the dates).
TEST_F(ContactText, EveryFieldHasItsLabelAndPlace) {
    // Gives "v" and the identifier in four upper-case hex digits, e.g. 0x3A06 gives "v3A06", so
    // group_of can tell a line's source by the prefix "v80" or "v3A".
    auto value_of = [](std::uint32_t id) {
        char text[16];
        std::snprintf(text, sizeof text, "v%04X", static_cast<unsigned>(id));
        return std::string(text);
    };
    // The two dates' FILETIME counts are what the saving style must print as decimal numbers.
    const std::uint64_t anniversary = FileTimeOf(1990, 5, 4, 10, 0);
    const std::uint64_t birthday = FileTimeOf(1960, 1, 2, 3, 4);
    // A map that keeps every LID at its own identifier.
    for (std::uint32_t lid = 0x8000; lid <= 0x80FF; ++lid) {
        // Entry index lid - 0x8000 maps the LID to identifier 0x8000 + index, e.g. LID 0x80A9 to
        // 0x80A9, so each named field reads the identifier equal to its own LID.
        session.named_props.AddEntry(lid, static_cast<std::uint16_t>(lid - 0x8000), kCommonSet);
    }
    CPropertyBag bag;
    for (std::uint32_t id = 0x8000; id <= 0x80FF; ++id) {
        // 0x8013 is left out here because it holds the categories as a multi-valued text below.
        if (id != 0x8013) AddText(bag, static_cast<std::uint16_t>(id), value_of(id));
    }
    bag.AddValue(0x8013, prop_type::kMultiUnicode, MultiText({"Red", "Blue"}));
    for (std::uint32_t id = 0x3A00; id <= 0x3A64; ++id) {
        // The two date identifiers get FILETIME values instead of texts.
        if (id != 0x3A41 && id != 0x3A42) AddText(bag, static_cast<std::uint16_t>(id), value_of(id));
    }
    bag.AddValue(0x3A41, prop_type::kSysTime, Le64(anniversary));
    bag.AddValue(0x3A42, prop_type::kSysTime, Le64(birthday));

    struct Line {
        std::string label, value;
    };
    // Splits a rendered text into its lines; every line must have the style's shape.
    auto lines_of = [](const std::string& text, const std::string& open, const std::string& close) {
        std::vector<Line> lines;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find(close + "\r\n", at);
            EXPECT_NE(end, std::string::npos) << text.substr(at);
            if (end == std::string::npos) break;
            const std::string line = text.substr(at, end - at);
            const std::size_t colon = line.find(" : ");
            EXPECT_EQ(line.rfind(open, 0), 0u) << line;
            EXPECT_NE(colon, std::string::npos) << line;
            // Malformed lines are reported by the checks above and skipped, so indexing into the
            // result stays in range.
            if (colon != std::string::npos && line.rfind(open, 0) == 0) {
                lines.push_back({line.substr(open.size(), colon - open.size()), line.substr(colon + 3)});
            }
            // Moves past the closing tag and its two bytes of CR LF to the start of the next line.
            at = end + close.size() + 2;
        }
        return lines;
    };
    const std::vector<Line> saving = lines_of(Render(bag, kSaving), "<ITEM>", "</ITEM>");
    const std::vector<Line> viewing = lines_of(Render(bag, kViewing), "", "");
    // Stops here on an empty result, since the checks below index into it.
    ASSERT_FALSE(saving.empty());

    // The groups come in order, each at least once, and no label twice.
    auto group_of = [&](const Line& line) {
        if (line.value.rfind("v80", 0) == 0) return 0;
        if (line.label == kCategoriesLabel) return 1;
        if (line.value.rfind("v3A", 0) == 0) return 2;
        return 3;
    };
    std::set<std::string> labels;
    std::vector<int> group_sizes(4, 0);
    int group = 0;
    for (const Line& line : saving) {
        EXPECT_TRUE(labels.insert(line.label).second) << line.label << " twice";
        // A group number may stay or rise from line to line but never fall, which checks the order
        // of the four groups.
        EXPECT_GE(group_of(line), group) << line.label << " out of its group's place";
        group = group_of(line);
        ++group_sizes[group];
    }
    // The categories come out as exactly one line, though their value comes from two strings.
    EXPECT_EQ(group_sizes[1], 1);
    EXPECT_GT(group_sizes[0], 0);
    EXPECT_GT(group_sizes[2], 0);
    EXPECT_EQ(saving.front().label, "YOMI COMPANY NAME");
    // The last named line sits at index group_sizes[0] - 1, the categories line at group_sizes[0],
    // and the first stored line, ACCOUNT, right after it.
    EXPECT_EQ(saving[group_sizes[0] - 1].label, "ADDRESS COUNTRY CODE");
    EXPECT_EQ(saving[group_sizes[0] + 1].label, "ACCOUNT");
    ASSERT_GE(saving.size(), 3u);
    // Third from the end, just before the two date lines, comes the last stored field.
    EXPECT_EQ(saving[saving.size() - 3].label, "OTHER ADDRESS POST OFFICE BOX");

    // Where labels read, the program's own spelling kept.
    std::map<std::string, std::string> value_by_label;
    for (const Line& line : saving) value_by_label[line.label] = line.value;
    // Labels are compared verbatim, double blank and underscore included; 0x3A1C feeds two labels,
    // and the categories are joined with a semicolon.
    const std::pair<const char*, std::string> reads[] = {
        {"YOMI COMPANY NAME", value_of(0x8002)},
        {"EMAIL1 DISPLAY NAME", value_of(0x80A9)},
        {"EMAIL3 ORIGINAL DISPLAY NAME", value_of(0x80A4)},
        {"FAX2 ADDRESS TYPE FAX2", value_of(0x80C2)},
        {"FAX3 ADDRESS TYPE FAX3 ADDRESS", value_of(0x80D2)},
        {"ADDRESS COUNTRY CODE", value_of(0x80DD)},
        {"CATAGORIES", "Red;Blue"},
        {"ACCOUNT", value_of(0x3A00)},
        {"GIVEN NAME", value_of(0x3A06)},
        {"SURNAME", value_of(0x3A11)},
        {"MOBILE TELEPHONE NUMBER", value_of(0x3A1C)},
        {"CELLULAR TELEPHONE NUMBER", value_of(0x3A1C)},
        {"TRANSMITABLE DISPLAY NAME", value_of(0x3A20)},
        {"BUSINESS ADDRESS  STATE OR PROVINCE", value_of(0x3A28)},
        {"TTYTDD PHONE NUMBER", value_of(0x3A4B)},
        {"OTHER ADDRESS POST OFFICE BOX", value_of(0x3A64)},
        {"WEDDING_ANNIVERSARY", std::to_string(anniversary)},
        {"BIRTHDAY", std::to_string(birthday)},
    };
    // value_by_label yields an empty value for a missing label, so a label that never appears
    // fails here too.
    for (const auto& [label, value] : reads) EXPECT_EQ(value_by_label[label], value) << label;
    EXPECT_EQ(saving[saving.size() - 2].label, "WEDDING_ANNIVERSARY");
    EXPECT_EQ(saving.back().label, "BIRTHDAY");

    // The viewing style shows the same fields in the same order.
    ASSERT_EQ(viewing.size(), saving.size());
    for (std::size_t i = 0; i < saving.size(); ++i) {
        EXPECT_EQ(viewing[i].label, saving[i].label) << i;
        // Date values are left out of this comparison because the viewing style prints them as
        // local times, not counts.
        if (group_of(saving[i]) != 3) { EXPECT_EQ(viewing[i].value, saving[i].value) << saving[i].label; }
    }
}

TEST_F(ContactText, DatesInBothStyles) {
    // With a fixed five-hour offset, 12:30 UTC shows as 07:30 AM and 19:05 UTC as 02:05 PM in the
    // viewing style.
    ScopedTz tz("EST5");  // five hours west of UTC, no daylight saving
    struct Case {
        const char* name;
        Bytes stored;
        std::string saving;
        std::string viewing;
    };
    const Case cases[] = {
        {"a date in 1950", Le64(FileTimeOf(1950, 6, 15, 12, 30)), "110276226000000000", "Thu 06/15/1950 07:30 AM"},
        {"an afternoon", Le64(FileTimeOf(2011, 3, 15, 19, 5)), "129446895000000000", "Tue 03/15/2011 02:05 PM"},
        {"the FILETIME 0 (1601)", Le64(0), "", ""},
        {"a date in 1900", Le64(FileTimeOf(1900, 6, 1, 12, 0)), "", ""},
        {"four bytes", Le32(12345678), "", ""},
        {"the top bit set", Le64(0x8000000000000000ull), "", ""},
    };
    for (const Case& c : cases) {
        CPropertyBag bag;
        bag.AddValue(0x3A42, prop_type::kSysTime, c.stored);
        // An empty expectation stands for no line, not for a line with an empty value.
        const std::string saving = c.saving.empty() ? "" : SavingLine("BIRTHDAY", c.saving);
        const std::string viewing = c.viewing.empty() ? "" : ViewingLine("BIRTHDAY", c.viewing);
        EXPECT_EQ(Render(bag, kSaving), saving) << c.name;
        EXPECT_EQ(Render(bag, kViewing), viewing) << c.name;
    }
}

TEST_F(ContactText, Categories) {
    // Entry index 5 makes the categories LID read identifier 0x8005 here.
    session.named_props.AddEntry(0x8013, 5, kCommonSet);  // LID 0x8013 is 0x8005 in this file
    struct Case {
        const char* name;
        std::uint16_t id;
        std::vector<std::string> values;
        std::string expected;
    };
    // Values are joined with ";", empty ones dropped, and no values give no line; 0x8013 itself is
    // not read once the map points elsewhere; 0x8123 counts only in the case where one of its
    // values is "Blue Category".
    const Case cases[] = {
        {"two values", 0x8005, {"A", "B"}, "A;B"},
        {"one value", 0x8005, {"A"}, "A"},
        {"empty values are left out", 0x8005, {"", "A", ""}, "A"},
        {"no values", 0x8005, {}, ""},
        {"under the LID itself the map is not followed", 0x8013, {"A", "B"}, ""},
        {"another property naming a category stands in", 0x8123, {"Blue Category", "Work"}, "Blue Category;Work"},
        {"another property naming none does not", 0x8123, {"Work", "Home"}, ""},
    };
    for (const Case& c : cases) {
        CPropertyBag bag;
        bag.AddValue(c.id, prop_type::kMultiUnicode, MultiText(c.values));
        // Each case's expectation is the one saving line under the verbatim label, or nothing.
        const std::string expected = c.expected.empty() ? "" : SavingLine("CATAGORIES", c.expected);
        EXPECT_EQ(Render(bag, kSaving), expected) << c.name;
    }
}

// When a LID has two entries, the first is followed: FILE UNDER reads 0x8003, and "second entry"
// at 0x8004 never shows.
TEST_F(ContactText, NamedPropertiesAreReadThroughTheMap) {
    session.named_props.AddEntry(0x8005, 3, kAddressSet);  // FILE UNDER at 0x8003
    session.named_props.AddEntry(0x8005, 4, kCommonSet);   // a later entry of the same LID
    session.named_props.AddEntry(0x8080, 6, kAddressSet);  // EMAIL1 DISPLAY NAME at 0x8006
    session.named_props.AddEntry(0x80A9, 7, kAddressSet);  // its first choice at 0x8007
    CPropertyBag bag;
    AddText(bag, 0x8003, "Doe, Jane");
    AddText(bag, 0x8004, "second entry");
    AddText(bag, 0x8005, "the LID as an id");
    // An empty first choice is passed over, so EMAIL1 DISPLAY NAME falls back to 0x8006.
    AddText(bag, 0x8007, "");
    AddText(bag, 0x8006, "Sales Desk");
    // DEPARTMENT (LID 0x8010) is not in the map, and the file keeps another
    // named property under 0x8010 (the version name "12.0"): it never shows
    // under DEPARTMENT's label.
    session.named_props.AddEntry(0x8554, 0x10, kCommonSet);
    AddText(bag, 0x8010, "12.0");
    // A LID no entry names reads nothing, whatever the identifier holds.
    AddText(bag, 0x8002, "no map entry");  // YOMI COMPANY NAME
    bag.AddValue(0x8022, prop_type::kInt32, Le32(2));  // POSTAL ADDRESS ID as a number: no line
    // The 8-bit byte 0xE9 must come out as the two UTF-8 bytes C3 A9.
    bag.AddValue(0x3A11, prop_type::kString8, Bytes{'C', 'a', 'f', 0xE9});  // 8-bit text
    // Only three lines survive, named fields before the stored surname.
    EXPECT_EQ(Render(bag, kSaving), SavingLine("FILE UNDER", "Doe, Jane") + SavingLine("EMAIL1 DISPLAY NAME", "Sales Desk") +
                                        SavingLine("SURNAME", "Caf\xC3\xA9"));

    CPropertyBag first_choice;
    AddText(first_choice, 0x8007, "Front Desk");
    AddText(first_choice, 0x8006, "Sales Desk");
    // With its first choice set, EMAIL1 DISPLAY NAME takes that text over 0x8006.
    EXPECT_EQ(Render(first_choice, kViewing), ViewingLine("EMAIL1 DISPLAY NAME", "Front Desk"));
}

TEST_F(ContactText, ValuesAreCopiedUnchanged) {
    CPropertyBag bag;
    // Line breaks, " : " and a closing tag inside a value are written with no escaping, so the
    // output has more CR LFs than lines.
    AddText(bag, 0x3A06, "two\r\nlines : </ITEM>");
    EXPECT_EQ(Render(bag, kSaving), "<ITEM>GIVEN NAME : two\r\nlines : </ITEM></ITEM>\r\n");
    EXPECT_EQ(Render(bag, kViewing), "GIVEN NAME : two\r\nlines : </ITEM>\r\n");
}

TEST(DistributionListClass, FollowsTheItemKindOrder) {
    struct Case {
        const char* message_class;
        bool expected;
    };
    // Upper and lower case are matched alike; each case is kept as an expectation with no general
    // rule given for it.
    const Case cases[] = {
        {"IPM.DistList", true},
        {"ipm.distlist", true},
        {"IPM.DistList.Custom", true},
        {"Custom.IPM.DIST", true},
        {"IPM.Contact", false},
        {"IPM.Contact.IPM.DistList", false},
        {"IPM.DistList.IPM.Note", false},
        {"IPM.DistList.Meeting", false},
        {"IPM.Dis", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsDistributionListClass(c.message_class), c.expected) << c.message_class;
}

TEST_F(ContactText, MemberLines) {
    CPropertyBag bag;
    AddText(bag, 0x001A, "IPM.DistList");
    AddText(bag, 0x3A06, "x");
    // The members are stored under 0x8083; the second member shows that names with blanks pass
    // through unchanged.
    bag.AddValue(0x8083, prop_type::kMultiBinary, Members({{"a", "b", "c"}, {"Ann Lee", "SMTP", "ann@example.com"}}));
    // Member lines follow the field lines; each has two blanks after the first colon, then TYPE
    // and EMAIL ID with their own colons.
    EXPECT_EQ(Render(bag, kSaving),
              "<ITEM>GIVEN NAME : x</ITEM>\r\n"
              "<ITEM>CONTACT DL ITEM :  a TYPE : b EMAIL ID : c</ITEM>\r\n"
              "<ITEM>CONTACT DL ITEM :  Ann Lee TYPE : SMTP EMAIL ID : ann@example.com</ITEM>\r\n");
    EXPECT_EQ(Render(bag, kViewing), "GIVEN NAME : x\r\n"
                                     "CONTACT DL ITEM :  a TYPE : b EMAIL ID : c\r\n"
                                     "CONTACT DL ITEM :  Ann Lee TYPE : SMTP EMAIL ID : ann@example.com\r\n");
}

TEST_F(ContactText, OnlyADistributionListGetsMemberLines) {
    for (const char* message_class : {"IPM.Contact", "IPM.Note", ""}) {
        CPropertyBag bag;
        // The empty class is left out of the bag, so a bag without any class is checked too.
        if (*message_class != '\0') AddText(bag, 0x001A, message_class);
        bag.AddValue(0x8083, prop_type::kMultiBinary, Members({{"a", "b", "c"}}));
        // No class, or one that is not a distribution list, gives no member lines, and nothing
        // else in the bag renders.
        EXPECT_EQ(Render(bag, kSaving), "") << message_class;
    }
}

TEST_F(ContactText, TheFirstMemberPropertyThatYieldsWins) {
    // Maps LID 0x8054 to identifier 0x8009, so the named members are read at 0x8009 and not at
    // 0x8054.
    session.named_props.AddEntry(0x8054, 9, kAddressSet);  // the one-off members at 0x8009
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint16_t, std::vector<Member>>> properties;
        std::vector<std::string> expected_addresses;
    };
    const Member one{"One", "SMTP", "one@x"};
    const Member two{"Two", "SMTP", "two@x"};
    // The order consulted is 0x8083, 0x8100, the named members, 0x803D, then 0x8105; the first
    // property with at least one member gives all the lines, and the rest are ignored.
    const Case cases[] = {
        {"0x8083 first", {{0x8100, {two}}, {0x8083, {one}}}, {"one@x"}},
        {"0x8100 before the named members", {{0x8009, {one}}, {0x8100, {two}}}, {"two@x"}},
        {"the named members under their mapped id", {{0x8054, {two}}, {0x8009, {one}}, {0x803D, {two}}}, {"one@x"}},
        {"0x803D before 0x8105", {{0x8105, {one}}, {0x803D, {two}}}, {"two@x"}},
        {"0x8105 last", {{0x8105, {one}}}, {"one@x"}},
        {"a property without members is passed over", {{0x8083, {}}, {0x8105, {two}}}, {"two@x"}},
        {"a member twice in one property is listed twice", {{0x8100, {one, one}}}, {"one@x", "one@x"}},
    };
    for (const Case& c : cases) {
        CPropertyBag bag;
        AddText(bag, 0x001A, "IPM.DistList");
        for (const auto& [id, members] : c.properties) bag.AddValue(id, prop_type::kMultiBinary, Members(members));
        std::string expected;
        for (const std::string& address : c.expected_addresses) {
            // Every member in these cases is one or two, so the address gives back the name.
            const std::string name = address == "one@x" ? "One" : "Two";
            expected += SavingLine("CONTACT DL ITEM", " " + name + " TYPE : SMTP EMAIL ID : " + address);
        }
        EXPECT_EQ(Render(bag, kSaving), expected) << c.name;
    }
}

// The item's subnodes as the subnode fallback reads them.
Bytes SubnodeLeaf(const std::vector<std::array<std::uint64_t, 3>>& entries) {
    // An 8-byte header then 24 bytes per entry, each entry three little-endian 64-bit values; byte
    // 0 is 0x02 and byte 1, the level, stays 0.
    Bytes block(8 + 24 * entries.size(), 0);
    block[0] = 0x02;
    // Bytes 2 and 3 hold the entry count.
    WriteLe16(&block[2], static_cast<std::uint16_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (std::size_t k = 0; k < 3; ++k) WriteLe64(&block[8 + 24 * i + 8 * k], entries[i][k]);
    }
    return block;
}

std::unique_ptr<CPstRecovery> OpenImage(SyntheticPst& image, const std::filesystem::path& temp_root) {
    // The session works under temp_root and reads the image's bytes from memory, with no file on
    // disk.
    auto session = std::make_unique<CPstRecovery>(temp_root);
    session->AttachSource(std::make_unique<MemoryByteSource>(image.Build()));
    return session;
}

TEST(ContactTextSubnodes, MembersFromTheSubnodesWhenNoPropertyHasAny) {
    testing::ScratchFolder scratch;
    SyntheticPst image(PageRules::Unicode);
    // b@x appears in three places; only its first name, "B", must be listed, so members are merged
    // by address.
    image.AddBlock(0x100, Members({{"A", "SMTP", "a@x"}, {"B", "SMTP", "b@x"}, {"B again", "SMTP", "b@x"}}));
    image.AddBlock(0x104, Members({{"B elsewhere", "SMTP", "b@x"}, {"C", "SMTP", "c@x"}}));
    // A block without a member stream is skipped and the walk goes on to the next subnode.
    image.AddBlock(0x108, Bytes(40, 0xEE));  // no member stream
    image.AddBlock(0x110, Members({{"D", "SMTP", "d@x"}}));
    // The fourth subnode's data block is missing: the walk ends there.
    image.AddBlock(0x80, SubnodeLeaf({{0x21, 0x100, 0}, {0x41, 0x104, 0}, {0x61, 0x108, 0},
                                      {0x81, 0x10C, 0}, {0xA1, 0x110, 0}}));
    auto session = OpenImage(image, scratch.Path());

    CPropertyBag bag;
    AddText(bag, 0x001A, "IPM.DistList");
    // The three lists are parallel: entry i of names, address_types and addresses describe one
    // member.
    const DistributionListMembers members = GatherDistributionListMembers(SourceReader(*session), bag, 0x80);
    EXPECT_EQ(members.names, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(members.address_types, (std::vector<std::string>{"SMTP", "SMTP", "SMTP"}));
    EXPECT_EQ(members.addresses, (std::vector<std::string>{"a@x", "b@x", "c@x"}));
    EXPECT_EQ(RenderContactText(SourceReader(*session), bag, 0x80, kViewing),
              "CONTACT DL ITEM :  A TYPE : SMTP EMAIL ID : a@x\r\n"
              "CONTACT DL ITEM :  B TYPE : SMTP EMAIL ID : b@x\r\n"
              "CONTACT DL ITEM :  C TYPE : SMTP EMAIL ID : c@x\r\n");

    // A member property makes the subnodes unread.
    bag.AddValue(0x8100, prop_type::kMultiBinary, Members({{"P", "EX", "p@x"}}));
    // Once a member property yields members, none of the subnode members show.
    EXPECT_EQ(RenderContactText(SourceReader(*session), bag, 0x80, kSaving),
              "<ITEM>CONTACT DL ITEM :  P TYPE : EX EMAIL ID : p@x</ITEM>\r\n");

    // The fallback leaves no files behind in the session's work folder.
    const auto work = session->GetWorkFolder();
    // Reading the subnodes must leave the work folder empty.
    EXPECT_TRUE(std::filesystem::is_empty(work));
}

TEST(ContactTextSubnodes, NoSubnodesOrDamagedOnesGiveNoMembers) {
    testing::ScratchFolder scratch;
    SyntheticPst image(PageRules::Unicode);
    // A count of 0x7FFFFFFF members in a few bytes: reading must stop at the data's end.
    image.AddBlock(0x100, Concat({Le32(0x7FFFFFFF), Le32(8), Le32(0xFFFFFFF0)}));  // a count far past the data
    image.AddBlock(0x104, Concat({Le32(1), Le32(8), Bytes(24, 0), Bytes{'A', 0}}));  // strings that never end
    image.AddBlock(0x80, SubnodeLeaf({{0x21, 0x100, 0}, {0x41, 0x104, 0}}));
    // Level 1 marks an index block with 16-byte entries; its one entry names 0x84, the block
    // itself, as its child, so a walk that follows children blindly would loop.
    Bytes looping(8 + 16, 0);  // an index block naming itself as its child
    looping[0] = 0x02;
    looping[1] = 1;
    WriteLe16(&looping[2], 1);
    WriteLe64(&looping[8], 0x21);
    WriteLe64(&looping[16], 0x84);
    image.AddBlock(0x84, looping);
    auto session = OpenImage(image, scratch.Path());
    CPropertyBag bag;
    AddText(bag, 0x001A, "IPM.DistList");
    // No subnodes, damaged streams, a self-referring block and a missing block each give the empty
    // text, and each call returns.
    for (std::uint64_t bid_sub : {0x0ull, 0x80ull, 0x84ull, 0x88ull /* missing */}) {
        EXPECT_EQ(RenderContactText(SourceReader(*session), bag, bid_sub, kSaving), "") << bid_sub;
    }
}

// A data tree that names one block a million times: the block is read once,
// and the members of the later subnodes are still found.
TEST(ContactTextSubnodes, ADataTreeRepeatingOneBlockIsReadOnce) {
    // Builds a data-tree block: byte 0 is 0x01, byte 1 the level, then count child ids of 8 bytes
    // each, all the same child.
    auto tree = [](std::uint8_t level, std::uint64_t child, std::uint16_t count) {
        Bytes block(8 + 8 * std::size_t{count}, 0);
        block[0] = 0x01;
        block[1] = level;
        WriteLe16(&block[2], count);
        for (std::size_t i = 0; i < count; ++i) WriteLe64(&block[8 + 8 * i], child);
        return block;
    };
    testing::ScratchFolder scratch;
    SyntheticPst image(PageRules::Unicode);
    Bytes stream = Members({{"A", "SMTP", "a@x"}});
    // The member stream is padded with zeros to 8000 bytes.
    stream.resize(8000, 0);
    image.AddBlock(0x100, stream);
    image.AddBlock(0x10A, tree(1, 0x100, 1000));
    // 1000 level-1 blocks of 1000 references each: 0x100 is named a million times.
    image.AddBlock(0x10E, tree(2, 0x10A, 1000));
    image.AddBlock(0x114, Members({{"B", "SMTP", "b@x"}}));
    image.AddBlock(0x80, SubnodeLeaf({{0x21, 0x10E, 0}, {0x41, 0x114, 0}}));
    auto session = OpenImage(image, scratch.Path());
    CPropertyBag bag;
    AddText(bag, 0x001A, "IPM.DistList");
    // A appears once, and B follows, so the walk reaches the second subnode.
    EXPECT_EQ(RenderContactText(SourceReader(*session), bag, 0x80, kViewing),
              "CONTACT DL ITEM :  A TYPE : SMTP EMAIL ID : a@x\r\nCONTACT DL ITEM :  B TYPE : SMTP EMAIL ID : b@x\r\n");
}

// Bags of random properties under the ids the renderer reads: any text may
// come out, but rendering ends and every line ends in CR LF.
TEST_F(ContactText, GarbledBagsRenderWithoutHarm) {
    const std::uint16_t ids[] = {0x001A, 0x8005, 0x8013, 0x8083, 0x8100, 0x8054, 0x803D, 0x8105,
                                 0x3A08, 0x3A41, 0x3A42, 0x80A9, 0x8080, 0x8123};
    const std::uint16_t types[] = {prop_type::kUnicode, prop_type::kString8, prop_type::kMultiUnicode,
                                   prop_type::kMultiString8, prop_type::kMultiBinary, prop_type::kSysTime,
                                   prop_type::kInt32, prop_type::kBinary};
    // A fixed seed makes every run build the same 300 bags.
    std::mt19937 random(1234);
    for (int round = 0; round < 300; ++round) {
        CPropertyBag bag;
        // Every other bag is a distribution list, so the member readers run on half of them.
        if (round % 2 == 0) AddText(bag, 0x001A, "IPM.DistList");
        const int count = static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i) {
            Bytes value(random() % 64);
            for (auto& b : value) b = static_cast<std::uint8_t>(random());
            // Often a small count, so that the list readers walk their offsets.
            if (value.size() >= 8 && random() % 2 == 0) {
                // Replaces the first four bytes with a count of 0 to 3.
                WriteLe32(value.data(), static_cast<std::uint32_t>(random() % 4));
            }
            bag.AddValue(ids[random() % std::size(ids)], types[random() % std::size(types)], value);
        }
        for (FieldTextStyle style : {kSaving, kViewing}) {
            const std::string text = Render(bag, style);
            // Only text that is not empty is checked; a crash or a hang fails the test as well.
            if (!text.empty()) {
                EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << round;
            }
        }
    }
}

TEST_F(ContactText, AValueInAMissingFileGivesNoLine) {
    CPropertyBag bag;
    // A value whose file cannot be opened gives no line, and the other fields still render.
    bag.AddFileValue(0x3A06, prop_type::kUnicode, "/nonexistent/contact-text-test/value.Bin");
    AddText(bag, 0x3A11, "Lee");
    EXPECT_EQ(Render(bag, kViewing), "SURNAME : Lee\r\n");
}

}  // namespace
}  // namespace pst
