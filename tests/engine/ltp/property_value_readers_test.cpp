/*
 * Tests the CPropertyBag value readers. Each test fills a bag with AddValue (bytes held in memory)
 * or AddFileValue (bytes in a scratch file), then checks what a reader returns for well-formed,
 * malformed, file-held and absent values. Most tests are table-driven: a Case array is looped
 * over, and each case name is streamed into the failure message so a failing row can be told
 * apart. The member-list tests run GetMemberList, which keeps repeated addresses, beside the
 * static ReadMemberStream, which skips an address already in its output. The last two tests need a
 * CPstRecovery session: one for its work folder, one for a fixture PST.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "engine/ltp/compressed_rtf.h"
#include "platform/little_endian.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/session/pst_recovery.h"
#include "platform/filetime.h"
#include "platform/utf16.h"
#include "support/test_time.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"
#include "support/value_bytes.h"

namespace pst {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Le32;
using testing::Le64;
using testing::Concat;
using testing::Wide;
using testing::WideZ;
using testing::Narrow;
using testing::MultiValue;
using testing::RawMultiValue;
using testing::OneOff;
using Strings = std::vector<std::string>;


using testing::FileTimeOf;
using testing::ScopedTz;

// A kInt32 value comes back zero-extended, so 0xFFFFFFFF reads as 4294967295, not as -1. A
// two-byte kInt16 value, a 12-byte binary, a value held in a file (even though the file holds 7)
// and an absent identifier all read as 0.
TEST(PropertyValueReaders, GetInt64) {
    testing::ScratchFolder scratch;
    CPropertyBag bag;
    bag.AddValue(1, prop_type::kInt64, Le64(0xFEDCBA9876543210ULL));
    bag.AddValue(2, prop_type::kInt32, Le32(0xFFFFFFFFu));
    bag.AddValue(3, prop_type::kInt16, Bytes{1, 2});
    bag.AddValue(4, prop_type::kBinary, Bytes(12, 1));
    bag.AddFileValue(5, prop_type::kInt64, scratch.Write("v.Bin", Le64(7)));
    bag.AddValue(1, prop_type::kInt64, Le64(5));  // a second node of id 1 is never read
    struct Case { std::uint16_t id; std::uint64_t expected; };
    const Case cases[] = {{1, 0xFEDCBA9876543210ULL}, {2, 0xFFFFFFFFULL}, {3, 0}, {4, 0}, {5, 0}, {6, 0}};
    for (const Case& c : cases) EXPECT_EQ(bag.GetInt64(c.id), c.expected) << c.id;
}

// GetDateText(id, false) formats the time in the current local zone as "Day MM/DD/YYYY hh:mm
// AM/PM". GetDateText(id, true) gives the raw tick count in decimal. Both give an empty string for
// anything earlier than 1901, for zero, for a value with the top bit set, or for a value that is
// not exactly eight bytes.
TEST(PropertyValueReaders, GetDateText) {
    struct Case {
        const char* name;
        const char* tz;
        Bytes value;
        std::string text;
        std::string raw;
    };
    const std::uint64_t afternoon = FileTimeOf(2011, 3, 15, 14, 5);
    const std::uint64_t morning = FileTimeOf(2011, 1, 5, 9, 7);
    // The 1901 bound is checked against local time, not UTC. One minute before first_1901 is 23:59
    // on 31 Dec 1900 in UTC, so it is rejected there, but in Etc/GMT-2 it is 01:59 on 1 Jan 1901,
    // so it is accepted.
    const std::uint64_t first_1901 = FileTimeOf(1901, 1, 1, 0, 0);
    // Etc/GMT names use the POSIX sign, so Etc/GMT-2 is UTC+2 and Etc/GMT+10 is UTC-10. Traced:
    // 14:05 UTC becomes 04:05 PM in the first and 04:05 AM in the second.
    const Case cases[] = {
        {"afternoon", "UTC", Le64(afternoon), "Tue 03/15/2011 02:05 PM", std::to_string(afternoon)},
        {"local time east of UTC", "Etc/GMT-2", Le64(afternoon), "Tue 03/15/2011 04:05 PM", std::to_string(afternoon)},
        {"local time west of UTC", "Etc/GMT+10", Le64(afternoon), "Tue 03/15/2011 04:05 AM",
         std::to_string(afternoon)},
        {"morning", "UTC", Le64(morning), "Wed 01/05/2011 09:07 AM", std::to_string(morning)},
        {"noon", "UTC", Le64(FileTimeOf(2020, 2, 29, 12, 0)), "Sat 02/29/2020 12:00 PM",
         std::to_string(FileTimeOf(2020, 2, 29, 12, 0))},
        {"first day of 1901", "UTC", Le64(first_1901), "Tue 01/01/1901 12:00 AM", std::to_string(first_1901)},
        {"last minute of 1900", "UTC", Le64(first_1901 - 60 * kFileTimeTicksPerSecond), "", ""},
        {"1900 in UTC but 1901 locally", "Etc/GMT-2", Le64(first_1901 - 60 * kFileTimeTicksPerSecond),
         "Tue 01/01/1901 01:59 AM", std::to_string(first_1901 - 60 * kFileTimeTicksPerSecond)},
        {"zero (1601)", "UTC", Le64(0), "", ""},
        {"top bit set", "UTC", Le64(0x8000000000000000ULL), "", ""},
        {"four bytes", "UTC", Le32(0x12345678), "", ""},
        {"nine bytes", "UTC", Concat({Le64(afternoon), {0}}), "", ""},
    };
    for (const Case& c : cases) {
        // The zone is set inside the loop, so it applies to both calls for this case.
        ScopedTz tz(c.tz);
        CPropertyBag bag;
        bag.AddValue(0x0E06, prop_type::kSysTime, c.value);
        EXPECT_EQ(bag.GetDateText(0x0E06, false), c.text) << c.name;
        EXPECT_EQ(bag.GetDateText(0x0E06, true), c.raw) << c.name;
    }
    testing::ScratchFolder scratch;
    CPropertyBag bag;
    bag.AddFileValue(0x0E06, prop_type::kSysTime, scratch.Write("t.Bin", Le64(afternoon)));
    EXPECT_EQ(bag.GetDateText(0x0E06, false), "") << "a value in a file has no in-memory bytes";
    EXPECT_EQ(bag.GetDateText(0x0E07, false), "") << "absent";
}

TEST(PropertyValueReaders, GetMultiStringsReadsTheFirstNode) {
    struct Case {
        const char* name;
        std::uint16_t type;
        Bytes value;
        Strings expected;
    };
    const Bytes ab = Concat({Wide("ab"), Wide("cd")});
    // Trailing zero units are trimmed. 8-bit values are converted to UTF-8 through the code page,
    // so byte E9 comes back as C3 A9. A leftover odd byte is dropped, so 'a',0,'b' gives "a".
    // Single-valued types and kMultiBinary give nothing.
    const Case cases[] = {
        {"two UTF-16 values", prop_type::kMultiUnicode, MultiValue({Wide("Red"), Wide("Gr\xC3\xBCn")}),
         {"Red", "Gr\xC3\xBCn"}},
        {"terminated values", prop_type::kMultiUnicode, MultiValue({WideZ("one"), WideZ("two")}), {"one", "two"}},
        {"8-bit values in the code page", prop_type::kMultiString8, MultiValue({Narrow("caf\xE9"), Narrow("x")}),
         {"caf\xC3\xA9", "x"}},
        {"empty values are left out", prop_type::kMultiUnicode, MultiValue({Bytes{0, 0}, Wide("z"), Bytes{}}), {"z"}},
        {"offsets 12 and 12 give one value", prop_type::kMultiUnicode, RawMultiValue(2, {12, 12}, ab), {"abcd"}},
        {"an offset past the end is skipped", prop_type::kMultiUnicode, RawMultiValue(2, {12, 400}, ab), {"abcd"}},
        {"a falling offset is skipped", prop_type::kMultiUnicode, RawMultiValue(3, {16, 20, 18}, ab), {"ab", "cd"}},
        {"an offset of 0 is skipped", prop_type::kMultiUnicode, RawMultiValue(2, {0, 12}, ab), {"abcd"}},
        {"count 0", prop_type::kMultiUnicode, RawMultiValue(0, {8}, ab), {}},
        {"count larger than the value", prop_type::kMultiUnicode, RawMultiValue(0xFFFFFFFFu, {12}, ab), {}},
        {"count below the size but offsets past it", prop_type::kMultiUnicode, RawMultiValue(5, {12}, ab), {}},
        {"odd last byte", prop_type::kMultiUnicode, RawMultiValue(1, {8}, Bytes{'a', 0, 'b'}), {"a"}},
        {"not multi-valued", prop_type::kUnicode, MultiValue({Wide("x")}), {}},
        {"binary multi-value", prop_type::kMultiBinary, MultiValue({Wide("x")}), {}},
    };
    for (const Case& c : cases) {
        CPropertyBag bag;
        bag.AddValue(0x8013, c.type, c.value);
        // The vector starts with an entry so the test can prove the reader appends and never
        // clears.
        Strings values = {"before"};
        EXPECT_EQ(bag.GetMultiStrings(0x8013, values, false), !c.expected.empty()) << c.name;
        Strings expected = {"before"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(values, expected) << c.name;
    }
}

// With fallback on, when the asked node is not a multi-valued string list, the reader scans the
// other multi-valued string nodes in order. It skips nodes of the asked identifier and takes the
// first list that has a value carrying the word Category in any letter case. It appends all of
// that list's values, not just the matching one. The single-valued 0x0037 node is passed over even
// though its text matches.
TEST(PropertyValueReaders, GetMultiStringsFallsBackToACategoryList) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint16_t, Bytes>> others;  // multi-valued UTF-16 nodes after the first
        Strings expected;
    };
    const Case cases[] = {
        {"a value naming a category", {{0x8050, MultiValue({Wide("Blue Category"), Wide("Work")})}},
         {"Blue Category", "Work"}},
        {"in any case", {{0x8050, MultiValue({Wide("Home"), Wide("MY CATEGORY")})}}, {"Home", "MY CATEGORY"}},
        {"no value naming a category", {{0x8050, MultiValue({Wide("Work"), Wide("Home")})}}, {}},
        {"the first list with a category", {{0x8050, MultiValue({Wide("Work")}) },
                                            {0x8051, MultiValue({Wide("Red Category")})},
                                            {0x8052, MultiValue({Wide("Green Category")})}},
         {"Red Category"}},
        {"nodes of the asked identifier are passed over", {{0x8013, MultiValue({Wide("Red Category")})}}, {}},
        {"no other list", {}, {}},
    };
    for (const Case& c : cases) {
        CPropertyBag bag;
        bag.AddValue(0x8013, prop_type::kUnicode, Wide("not a list"));
        bag.AddValue(0x0037, prop_type::kUnicode, Wide("Red Category"));  // not multi-valued
        for (const auto& [id, value] : c.others) bag.AddValue(id, prop_type::kMultiUnicode, value);
        Strings values = {"kept"};
        EXPECT_EQ(bag.GetMultiStrings(0x8013, values, true), !c.expected.empty()) << c.name;
        Strings expected = {"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(values, expected) << c.name;

        // With fallback off, the same bag gives false and leaves the vector empty, because the
        // first 0x8013 node is not a list.
        Strings without;
        EXPECT_FALSE(bag.GetMultiStrings(0x8013, without, false)) << c.name;
        EXPECT_TRUE(without.empty()) << c.name;
    }
}

TEST(PropertyValueReaders, GetMultiStringsShortListEndsTheCall) {
    // This six-byte list is truncated: the count says one offset, but only two of its four bytes
    // are present. The list exists but cannot be read, so the call ends with false and no category
    // fallback runs.
    CPropertyBag bag;
    bag.AddValue(0x8013, prop_type::kMultiUnicode, Bytes{1, 0, 0, 0, 8, 0});
    bag.AddValue(0x8050, prop_type::kMultiUnicode, MultiValue({Wide("Blue Category")}));
    Strings values;
    EXPECT_FALSE(bag.GetMultiStrings(0x8013, values, true));
    EXPECT_TRUE(values.empty());

    // Absent, or held in a file: the fallback answers.
    testing::ScratchFolder scratch;
    // A value held in a file is treated like an absent one: the fallback runs. It also accepts an
    // 8-bit multi-valued list.
    CPropertyBag other;
    other.AddFileValue(0x8013, prop_type::kMultiUnicode, scratch.Write("m.Bin", MultiValue({Wide("a")})));
    other.AddValue(0x8050, prop_type::kMultiString8, MultiValue({Narrow("Blue Category")}));
    EXPECT_TRUE(other.GetMultiStrings(0x8013, values, true));
    EXPECT_EQ(values, Strings{"Blue Category"});
    values.clear();
    // The identifier 0x8099 is absent, so this result comes from the fallback alone.
    EXPECT_TRUE(other.GetMultiStrings(0x8099, values, true));
    EXPECT_EQ(values, Strings{"Blue Category"});
}

// Bundles the three parallel output vectors so a whole result can be compared with one defaulted
// ==.
struct Members {
    Strings names, types, addresses;
    bool operator==(const Members&) const = default;
};

// Each entry of the multi-valued binary is a 24-byte header followed by a UTF-16 name, an address
// type and an address. An entry with an empty name, type or address is skipped whole, which keeps
// the three vectors aligned. The address may run to the end without a terminator, but a name that
// reaches the end leaves no type or address, so that entry is dropped.
TEST(PropertyValueReaders, MemberListsFromOneOffEntries) {
    const Bytes ann = OneOff("Ann", "SMTP", "ann@example.com");
    const Bytes bob = OneOff("Bob", "EX", "/o=Org/cn=bob");
    struct Case {
        const char* name;
        Bytes value;
        Members expected;
    };
    const Members ann_bob = {{"Ann", "Bob"}, {"SMTP", "EX"}, {"ann@example.com", "/o=Org/cn=bob"}};
    const Case cases[] = {
        {"two members", MultiValue({ann, bob}), ann_bob},
        {"header only", MultiValue({Bytes(24, 0), bob}), {{"Bob"}, {"EX"}, {"/o=Org/cn=bob"}}},
        {"empty name", MultiValue({OneOff("", "SMTP", "x@y"), bob}), {{"Bob"}, {"EX"}, {"/o=Org/cn=bob"}}},
        {"empty address type", MultiValue({OneOff("Ann", "", "x@y"), bob}), {{"Bob"}, {"EX"}, {"/o=Org/cn=bob"}}},
        {"empty address", MultiValue({ann, OneOff("Bob", "EX", "")}), {{"Ann"}, {"SMTP"}, {"ann@example.com"}}},
        {"name running to the end", MultiValue({ann, Concat({Bytes(24, 0), Wide("Bob")})}),
         {{"Ann"}, {"SMTP"}, {"ann@example.com"}}},
        {"address without terminator", MultiValue({Concat({Bytes(24, 0), WideZ("Cy"), WideZ("SMTP"), Wide("c@d")})}),
         {{"Cy"}, {"SMTP"}, {"c@d"}}},
        {"count larger than the value", RawMultiValue(0xFFFFFFFFu, {8}, ann), {}},
        {"count below the size but offsets past it", RawMultiValue(40, {8}, ann), {}},
        // The k-th offset (from 0) must lie below size - 4k - 8: the eleventh
        // entry of a 100-byte stream may start below 52, not at 52.
        {"eleventh offset inside its bound", RawMultiValue(11, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 48},
                                                           Concat({OneOff("A", "S", "x@y"), Bytes(12, 0)})),
         {{"A"}, {"S"}, {"x@y"}}},
        {"eleventh offset past its bound", RawMultiValue(11, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 48},
                                                         Concat({OneOff("A", "S", "x@y"), Bytes(4, 0)})),
         {}},
    };
    // The cases contain no repeated address, so GetMemberList and ReadMemberStream must give the
    // same members from the same node.
    for (const Case& c : cases) {
        CPropertyBag bag;
        bag.AddValue(0x8054, prop_type::kMultiBinary, c.value);
        Members got;
        EXPECT_EQ(bag.GetMemberList(0x8054, got.names, got.types, got.addresses), !c.expected.names.empty()) << c.name;
        EXPECT_EQ(got, c.expected) << c.name;
        Members streamed;
        EXPECT_EQ(CPropertyBag::ReadMemberStream(*bag.Find(0x8054), streamed.names, streamed.types, streamed.addresses),
                  !c.expected.names.empty())
            << c.name;
        EXPECT_EQ(streamed, c.expected) << c.name;
    }
}

// GetMemberList keeps the third entry although its address repeats the first. ReadMemberStream
// drops it, including its different name "Ann again".
TEST(PropertyValueReaders, DuplicateMembers) {
    const Bytes stream = MultiValue({OneOff("Ann", "SMTP", "ann@example.com"), OneOff("Bob", "SMTP", "bob@x"),
                                     OneOff("Ann again", "SMTP", "ann@example.com")});
    CPropertyBag bag;
    bag.AddValue(0x8054, prop_type::kMultiBinary, stream);
    Members listed;
    EXPECT_TRUE(bag.GetMemberList(0x8054, listed.names, listed.types, listed.addresses));
    EXPECT_EQ(listed.addresses, (Strings{"ann@example.com", "bob@x", "ann@example.com"}));

    Members streamed;
    EXPECT_TRUE(CPropertyBag::ReadMemberStream(*bag.Find(0x8054), streamed.names, streamed.types,
                                               streamed.addresses));
    EXPECT_EQ(streamed, (Members{{"Ann", "Bob"}, {"SMTP", "SMTP"}, {"ann@example.com", "bob@x"}}));

    // A stream whose members are all listed already still counts as met; the
    // comparison is exact.
    CPropertyNode node;
    // The size field counts only the stream; the two zero bytes after it lie outside that size.
    node.size = static_cast<std::uint32_t>(stream.size());
    node.data = Concat({stream, {0, 0}});
    // The known name "A" differs from the stream's "Ann", yet that entry is still skipped, because
    // only the address is matched.
    Members known = {{"A"}, {"SMTP"}, {"ann@example.com"}};
    EXPECT_TRUE(CPropertyBag::ReadMemberStream(node, known.names, known.types, known.addresses));
    EXPECT_EQ(known.addresses, (Strings{"ann@example.com", "bob@x"}));
    EXPECT_TRUE(CPropertyBag::ReadMemberStream(node, known.names, known.types, known.addresses));
    EXPECT_EQ(known.addresses.size(), 2u);
}

// GetMemberList requires a node that is present, multi-valued binary, held in memory and at least
// eight bytes long. Each failing call leaves the vectors untouched, so names stays empty.
TEST(PropertyValueReaders, MemberReadersCheckTheNode) {
    testing::ScratchFolder scratch;
    const Bytes stream = MultiValue({OneOff("Ann", "SMTP", "ann@example.com")});
    CPropertyBag bag;
    bag.AddValue(1, prop_type::kBinary, stream);
    bag.AddFileValue(2, prop_type::kMultiBinary, scratch.Write("s.Bin", stream));
    bag.AddValue(3, prop_type::kMultiBinary, Bytes{1, 0, 0, 0, 8, 0, 0});
    Members got;
    EXPECT_FALSE(bag.GetMemberList(1, got.names, got.types, got.addresses)) << "not multi-valued binary";
    EXPECT_FALSE(bag.GetMemberList(2, got.names, got.types, got.addresses)) << "held in a file";
    EXPECT_FALSE(bag.GetMemberList(3, got.names, got.types, got.addresses)) << "shorter than 8 bytes";
    EXPECT_FALSE(bag.GetMemberList(4, got.names, got.types, got.addresses)) << "absent";
    EXPECT_TRUE(got.names.empty());
    // The member stream reader takes any identifier and type.
    EXPECT_TRUE(CPropertyBag::ReadMemberStream(*bag.Find(1), got.names, got.types, got.addresses));
    EXPECT_FALSE(CPropertyBag::ReadMemberStream(*bag.Find(2), got.names, got.types, got.addresses));
    // A default-constructed node holds no bytes, so the reader returns false.
    EXPECT_FALSE(CPropertyBag::ReadMemberStream(CPropertyNode{}, got.names, got.types, got.addresses));
    EXPECT_EQ(got.addresses, Strings{"ann@example.com"});
}

// WriteValueFile returns the path of a file holding the value and always sets size and the unicode
// flag. The flag follows the type, so it is true even for the empty kUnicode value and false for
// the absent one. In-memory bytes go to the target. A file-held value returns its own file and
// size and never creates the target; if that file is gone, its path is still returned with size 0.
TEST(PropertyValueReaders, WriteValueFile) {
    testing::ScratchFolder scratch;
    const auto held = scratch.Write("held.Bin", Bytes(5000, 'h'));
    CPropertyBag bag;
    bag.AddValue(0x1000, prop_type::kUnicode, Wide("body text"));
    bag.AddValue(0x1013, prop_type::kBinary, Bytes{'<', 'p', '>', 0, 0xFF, '\n'});
    bag.AddFileValue(0x6619, prop_type::kUnicode, held);
    bag.AddFileValue(0x0002, prop_type::kString8, scratch.Path() / "gone.Bin");
    bag.AddValue(0x0003, prop_type::kUnicode, Bytes{});

    struct Case {
        const char* name;
        std::uint16_t id;
        std::filesystem::path target;
        std::filesystem::path result;
        std::uint64_t size;
        bool unicode;
    };
    const auto txt = scratch.Path() / "a.txt";
    const auto html = scratch.Path() / "b.html";
    const Case cases[] = {
        {"UTF-16 in memory", 0x1000, txt, txt, 18, true},
        {"bytes in memory, written unchanged", 0x1013, html, html, 6, false},
        {"in a file: that file", 0x6619, scratch.Path() / "c.txt", held, 5000, true},
        {"in a file that is gone: still that file", 0x0002, scratch.Path() / "d.txt", scratch.Path() / "gone.Bin", 0,
         false},
        {"empty value", 0x0003, scratch.Path() / "e.txt", {}, 0, true},
        {"absent", 0x0004, scratch.Path() / "f.txt", {}, 0, false},
        {"file already there", 0x1000, html, {}, 0, true},
    };
    for (const Case& c : cases) {
        // Size and unicode are seeded with wrong values, so every row proves both outputs are
        // written.
        std::uint64_t size = 99;
        bool unicode = !c.unicode;
        EXPECT_EQ(bag.WriteValueFile(c.target, c.id, size, unicode), c.result) << c.name;
        EXPECT_EQ(size, c.size) << c.name;
        EXPECT_EQ(unicode, c.unicode) << c.name;
    }
    EXPECT_EQ(testing::ReadAllBytes(txt), Wide("body text"));
    EXPECT_EQ(testing::ReadAllBytes(html), (Bytes{'<', 'p', '>', 0, 0xFF, '\n'}));
    // Rows that return an empty path, or a file other than the target, must not leave a target
    // file behind.
    for (const char* never : {"c.txt", "d.txt", "e.txt", "f.txt"}) {
        EXPECT_FALSE(std::filesystem::exists(scratch.Path() / never)) << never;
    }
}

// The published "hello world" example of the compressed RTF format.
const Bytes kCompressedHello = {
    0x2d, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x4c, 0x5a, 0x46, 0x75, 0xf1, 0xc5, 0xc7, 0xa7,
    0x03, 0x00, 0x0a, 0x00, 0x72, 0x63, 0x70, 0x67, 0x31, 0x32, 0x35, 0x42, 0x32, 0x0a, 0xf3, 0x20,
    0x68, 0x65, 0x6c, 0x09, 0x00, 0x20, 0x62, 0x77, 0x05, 0xb0, 0x6c, 0x64, 0x7d, 0x0a, 0x80, 0x0f,
    0xa0};

// WriteRtfFile decompresses a compressed RTF value into the given path. It decodes both in-memory
// and file-held values, and for a damaged stream it keeps whatever was decoded before the damage.
// It fails for a missing file, a non-binary type, a value shorter than the header, or an absent
// identifier.
TEST(PropertyValueReaders, WriteRtfFileIntoTheWorkFolder) {
    testing::ScratchFolder scratch;
    CPstRecovery session(scratch.Path());
    const std::filesystem::path work = session.GetWorkFolder();
    ASSERT_FALSE(work.empty());

    CPropertyBag bag;
    bag.AddValue(kPropRtfCompressed, prop_type::kBinary, kCompressedHello);
    bag.AddFileValue(0x1001, prop_type::kBinary, scratch.Write("rtf.Bin", kCompressedHello));
    bag.AddFileValue(0x1002, prop_type::kBinary, scratch.Path() / "gone.Bin");
    bag.AddValue(0x1003, prop_type::kUnicode, kCompressedHello);
    bag.AddValue(0x1004, prop_type::kBinary, Bytes(kCompressedHello.begin(), kCompressedHello.begin() + 15));
    bag.AddValue(0x1005, prop_type::kBinary, Bytes(kCompressedHello.begin(), kCompressedHello.begin() + 30));

    struct Case { const char* name; std::uint16_t id; bool written; std::string text; };
    const Case cases[] = {
        {"in memory", kPropRtfCompressed, true, "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n"},
        {"in a file", 0x1001, true, "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n"},
        {"damaged: what was decoded", 0x1005, true, "{\\rtf1\\ansi\\ansicpg1252"},
        {"file gone", 0x1002, false, ""},
        {"not binary", 0x1003, false, ""},
        {"shorter than the header", 0x1004, false, ""},
        {"absent", 0x1006, false, ""},
    };
    for (const Case& c : cases) {
        // MakeGuidName gives each case a fresh file name in the work folder, so no case meets a
        // file left by another.
        const auto path = work / (CPstRecovery::MakeGuidName() + ".Rtf");
        EXPECT_EQ(bag.WriteRtfFile(c.id, path), c.written) << c.name;
        EXPECT_EQ(std::filesystem::exists(path), c.written) << c.name;
        if (c.written) {
            const Bytes file = testing::ReadAllBytes(path);
            EXPECT_EQ(std::string(file.begin(), file.end()), c.text) << c.name;
            // A second write to the same path returns false, even though the first write
            // succeeded.
            EXPECT_FALSE(bag.WriteRtfFile(c.id, path)) << c.name << ": the file is never overwritten";
        }
    }
}

// The sample distribution list keeps its members twice: once as one-off
// entries only (the file's identifier 0x8091) and once with a contact's
// wrapped entry in place of its one-off entry (0x8090).
TEST(PropertyValueReaders, FixtureDistributionList) {
    // Walks every message of the fixture and keeps the bag whose 0x001A string equals
    // "IPM.DistList", moving it out of the callback. If several match, the last one wins.
    testing::ScratchFolder scratch;
    CPstRecovery session(scratch.Path());
    ASSERT_TRUE(session.OpenSourceFile(testing::FixturePath("unicode-dist-list.pst")));
    CPropertyBag list;
    testing::ForEachMessageBag(session, [&](const NbtEntry& node, CPropertyBag& bag) {
        if (bag.GetString(0x001A) == "IPM.DistList") list = std::move(bag);
    });
    ASSERT_FALSE(list.Empty());

    const Strings all = {"contact1@rjohnson.id.au", "dist1@rjohnson.id.au", "dist2@rjohnson.id.au"};
    Members one_off;
    ASSERT_TRUE(list.GetMemberList(0x8091, one_off.names, one_off.types, one_off.addresses));
    EXPECT_EQ(one_off, (Members{{"contact name 1", "dist name 1", "dist name 2"}, {"SMTP", "SMTP", "SMTP"}, all}));

    Members members;
    // Only two addresses come back, because the wrapped entry in 0x8090 is not a one-off entry and
    // is skipped like a malformed one.
    ASSERT_TRUE(list.GetMemberList(0x8090, members.names, members.types, members.addresses));
    EXPECT_EQ(members.addresses, (Strings{"dist1@rjohnson.id.au", "dist2@rjohnson.id.au"}));

    // Both streams through the duplicate-free reader: three members.
    Members merged;
    // Reading 0x8090 first lists its two members. In 0x8091 those two addresses are then skipped
    // as repeats and only the missing one is appended, so the order follows first appearance.
    EXPECT_TRUE(CPropertyBag::ReadMemberStream(*list.Find(0x8090), merged.names, merged.types, merged.addresses));
    EXPECT_TRUE(CPropertyBag::ReadMemberStream(*list.Find(0x8091), merged.names, merged.types, merged.addresses));
    EXPECT_EQ(merged.addresses,
              (Strings{"dist1@rjohnson.id.au", "dist2@rjohnson.id.au", "contact1@rjohnson.id.au"}));
}

}  // namespace
}  // namespace pst
