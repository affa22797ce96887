/*
 * Checks that engine property files are read back as the property bag writes them, and that their
 * records become output properties. ReadEnginePropertyFile and ParseEnginePropertyFile give a list
 * of records and a flag saying whether the whole file parsed. ToOutProperties turns records into
 * properties and, through an optional pointer, reports how many records it left out. A named
 * record carries a property set text, which ParsePropertySetText reads and GuidToText prints back.
 * The last test reads an item job text of CRLF-ended lines and marked fields with
 * ParseItemJobText.
 */
#include "tools/pst_engine/engine_property_reader.h"

#include <gtest/gtest.h>

#include "platform/little_endian.h"
#include "engine/ltp/named_prop_map.h"
#include "engine/ltp/property_bag.h"
#include "platform/utf16.h"
#include "support/engine_property_record.h"
#include "support/fixtures.h"
#include "tools/pst_engine/item_job_reader.h"

namespace pst::engine_process {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::EnginePropertyRecordBytes;

constexpr char kTaskGuid[] = "00062003-0000-0000-c000-000000000046";

TEST(EnginePropertyReader, ReadsWhatThePropertyBagWrites) {
    testing::ScratchFolder scratch;
    CNamedPropMap map;
    // The map entry is the only source of the set and lid 0x8102 that the third property carries
    // when read back; the bag value itself is added under 0x8003.
    map.AddEntry(0x8102, 3, kTaskGuid);
    CPropertyBag bag;
    bag.AddValue(0x0037, prop_type::kUnicode, Utf8ToUtf16Le("Gr\xC3\xBC\xC3\x9F" "e"));
    bag.AddValue(0x0E07, prop_type::kInt32, Bytes{1, 0, 0, 0});
    bag.AddValue(0x8003, prop_type::kDouble, Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
    // Two strings: count, two offsets, then the data.
    Bytes multi = {2, 0, 0, 0, 12, 0, 0, 0, 14, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0};
    // Offsets count from the start of the value: 'a',0 runs from byte 12 to byte 14, and
    // 'b',0,'c',0 runs from 14 to the end, which gives the two items checked below.
    bag.AddValue(0x3A0E, prop_type::kMultiUnicode, multi);
    const auto path = scratch.Path() / kEnginePropertyFileName;
    ASSERT_TRUE(bag.WriteEngineFile(path, map));

    const auto contents = ReadEnginePropertyFile(path);
    ASSERT_TRUE(contents);
    EXPECT_TRUE(contents->complete);
    // Because the count starts at 99 and must come out as 0, the call sets the count rather than
    // adding to it.
    std::size_t skipped = 99;
    const auto properties = ToOutProperties(contents->records, &skipped);
    EXPECT_EQ(skipped, 0u);
    // Properties come back in the order they were added, not sorted by id, so index 2 is the value
    // added under 0x8003 and index 3 is the multi-valued string.
    ASSERT_EQ(properties.size(), 4u);
    EXPECT_EQ(properties[0].id, 0x0037);
    EXPECT_FALSE(properties[0].name);
    EXPECT_EQ(Utf16LeToUtf8(properties[0].value.bytes), "Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(properties[1].value.bytes, (Bytes{1, 0, 0, 0}));
    ASSERT_TRUE(properties[2].name);
    // The set was given in lower case without braces and is printed back in upper case with
    // braces.
    EXPECT_EQ(GuidToText(properties[2].name->set), "{00062003-0000-0000-C000-000000000046}");
    EXPECT_EQ(properties[2].name->lid, 0x8102u);
    EXPECT_EQ(properties[2].value.bytes, Bytes(8, 0));  // percent complete is written as zeros
    EXPECT_EQ(properties[3].type, prop_type::kMultiUnicode);
    EXPECT_EQ(properties[3].value.items, (std::vector<Bytes>{{'a', 0}, {'b', 0, 'c', 0}}));
}

TEST(EnginePropertyReader, ADamagedFileKeepsTheRecordsBeforeTheDamage) {
    Bytes file = EnginePropertyRecordBytes(0x0037, 0x001F, "FAKE", {'H', 0});
    const Bytes second = EnginePropertyRecordBytes(0x1000, 0x001F, "FAKE", {'B', 0, 'o', 0});
    file.insert(file.end(), second.begin(), second.end());
    // Cutting 1 to size-1 bytes always leaves the first record whole and the second partial; a cut
    // of the second record's full size would leave a complete file and is not tried.
    for (std::size_t cut = 1; cut < second.size(); ++cut) {
        const auto contents = ParseEnginePropertyFile(std::span<const std::uint8_t>(file).first(file.size() - cut));
        EXPECT_FALSE(contents.complete) << cut;
        ASSERT_EQ(contents.records.size(), 1u) << cut;
        EXPECT_EQ(contents.records[0].id, 0x0037);
    }
    // A value size far past the end.
    Bytes huge = EnginePropertyRecordBytes(0x0037, 0x001F, "FAKE", {});
    WriteLe32(&huge[10], 0xFFFFFFFF);
    // With its size field overwritten, the only record cannot fit, so not even that record is
    // kept.
    EXPECT_TRUE(ParseEnginePropertyFile(huge).records.empty());
}

TEST(EnginePropertyReader, LeavesOutWhatTheModelCannotHold) {
    const std::string set = std::string("{") + kTaskGuid + "}";
    struct Case {
        const char* what;
        EnginePropertyRecord record;
    };
    // In turn: a name field that is neither the tagged marker nor a set text; a non-hex 'g' in the
    // set; a named-range id on a tagged record; three bytes that cannot split into whole fixed
    // elements; a count of 9 that cannot fit in 8 bytes; an offset of 4 that points into the
    // 8-byte count-and-offset header; and an offset of 40 past an 8-byte value.
    const std::vector<Case> cases = {
        {"an unknown name", {0x0037, 0x001F, "NAME", {}}},
        {"a set text with a bad digit", {0x8102, 0x0005, "{0006200g-0000-0000-c000-000000000046}", {}}},
        {"a tagged record with a named id", {0x8044, 0x0003, "FAKE", {1, 0, 0, 0}}},
        {"a fixed multi-value of a broken length", {0x3A0F, 0x1003, "FAKE", {1, 0, 0}}},
        {"a count larger than the value", {0x3A10, 0x101F, "FAKE", {9, 0, 0, 0, 8, 0, 0, 0}}},
        {"an offset before the data", {0x3A11, 0x101F, "FAKE", {1, 0, 0, 0, 4, 0, 0, 0}}},
        {"an offset past the end", {0x3A12, 0x1102, "FAKE", {1, 0, 0, 0, 40, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        std::size_t skipped = 0;
        // Each bad record on its own must give no property and be counted exactly once.
        EXPECT_TRUE(ToOutProperties({c.record}, &skipped).empty()) << c.what;
        EXPECT_EQ(skipped, 1u) << c.what;
    }
    // The first of two records for one property counts.
    std::size_t skipped = 0;
    // The second records differ only in value ('B', and eight ones), so 'A' and the zeros are kept
    // and the two later records make up the count of 2.
    const auto kept = ToOutProperties({{0x0037, 0x001F, "FAKE", {'A', 0}}, {0x0037, 0x001F, "FAKE", {'B', 0}},
                                       {0x8102, 0x0005, set, Bytes(8, 0)}, {0x8102, 0x0005, set, Bytes(8, 1)}},
                                      &skipped);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].value.bytes, (Bytes{'A', 0}));
    EXPECT_EQ(kept[1].value.bytes, Bytes(8, 0));
    EXPECT_EQ(skipped, 2u);
}

// A sender name stored with a terminating U+0000 (as in real files) must not
// reach the written MSG or PST with it.
TEST(EnginePropertyReader, StringsLoseTheirTrailingTerminators) {
    struct Case {
        const char* what;
        std::uint16_t type;
        Bytes stored;
        Bytes expected;
    };
    // Trimming works on whole zero UTF-16 units at the end of Unicode text and on zero bytes at
    // the end of 8-bit text. Zeros inside the text, a unit whose low byte alone is zero,
    // odd-length Unicode values and binary values are left as stored.
    const std::vector<Case> cases = {
        {"one U+0000 at the end", 0x001F, {'J', 0, 'o', 0, 0, 0}, {'J', 0, 'o', 0}},
        {"several at the end", 0x001F, {'J', 0, 0, 0, 0, 0}, {'J', 0}},
        {"only a terminator", 0x001F, {0, 0}, {}},
        {"a NUL inside stays", 0x001F, {'a', 0, 0, 0, 'b', 0}, {'a', 0, 0, 0, 'b', 0}},
        {"a unit whose high byte is zero is a character", 0x001F, {0x00, 0x4E}, {0x00, 0x4E}},
        {"an odd length is left as stored", 0x001F, {'a', 0, 0}, {'a', 0, 0}},
        {"8-bit text", 0x001E, {'J', 'o', 0, 0}, {'J', 'o'}},
        {"binary keeps its zeros", 0x0102, {1, 0, 0}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        // The skipped count is optional; this call leaves it out.
        const auto out = ToOutProperties({{0x0C1A, c.type, "FAKE", c.stored}});
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(out[0].value.bytes, c.expected) << c.what;
    }
    // Each value of a multi-valued string: count 2, offsets 12 and 16.
    const Bytes multi = {2, 0, 0, 0, 12, 0, 0, 0, 16, 0, 0, 0, 'a', 0, 0, 0, 'b', 0};
    // The first value spans bytes 12 to 16 ('a',0,0,0) and loses its terminator unit; the second,
    // 'b',0, has none to lose.
    const auto out = ToOutProperties({{0x3A10, 0x101F, "FAKE", multi}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].value.items, (std::vector<Bytes>{{'a', 0}, {'b', 0}}));
}

TEST(EnginePropertyReader, PropertySetTextsParseInEitherCase) {
    const auto lower = ParsePropertySetText("{00020329-0000-0000-c000-000000000046}");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->bytes[0], 0x29);  // Data1 little-endian
    EXPECT_EQ(lower->bytes[3], 0x00);
    // Byte 8 is the first byte of the fourth group, "c000", which is stored in text order.
    EXPECT_EQ(lower->bytes[8], 0xC0);
    EXPECT_EQ(GuidToText(*lower), "{00020329-0000-0000-C000-000000000046}");
    EXPECT_EQ(ParsePropertySetText("{00020329-0000-0000-C000-000000000046}")->bytes, lower->bytes);
    // Refused in turn: an empty text, a non-set text, a text without braces, one digit short, '+'
    // as a separator, and a non-hex last digit.
    for (const char* bad : {"", "FAKE", "00020329-0000-0000-c000-000000000046", "{00020329-0000-0000-c000-00000000004}",
                            "{00020329+0000-0000-c000-000000000046}", "{00020329-0000-0000-c000-00000000004x}"}) {
        EXPECT_FALSE(ParsePropertySetText(bad)) << bad;
    }
}

TEST(ItemJobReader, ReadsTheJobFileLayout) {
    // Lines in order: type, an unchecked line, delivery time, the message class and subject joined
    // by <SUBJECT>, flags, icon index, importance joined to categories by <CATEGORY>, and then the
    // item text to the end.
    const std::string text =
        "CONTACT\r\nNO\r\n-5\r\nREPORT.IPM.Note.NDR<SUBJECT>A <b> subject\r\n17\r\n512\r\n2<CATEGORY>Red\r\n"
        "<ITEM>Name : Ann</ITEM>\r\n";
    const ItemJobFacts facts = ParseItemJobText(Utf8ToUtf16Le(text));
    EXPECT_EQ(facts.type, "CONTACT");
    // The text "-5" is kept as the unsigned value it wraps to.
    EXPECT_EQ(facts.delivery_time, static_cast<std::uint64_t>(-5));
    EXPECT_EQ(facts.message_class, "REPORT.IPM.Note.NDR");
    // Only the <SUBJECT> marker splits the line; the "<b>" in the subject stays.
    EXPECT_EQ(facts.subject, "A <b> subject");
    EXPECT_EQ(facts.message_flags, 17);
    EXPECT_EQ(facts.icon_index, 512);
    EXPECT_EQ(facts.importance, 2);
    EXPECT_EQ(facts.categories, "Red");
    EXPECT_EQ(facts.item_text, "<ITEM>Name : Ann</ITEM>\r\n");

    // A fresh record: zeros stay absent as a time, numbers are read.
    const ItemJobFacts fresh = ParseItemJobText(Utf8ToUtf16Le("EMAIL\r\nNO\r\n0\r\nIPM.Note<SUBJECT>\r\n0\r\n0\r\n0\r\n"));
    // A delivery time of 0 is read as no time at all.
    EXPECT_FALSE(fresh.delivery_time);
    EXPECT_EQ(fresh.importance, 0);
    EXPECT_TRUE(fresh.item_text.empty());

    // Cut short and damaged: what is there is taken, nothing else.
    const ItemJobFacts cut = ParseItemJobText(Utf8ToUtf16Le("EMAIL\r\nNO\r\n12x\r\nIPM.Note"));
    EXPECT_EQ(cut.type, "EMAIL");
    EXPECT_FALSE(cut.delivery_time);
    // "IPM.Note" has no line end after it, so the message class is not taken, and nothing after it
    // is read.
    EXPECT_TRUE(cut.message_class.empty());
    EXPECT_FALSE(cut.message_flags);
}

}  // namespace
}  // namespace pst::engine_process
