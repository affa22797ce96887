/*
 * Checks how LayOutMsgProperties turns a list of OutProperty values into a property stream and a
 * list of named value streams. The property stream is a header whose size depends on the object
 * kind, followed by one 16-byte entry per stored property. Each test builds properties with Prop
 * or MultiProp and lays them out against a MsgNamedProperties table. It then compares the hex of
 * the entries and of the streams. The cases cover the layout of each type, properties that are
 * left out and counted in skipped, repeated ids, per-kind headers, the embedded-message
 * placeholder, leading and named properties, and values read from files.
 */
#include "writer/msg_property_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace pst::writer {
namespace {

using pst::testing::ScratchFolder;

// Each byte becomes two lowercase hex digits; the three-char buffer holds the two digits plus
// snprintf's terminator.
std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

OutProperty Prop(std::uint16_t id, std::uint16_t type, std::vector<std::uint8_t> bytes) {
    OutProperty p;
    p.id = id;
    p.type = type;
    p.value.bytes = std::move(bytes);
    return p;
}

// Each element of items is one value's bytes, kept apart so the layout can check and size every
// element on its own.
OutProperty MultiProp(std::uint16_t id, std::uint16_t type, std::vector<std::vector<std::uint8_t>> items) {
    OutProperty p;
    p.id = id;
    p.type = type;
    p.value.items = std::move(items);
    return p;
}

// The layout borrows values from the properties: they must outlive it.
MsgPropertyLayout LayOut(const std::vector<OutProperty>& properties) {
    // Static, so every LayOut call in this file shares one name table and any ids it hands out
    // persist between tests.
    static MsgNamedProperties names;
    MsgObjectLayoutInput input;
    input.kind = MsgObjectKind::Recipient;
    input.properties = properties;
    return LayOutMsgProperties(input, names);
}

// The entries after an 8-byte header, as hex.
std::string Entries(const MsgPropertyLayout& layout) {
    // Assumes the stream holds at least the 8-byte header that the Recipient kind gets, as
    // HeadersOfTheFourObjectKinds shows.
    return Hex(std::span<const std::uint8_t>(layout.property_stream).subspan(8));
}

std::vector<std::string> Streams(const MsgPropertyLayout& layout) {
    std::vector<std::string> out;
    // One "name=hex" string per value stream, in the order the layout lists them, so a test also
    // checks stream order.
    for (const MsgValueStream& s : layout.value_streams) out.push_back(s.name + "=" + Hex(s.Bytes()));
    return out;
}

// An entry is the tag (type, then id, each a little-endian 16-bit value, so 0x0003/0x0E07 gives
// "0300070e"), then flags 06000000, then 8 bytes. The last 8 bytes hold the value for fixed-size
// types or the stream size otherwise. For example, 'a',0,'b',0 is 4 bytes, but the size is 6
// because it counts a 2-byte terminator the stream leaves out. Three 8-bit chars become three
// UTF-16 units plus a terminator, giving 8. Two binary items get 8-byte lengths, giving 0x10.
TEST(MsgPropertyStreamTest, EachTypeIsLaidOutAsTheFormatSays) {
    struct Case {
        const char* what;
        OutProperty property;
        const char* entry;  // tag, flags, value or size
        std::vector<std::string> streams;
    };
    const Case cases[] = {
        {"int32 in place", Prop(0x0E07, 0x0003, {0x44, 0x33, 0x22, 0x11}),
         "0300070e" "06000000" "4433221100000000", {}},
        {"int16 in place", Prop(0x3FDE, 0x0002, {0x34, 0x12}), "0200de3f" "06000000" "3412000000000000", {}},
        {"boolean: only the first byte counts", Prop(0x0E1F, 0x000B, {0x05, 0xFF}),
         "0b001f0e" "06000000" "0100000000000000", {}},
        {"time in place", Prop(0x0039, 0x0040, {1, 2, 3, 4, 5, 6, 7, 8}), "40003900" "06000000" "0102030405060708", {}},
        {"string: size counts the terminator the stream leaves out", Prop(0x0037, 0x001F, {'a', 0, 'b', 0}),
         "1f003700" "06000000" "0600000000000000", {"__substg1.0_0037001F=61006200"}},
        {"string with an odd byte: whole units only", Prop(0x0037, 0x001F, {'a', 0, 'b'}),
         "1f003700" "06000000" "0400000000000000", {"__substg1.0_0037001F=6100"}},
        {"empty string", Prop(0x0037, 0x001F, {}), "1f003700" "06000000" "0200000000000000",
         {"__substg1.0_0037001F="}},
        {"8-bit string becomes UTF-16 (Windows-1252 by default)", Prop(0x0E1D, 0x001E, {'e', 0xE9, 0x80}),
         "1f001d0e" "06000000" "0800000000000000", {"__substg1.0_0E1D001F=6500e900ac20"}},
        {"binary", Prop(0x0FFF, 0x0102, {1, 2, 3}), "0201ff0f" "06000000" "0300000000000000",
         {"__substg1.0_0FFF0102=010203"}},
        {"GUID: 16 bytes in a stream", Prop(0x6000, 0x0048, std::vector<std::uint8_t>(17, 0xAB)),
         "48000060" "06000000" "1000000000000000", {"__substg1.0_60000048=abababababababababababababababab"}},
        {"multi-valued int32: one stream", MultiProp(0x6001, 0x1003, {{1, 0, 0, 0}, {2, 0, 0, 0, 9}}),
         "03100160" "06000000" "0800000000000000", {"__substg1.0_60011003=0100000002000000"}},
        {"multi-valued string: lengths with terminators, one stream each",
         MultiProp(0x6002, 0x101F, {{'a', 0}, {'b', 0, 'c', 0}}), "1f100260" "06000000" "0800000000000000",
         {"__substg1.0_6002101F=0400000006000000", "__substg1.0_6002101F-00000000=61000000",
          "__substg1.0_6002101F-00000001=620063000000"}},
        {"multi-valued 8-bit string becomes UTF-16", MultiProp(0x6003, 0x101E, {{'x'}}),
         "1f100360" "06000000" "0400000000000000",
         {"__substg1.0_6003101F=04000000", "__substg1.0_6003101F-00000000=78000000"}},
        {"multi-valued binary: 8-byte lengths", MultiProp(0x6004, 0x1102, {{7, 8, 9}, {}}),
         "02110460" "06000000" "1000000000000000",
         {"__substg1.0_60041102=0300000000000000" "0000000000000000", "__substg1.0_60041102-00000000=070809",
          "__substg1.0_60041102-00000001="}},
    };
    // Each case is laid out alone, so SCOPED_TRACE names the case on failure and nothing may be
    // skipped.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<OutProperty> properties = {c.property};
        const MsgPropertyLayout layout = LayOut(properties);
        EXPECT_EQ(layout.skipped, 0u);
        EXPECT_EQ(Entries(layout), c.entry);
        EXPECT_EQ(Streams(layout), c.streams);
    }
}

