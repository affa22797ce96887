#include "writer/msg_named_properties.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pst::writer {
namespace {

const Guid kSetA = {{0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A}};
const Guid kSetB = {{0xB0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0B}};

PropertyName Lid(const Guid& set, std::uint32_t lid) { return PropertyName{set, lid, ""}; }
PropertyName Name(const Guid& set, const std::string& name) { return PropertyName{set, 0, name}; }

std::vector<std::uint8_t> U32s(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t v : values) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    return out;
}

TEST(MsgNamedPropertiesTest, IdsFollowFirstUseAndRepeatForTheSameName) {
    MsgNamedProperties names;
    EXPECT_EQ(names.IdFor(Lid(kSetA, 0x8501)), 0x8000);
    EXPECT_EQ(names.IdFor(Name(kSetA, "Keywords")), 0x8001);
    EXPECT_EQ(names.IdFor(Lid(kSetB, 0x8501)), 0x8002);  // same LID, other set
    EXPECT_EQ(names.IdFor(Name(kSetA, "keywords")), 0x8003);  // names keep their case
    EXPECT_EQ(names.IdFor(Lid(kSetA, 0x8501)), 0x8000);
    EXPECT_EQ(names.IdFor(Name(kSetA, "Keywords")), 0x8001);
    // A numeric name and a string name never meet, even with a LID field set.
    EXPECT_EQ(names.IdFor(PropertyName{kSetA, 0x8501, "Keywords"}), 0x8001);
    EXPECT_EQ(names.Count(), 4u);
}

TEST(MsgNamedPropertiesTest, StreamsHoldEveryNameInIdOrder) {
    MsgNamedProperties names;
    names.IdFor(Lid(PsMapiGuid(), 0x0037));
    names.IdFor(Name(PsPublicStringsGuid(), "ab"));
    names.IdFor(Lid(kSetB, 0x8233));
    names.IdFor(Name(kSetA, "abc"));

    // Only sets other than PS_MAPI and PS_PUBLIC_STRINGS are stored, in order of first use.
    std::vector<std::uint8_t> guids(kSetB.bytes.begin(), kSetB.bytes.end());
    guids.insert(guids.end(), kSetA.bytes.begin(), kSetA.bytes.end());
    EXPECT_EQ(names.GuidStream(), guids);

    EXPECT_EQ(names.EntryStream(), U32s({0x0037, (0u << 16) | (1 << 1) | 0,  // PS_MAPI, numeric
                                         0, (1u << 16) | (2 << 1) | 1,       // PS_PUBLIC_STRINGS, string at 0
                                         0x8233, (2u << 16) | (3 << 1) | 0,  // first stored set
                                         8, (3u << 16) | (4 << 1) | 1}));    // second set, string at 8

    // Byte length, UTF-16LE name, padding to 4 bytes.
    const std::vector<std::uint8_t> strings = {4, 0, 0, 0, 'a', 0, 'b', 0,
                                               6, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0};
    EXPECT_EQ(names.StringStream(), strings);
}

TEST(MsgNamedPropertiesTest, LookupStreamsHashNumbersAndNameChecksums) {
    MsgNamedProperties names;
    names.IdFor(Lid(kSetA, 0x8233));
    // The format's published example: "x-mailer" in the first stored set is
    // CRC 0xFF504E89 and lands in stream 0x100F.
    names.IdFor(Name(kSetA, "x-mailer"));
    const auto streams = names.LookupStreams();
    ASSERT_EQ(streams.size(), 2u);
    ASSERT_TRUE(streams.count(0x100F));
    EXPECT_EQ(streams.at(0x100F), U32s({0xFF504E89, (1u << 16) | (3 << 1) | 1}));
    const std::uint16_t numeric_stream = 0x1000 + ((0x8233 ^ (3 << 1)) % 0x1F);
    ASSERT_TRUE(streams.count(numeric_stream));
    EXPECT_EQ(streams.at(numeric_stream), U32s({0x8233, (0u << 16) | (3 << 1)}));
}

TEST(MsgNamedPropertiesTest, NoIdIsGivenPast0xFFFE) {
    MsgNamedProperties names;
    for (std::uint32_t lid = 0; lid < kMaxNamedProperties; ++lid) ASSERT_NE(names.IdFor(Lid(kSetA, lid)), 0);
    EXPECT_EQ(names.IdFor(Lid(kSetA, kMaxNamedProperties - 1)), 0xFFFE);
    EXPECT_EQ(names.IdFor(Lid(kSetA, 0xFFFFFF)), 0);
    EXPECT_EQ(names.IdFor(Name(kSetB, "late")), 0);
    // A refused name leaves no trace in the streams.
    EXPECT_EQ(names.GuidStream().size(), 16u);
    EXPECT_EQ(names.EntryStream().size(), kMaxNamedProperties * 8);
}

}  // namespace
}  // namespace pst::writer
