#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/ltp/multi_value.h"
#include "engine/ltp/property_tags.h"
#include "support/value_bytes.h"

namespace pst {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Values = std::vector<Bytes>;
using testing::Concat;
using testing::Le32;
using testing::MultiValue;
using testing::Narrow;
using testing::RawMultiValue;
using testing::Wide;
using testing::WideZ;

const char* DamageName(MultiValueDamage damage) {
    switch (damage) {
        case MultiValueDamage::kNone: return "none";
        case MultiValueDamage::kTrailingBytes: return "trailing bytes";
        case MultiValueDamage::kNoCount: return "no count";
        case MultiValueDamage::kCountTooLarge: return "count too large";
        case MultiValueDamage::kOffsetInsideTable: return "offset inside the table";
        case MultiValueDamage::kOffsetPastEnd: return "offset past the end";
        case MultiValueDamage::kOffsetsFalling: return "offsets falling";
    }
    return "?";
}

// Every shape of stored bytes, with the values each handling of bad offsets
// keeps and the damage (the same for every handling).
TEST(MultiValue, SplitsEveryLayoutAndNamesItsDamage) {
    const Bytes ab = Wide("ab");
    struct Case {
        const char* name;
        std::uint16_t type;
        Bytes bytes;
        Values stored_bounds;
        Values passed_over;
        MultiValueDamage damage;
    };
    const Bytes guid_a(16, 0xA1), guid_b(16, 0xB2);
    const Case cases[] = {
        // Fixed-size types: one value after the other.
        {"32-bit numbers", prop_type::kMultiValued | prop_type::kInt32, Concat({Le32(7), Le32(9)}),
         {Le32(7), Le32(9)}, {Le32(7), Le32(9)}, MultiValueDamage::kNone},
        {"16-bit numbers and a stray byte", prop_type::kMultiValued | prop_type::kInt16, {1, 0, 2, 0, 3},
         {{1, 0}, {2, 0}}, {{1, 0}, {2, 0}}, MultiValueDamage::kTrailingBytes},
        {"GUIDs", prop_type::kMultiValued | prop_type::kGuid, Concat({guid_a, guid_b}), {guid_a, guid_b},
         {guid_a, guid_b}, MultiValueDamage::kNone},
        {"a GUID cut short", prop_type::kMultiValued | prop_type::kGuid, Concat({guid_a, Bytes(4, 0)}), {guid_a},
         {guid_a}, MultiValueDamage::kTrailingBytes},
        {"a type without the multi-valued bit", prop_type::kSysTime, Bytes(16, 5), {Bytes(8, 5), Bytes(8, 5)},
         {Bytes(8, 5), Bytes(8, 5)}, MultiValueDamage::kNone},
        {"fixed-size, no bytes", prop_type::kMultiValued | prop_type::kInt64, {}, {}, {}, MultiValueDamage::kNone},
        // Counted strings and binaries.
        {"UTF-16 strings", prop_type::kMultiUnicode, MultiValue({WideZ("ab"), WideZ("c")}), {WideZ("ab"), WideZ("c")},
         {WideZ("ab"), WideZ("c")}, MultiValueDamage::kNone},
        {"8-bit strings", prop_type::kMultiString8, MultiValue({Narrow("one"), Narrow("two")}),
         {Narrow("one"), Narrow("two")}, {Narrow("one"), Narrow("two")}, MultiValueDamage::kNone},
        {"binaries, one empty", prop_type::kMultiBinary, MultiValue({{1, 2}, {}, {3}}), {{1, 2}, {}, {3}},
         {{1, 2}, {3}}, MultiValueDamage::kNone},
        {"an empty last value", prop_type::kMultiBinary, MultiValue({{1, 2}, {}}), {{1, 2}, {}}, {{1, 2}},
         MultiValueDamage::kNone},
        {"counted, no bytes", prop_type::kMultiUnicode, {}, {}, {}, MultiValueDamage::kNone},
        {"count 0", prop_type::kMultiBinary, Le32(0), {}, {}, MultiValueDamage::kNone},
        {"too short for the count", prop_type::kMultiBinary, {1, 0, 0}, {}, {}, MultiValueDamage::kNoCount},
        {"count larger than the bytes", prop_type::kMultiUnicode, RawMultiValue(0xFFFFFFFFu, {8}, ab), {}, {},
         MultiValueDamage::kCountTooLarge},
        {"count just too large", prop_type::kMultiUnicode, RawMultiValue(3, {16, 16}, {}), {}, {},
         MultiValueDamage::kCountTooLarge},
        // Damaged offsets: bytes 12..15 hold "ab" after a count of 2.
        {"an offset past the end", prop_type::kMultiUnicode, RawMultiValue(2, {12, 400}, ab), {}, {ab},
         MultiValueDamage::kOffsetPastEnd},
        {"an offset inside the table", prop_type::kMultiBinary, RawMultiValue(2, {4, 12}, ab),
         {{4, 0, 0, 0, 12, 0, 0, 0}, ab}, {{4, 0, 0, 0, 12, 0, 0, 0}, ab}, MultiValueDamage::kOffsetInsideTable},
        {"an offset of 0", prop_type::kMultiBinary, RawMultiValue(1, {0}, ab), {RawMultiValue(1, {0}, ab)}, {},
         MultiValueDamage::kOffsetInsideTable},
        {"a falling offset", prop_type::kMultiUnicode, RawMultiValue(3, {16, 20, 18}, Wide("abcd")),
         {Wide("ab"), {'b', 0, 'c', 0, 'd', 0}}, {Wide("ab"), Wide("cd")}, MultiValueDamage::kOffsetsFalling},
        {"a boolean list is counted", prop_type::kMultiValued | prop_type::kBoolean, MultiValue({{1}, {0}}),
         {{1}, {0}}, {{1}, {0}}, MultiValueDamage::kNone},
    };
    for (const Case& c : cases) {
        const MultiValueSplit stored = SplitMultiValue(c.type, c.bytes, MultiValueOffsets::kStoredBounds);
        EXPECT_EQ(CopyValues(stored), c.stored_bounds) << c.name;
        EXPECT_STREQ(DamageName(stored.damage), DamageName(c.damage)) << c.name;
        EXPECT_EQ(stored.Whole(), c.damage == MultiValueDamage::kNone) << c.name;

        const MultiValueSplit passed = SplitMultiValue(c.type, c.bytes, MultiValueOffsets::kPassOver);
        EXPECT_EQ(CopyValues(passed), c.passed_over) << c.name;
        EXPECT_STREQ(DamageName(passed.damage), DamageName(c.damage)) << c.name;
    }
}

// Every value is a view into the bytes split, not a copy.
TEST(MultiValue, ValuesPointIntoTheBytes) {
    const Bytes bytes = MultiValue({Wide("x"), Wide("yz")});
    const MultiValueSplit split = SplitCountedValues(bytes, MultiValueOffsets::kStoredBounds);
    ASSERT_EQ(split.values.size(), 2u);
    EXPECT_EQ(split.values[0].data(), bytes.data() + 12);
    EXPECT_EQ(split.values[1].data(), bytes.data() + 14);
    EXPECT_EQ(split.values[1].size(), 4u);
}

// A member stream's k-th offset (from 0) must lie below size - 4k - 8: the
// same bytes give fewer values than with the end as the bound.
TEST(MultiValue, MemberBoundPassesOverLateOffsets) {
    struct Case {
        const char* name;
        Bytes bytes;
        Values member_bound;
        Values passed_over;
    };
    const Case cases[] = {
        {"first offset below size - 8", RawMultiValue(1, {8}, Bytes(9, 7)), {Bytes(9, 7)}, {Bytes(9, 7)}},
        {"first offset at size - 8", RawMultiValue(1, {8}, Bytes(8, 7)), {}, {Bytes(8, 7)}},
        {"second offset past size - 12", RawMultiValue(2, {12, 14}, Bytes(10, 7)), {Bytes(10, 7)},
         {Bytes(2, 7), Bytes(8, 7)}},
    };
    for (const Case& c : cases) {
        const MultiValueSplit member = SplitCountedValues(c.bytes, MultiValueOffsets::kPassOverMemberBound);
        EXPECT_EQ(CopyValues(member), c.member_bound) << c.name;
        EXPECT_TRUE(member.Whole()) << c.name;  // the bytes themselves are sound
        EXPECT_EQ(CopyValues(SplitCountedValues(c.bytes, MultiValueOffsets::kPassOver)), c.passed_over) << c.name;
    }
}

// Counted bytes split as counted whatever type they are read for.
TEST(MultiValue, CountedSplitIgnoresTheType) {
    const Bytes bytes = MultiValue({{1, 2, 3, 4}, {5, 6, 7, 8}});
    EXPECT_EQ(CopyValues(SplitCountedValues(bytes, MultiValueOffsets::kStoredBounds)),
              (Values{{1, 2, 3, 4}, {5, 6, 7, 8}}));
    // Read as 32-bit numbers the same bytes are five values.
    EXPECT_EQ(SplitMultiValue(prop_type::kMultiValued | prop_type::kInt32, bytes).values.size(), 5u);
}

}  // namespace
}  // namespace pst