// A property the format cannot hold is dropped without failing the layout: only the 8-byte header
// is left, no stream is made, skipped is 1 and error stays empty.
TEST(MsgPropertyStreamTest, WhatTheFormatCannotHoldIsLeftOutAndCounted) {
    struct Case {
        const char* what;
        OutProperty property;
    };
    const Case cases[] = {
        {"a type the format does not hold", Prop(0x0E07, 0x00FB, {1, 2, 3})},
        {"no type", Prop(0x0E07, 0x0000, {})},
        {"an object outside an attachment", Prop(0x3701, 0x000D, {1})},
        {"int32 with two bytes", Prop(0x0E07, 0x0003, {1, 2})},
        {"boolean without a byte", Prop(0x0E1F, 0x000B, {})},
        {"GUID with 15 bytes", Prop(0x6000, 0x0048, std::vector<std::uint8_t>(15, 1))},
        {"a multi-valued int32 with a short value", MultiProp(0x6001, 0x1003, {{1, 0, 0, 0}, {2}})},
        {"a multi-valued boolean", MultiProp(0x6001, 0x100B, {{1}})},
        {"a named-range id without its name", Prop(0x8005, 0x0003, {1, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<OutProperty> properties = {c.property};
        const MsgPropertyLayout layout = LayOut(properties);
        EXPECT_EQ(layout.skipped, 1u);
        EXPECT_EQ(layout.property_stream.size(), 8u);
        EXPECT_TRUE(layout.value_streams.empty());
        EXPECT_TRUE(layout.error.empty());
    }
}

// The malformed first int32 is dropped without claiming id 0x0E07, so the second one is stored and
// the third is a repeat. The 0x001E string is stored as 0x001F with size 4 (one unit plus
// terminator), so the later 0x001F with id 0x0037 also counts as a repeat. That gives three
// skipped.
TEST(MsgPropertyStreamTest, TheFirstStoredValueOfAnIdWins) {
    const std::vector<OutProperty> properties = {Prop(0x0E07, 0x0003, {1, 2}),        // malformed: left out
                                                 Prop(0x0E07, 0x0003, {5, 0, 0, 0}),  // stored
                                                 Prop(0x0E07, 0x0003, {6, 0, 0, 0}),  // repeated id
                                                 Prop(0x0037, 0x001E, {'a'}),         // stored as 0x001F
                                                 Prop(0x0037, 0x001F, {'b', 0})};     // same id
    const MsgPropertyLayout layout = LayOut(properties);
    EXPECT_EQ(layout.skipped, 3u);
    EXPECT_EQ(Entries(layout), "0300070e" "06000000" "0500000000000000" "1f003700" "06000000" "0400000000000000");
}

// With no properties, the stream is the header alone. Message headers carry recipient_count then
// attachment_count twice (02000000 05000000) between 8 leading and 8 trailing zero bytes, 32 bytes
// in all. An embedded message drops the trailing 8 bytes, giving 24. Attachments and recipients
// get only 8 zero bytes.
TEST(MsgPropertyStreamTest, HeadersOfTheFourObjectKinds) {
    static MsgNamedProperties names;
    struct Case {
        MsgObjectKind kind;
        const char* header;
    };
    const Case cases[] = {
        {MsgObjectKind::Message, "0000000000000000" "02000000" "05000000" "02000000" "05000000" "0000000000000000"},
        {MsgObjectKind::EmbeddedMessage, "0000000000000000" "02000000" "05000000" "02000000" "05000000"},
        {MsgObjectKind::Attachment, "0000000000000000"},
        {MsgObjectKind::Recipient, "0000000000000000"},
    };
    for (const Case& c : cases) {
        MsgObjectLayoutInput input;
        input.kind = c.kind;
        input.recipient_count = 2;
        input.attachment_count = 5;
        EXPECT_EQ(Hex(LayOutMsgProperties(input, names).property_stream), c.header);
        // Two hex digits per byte, so the header size must be half the expected string's length.
        EXPECT_EQ(MsgPropertyHeaderSize(c.kind) * 2, std::string(c.header).size());
    }
}

// With has_embedded_message set, the incoming 0x3701/0x000D value is not stored as given. Its
// entry is written after the other property with ffffffff in the value field and no value stream,
// and it still counts as stored.
TEST(MsgPropertyStreamTest, AnAttachedMessageReplacesTheAttachmentData) {
    MsgNamedProperties names;
    // A source's own placeholder for the object, as an attachment table row has it.
    const std::vector<OutProperty> properties = {Prop(0x3701, 0x000D, {1, 2, 3, 4}), Prop(0x3705, 0x0003, {5, 0, 0, 0})};
    MsgObjectLayoutInput input;
    input.kind = MsgObjectKind::Attachment;
    input.properties = properties;
    input.has_embedded_message = true;
    const MsgPropertyLayout layout = LayOutMsgProperties(input, names);
    EXPECT_EQ(layout.skipped, 0u);  // replaced, not lost
    EXPECT_TRUE(layout.value_streams.empty());
    EXPECT_EQ(Entries(layout), "03000537" "06000000" "0500000000000000" "0d000137" "06000000" "ffffffff00000000");
}

// The named property's own id 0x0001 is ignored in favour of the table's next free id. 0x8000 is
// already taken, so it becomes 0x8001 (tag "03000180"). The leading 0x340D comes first and wins,
// so the later 0x340D in properties is the one skipped.
TEST(MsgPropertyStreamTest, LeadingPropertiesWinAndNamedPropertiesTakeMappedIds) {
    MsgNamedProperties names;
    names.IdFor(PropertyName{PsMapiGuid(), 1, ""});  // 0x8000 is taken already
    OutProperty named = Prop(0x0001, 0x0003, {9, 0, 0, 0});
    named.name = PropertyName{PsPublicStringsGuid(), 0, "Score"};
    const std::vector<OutProperty> leading = {Prop(0x340D, 0x0003, {0, 0, 4, 0})};
    const std::vector<OutProperty> properties = {Prop(0x340D, 0x0003, {1, 0, 0, 0}), named};
    MsgObjectLayoutInput input;
    input.kind = MsgObjectKind::Recipient;
    input.leading = leading;
    input.properties = properties;
    const MsgPropertyLayout layout = LayOutMsgProperties(input, names);
    EXPECT_EQ(layout.skipped, 1u);
    EXPECT_EQ(Entries(layout), "03000d34" "06000000" "0000040000000000" "03000180" "06000000" "0900000000000000");
}

// A file-backed value keeps its path in the value stream and is sized from the file. 70000 is
// 0x11170, shown as "7011010000000000". The 5-byte text file keeps 4 bytes of whole UTF-16 units,
// and its entry says 6 because the terminator is counted.
TEST(MsgPropertyStreamTest, ValuesInFilesAreCopiedLaterAndAMissingFileIsAnError) {
    ScratchFolder scratch;
    const auto data = scratch.Write("data", std::vector<std::uint8_t>(70000, 0x5A));
    const auto text = scratch.Write("text", {'h', 0, 'i', 0, '!'});
    OutProperty binary;
    binary.id = 0x3701;
    binary.type = 0x0102;
    binary.value.file = data;
    OutProperty body;
    body.id = 0x1000;
    body.type = 0x001F;
    body.value.file = text;
    const std::vector<OutProperty> properties = {binary, body};
    const MsgPropertyLayout layout = LayOut(properties);
    ASSERT_EQ(layout.value_streams.size(), 2u);
    EXPECT_EQ(layout.value_streams[0].file, data);
    EXPECT_EQ(layout.value_streams[0].size, 70000u);
    EXPECT_EQ(layout.value_streams[1].size, 4u);  // whole UTF-16 units
    EXPECT_EQ(Entries(layout), "02010137" "06000000" "7011010000000000" "1f000010" "06000000" "0600000000000000");

    // A value file that cannot be found fails the whole layout: the error names the path and both
    // the property stream and the value streams come back empty, even the int32 before it.
    OutProperty missing = binary;
    missing.value.file = scratch.Path() / "gone";
    const std::vector<OutProperty> with_missing = {Prop(0x0E07, 0x0003, {1, 0, 0, 0}), missing};
    const MsgPropertyLayout failed = LayOut(with_missing);
    EXPECT_NE(failed.error.find("gone"), std::string::npos) << failed.error;
    EXPECT_TRUE(failed.property_stream.empty());
    EXPECT_TRUE(failed.value_streams.empty());
}

}  // namespace
}  // namespace pst::writer
