/*
 * Checks CPropertyBag, which stores properties as nodes keyed by a 16-bit id and answers lookups
 * with the first node added for an id. Values are held in memory or in files the bag owns and
 * deletes when it is emptied or destroyed. Ownership moves with the bag. Getters convert 8-bit
 * strings through the code page of the bag's own code-page property, then an inherited one, then
 * the system locale. Subjects can have a two-unit prefix marker stripped, and a bag can be emptied
 * and refilled item after item.
 */
#include "engine/ltp/property_bag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "platform/utf16.h"
#include "support/fixtures.h"
#include "support/scoped_locale.h"

namespace pst {
namespace {

// Encodes each UTF-16 unit low byte first, with no terminator added.
std::vector<std::uint8_t> Wide(std::u16string text) {
    std::vector<std::uint8_t> out;
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

TEST(PropertyBag, FirstNodeOfAnIdAnswers) {
    CPropertyBag bag;
    const std::uint8_t one[4] = {1, 0, 0, 0}, two[4] = {2, 0, 0, 0};
    // Two nodes share id 0x0E08; the first added must answer both GetLong and Find.
    bag.AddValue(0x0E08, prop_type::kInt32, one);
    bag.AddValue(0x0E08, prop_type::kInt32, two);
    EXPECT_EQ(bag.GetLong(0x0E08), 1u);
    EXPECT_EQ(bag.Find(0x0E08)->data[0], 1);
    EXPECT_EQ(bag.Find(0x1234), nullptr);
}

// Small bags find by a walk of their ids, large ones from an index made as
// they grow: either way the first node of an id answers, before and after
// the bag crosses over, after a move and after RemoveAll.
TEST(PropertyBag, FirstNodeAnswersInSmallAndLargeBags) {
    // Sizes 255 and 256 sit next to each other, so each lookup path is tried at a boundary as well
    // as far from it.
    for (const std::size_t size : {std::size_t{3}, std::size_t{255}, std::size_t{256}, std::size_t{2000}}) {
        CPropertyBag bag;
        bag.Reserve(size);
        for (std::size_t k = 0; k < size; ++k) {
            // Ids repeat every 100 values; the value tells which node it is.
            const std::uint8_t value[4] = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8), 0, 0};
            // The k-th node gets id 0x3000 + k % 100 and value k, so the first node of id i is the
            // one with k = i and GetLong must return i.
            bag.AddValue(static_cast<std::uint16_t>(0x3000 + k % 100), prop_type::kInt32, value);
        }
        // Lookups run on a move-constructed bag, so whatever index the bag built must come along
        // with the move.
        CPropertyBag moved(std::move(bag));
        for (std::size_t id = 0; id < std::min<std::size_t>(size, 100); ++id) {
            EXPECT_EQ(moved.GetLong(static_cast<std::uint16_t>(0x3000 + id)), id) << size;
        }
        // k % 100 is at most 99, so id 0x3000 + 100 was never added.
        EXPECT_EQ(moved.Find(0x3000 + 100), nullptr) << size;
        EXPECT_EQ(moved.Size(), size);
        // After RemoveAll no id answers, and the next AddValue must be found again; an index left
        // from before would fail this.
        moved.RemoveAll();
        EXPECT_EQ(moved.Find(0x3000), nullptr) << size;
        const std::uint8_t seven[4] = {7, 0, 0, 0};
        moved.AddValue(0x3000, prop_type::kInt32, seven);
        EXPECT_EQ(moved.GetLong(0x3000), 7u) << size;
    }
}

TEST(PropertyBag, SubjectMarkerStripping) {
    struct Case { const char* name; std::u16string value; bool strip; std::string expected; };
    // A leading 0x01 plus any following unit (3, 4, 0x0A and 0x0B are tried) is removed only when
    // strip is set. A first unit other than 0x01, or a lone 0x01, stays, and an embedded zero ends
    // the text.
    const Case cases[] = {
        {"marker 4", std::u16string{1, 4} + u"RE: hello", true, "RE: hello"},
        {"marker with any length", std::u16string{1, 3} + u"RE: x", true, "RE: x"},
        {"marker 0x0A", std::u16string{1, 0x0A} + u"Hi", true, "Hi"},
        {"marker 0x0B", std::u16string{1, 0x0B} + u"Hi", true, "Hi"},
        {"first char 0x0401", std::u16string{0x0401} + u"x", true, "\xD0\x81x"},
        {"strip clear", std::u16string{1, 4} + u"RE: y", false, std::string("\x01\x04RE: y")},
        {"stops at zero", u"ab" + std::u16string{0} + u"cd", true, "ab"},
        {"one char", std::u16string{1}, true, "\x01"},
    };
    for (const Case& c : cases) {
        CPropertyBag bag;
        bag.AddValue(kPropSubject, prop_type::kUnicode, Wide(c.value));
        // The second argument of GetString turns marker stripping on or off.
        EXPECT_EQ(bag.GetString(kPropSubject, c.strip), c.expected) << c.name;
    }
}

TEST(PropertyBag, EightBitStringsUseTheCodePage) {
    // The locale picks the system code page used when the bag names none.
    testing::ScopedLocale western("en_US.UTF-8");
    CPropertyBag bag;
    // 8-bit subject with the marker 0x01 0x05, two high bytes and a terminating zero.
    const std::vector<std::uint8_t> marked = {0x01, 0x05, 'F', 'W', ':', ' ', 0xE9, 0x80, 0};
    bag.AddValue(kPropSubject, prop_type::kString8, marked);
    // The marker is gone and both high bytes come out as multi-byte UTF-8 through the code page,
    // not as raw bytes.
    EXPECT_EQ(bag.GetString(kPropSubject, true), "FW: \xC3\xA9\xE2\x82\xAC");
    CPropertyBag one;
    const std::vector<std::uint8_t> single = {0x01};
    one.AddValue(kPropSubject, prop_type::kString8, single);
    EXPECT_EQ(one.GetString(kPropSubject, true), "\x01");
    // HasPrefixMarker looks only at the first byte; a 0x01 later in the value does not count.
    EXPECT_TRUE(CPropertyBag::HasPrefixMarker(std::vector<std::uint8_t>{0x01, 0x0A, 'x'}));
    EXPECT_FALSE(CPropertyBag::HasPrefixMarker(std::vector<std::uint8_t>{'x', 0x01, 'x'}));
}

TEST(PropertyBag, EightBitStringsAreReadInTheCodePageTheItemNames) {
    testing::ScopedLocale polish("pl_PL.UTF-8");  // CP1250 when the item names none
    const std::vector<std::uint8_t> text = {0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2, 0};
    // Multi-valued layout: a 32-bit count of 1, a 32-bit offset of 8 to the first value, then its
    // bytes ending in zero.
    const std::vector<std::uint8_t> multi = {1, 0, 0, 0, 8, 0, 0, 0, 0xCF, 0xF0, 0xE8, 0};
    auto code_page = [](std::uint32_t value) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                         static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    };
    struct Case {
        const char* name;
        std::optional<std::uint32_t> own;  // 0x3FFD of the bag
        std::uint32_t inherited;
        const char* subject;
    };
    // The chosen code page is the bag's own property, then the inherited value, then the system's.
    // An own value that names no known code page falls to the system's directly, even when an
    // inherited one is set.
    const Case cases[] = {
        {"own code page", 1251, 0, "\u041f\u0440\u0438\u0432\u0435\u0442"},
        {"own before inherited", 1251, 1253, "\u041f\u0440\u0438\u0432\u0435\u0442"},
        {"inherited", std::nullopt, 1251, "\u041f\u0440\u0438\u0432\u0435\u0442"},
        {"none: the system's", std::nullopt, 0, "\u010e\u0111\u010d\u00e2\u013a\u0148"},
        {"unknown number: the system's", 99999, 1251, "\u010e\u0111\u010d\u00e2\u013a\u0148"},
        {"a Greek item", 1253, 0, "\u039f\u03c0\u03b8\u03b2\u03b5\u03c2"},
    };
    for (const Case& c : cases) {
        CPropertyBag bag;
        // The code page is stored as a little-endian 32-bit value under the bag's message
        // code-page id.
        if (c.own) bag.AddValue(kPropMessageCodePage, prop_type::kInt32, code_page(*c.own));
        // Zero means nothing is inherited.
        bag.InheritCodePage(c.inherited);
        bag.AddValue(kPropSubject, prop_type::kString8, text);
        bag.AddValue(0x8001, prop_type::kMultiString8, multi);
        EXPECT_EQ(bag.GetString(kPropSubject), c.subject) << c.name;
        std::vector<std::string> values;
        // The false argument turns stripping off; the multi-valued string must use the same code
        // page as the subject.
        ASSERT_TRUE(bag.GetMultiStrings(0x8001, values, false)) << c.name;
        // The list's one value is the subject's first three letters (two bytes each).
        EXPECT_EQ(values, std::vector<std::string>{std::string(c.subject).substr(0, 6)}) << c.name;
    }
    // A bag moved keeps what it inherited.
    CPropertyBag from;
    // The inherited code page is set on the bag that is later move-assigned.
    from.InheritCodePage(1251);
    from.AddValue(kPropSubject, prop_type::kString8, text);
    CPropertyBag to;
    to = std::move(from);
    EXPECT_EQ(to.GetString(kPropSubject), "\u041f\u0440\u0438\u0432\u0435\u0442");
}

TEST(PropertyBag, GetLongNeedsExactlyFourBytesInMemory) {
    testing::ScratchFolder scratch;
    CPropertyBag bag;
    // Only a four-byte in-memory value is read as a long: two bytes, eight bytes or a file value
    // all give 0.
    bag.AddValue(1, prop_type::kInt16, std::vector<std::uint8_t>{1, 2});
    bag.AddValue(2, prop_type::kInt64, std::vector<std::uint8_t>(8, 1));
    bag.AddFileValue(3, prop_type::kInt32, scratch.Write("v.Bin", {1, 0, 0, 0}));
    bag.AddValue(4, prop_type::kString8, std::vector<std::uint8_t>{'a', 'b'});
    EXPECT_EQ(bag.GetLong(1), 0u);
    EXPECT_EQ(bag.GetLong(2), 0u);
    EXPECT_EQ(bag.GetLong(3), 0u);
    // GetString returns empty for a non-string type instead of converting the bytes.
    EXPECT_EQ(bag.GetString(1), "") << "not a string type";
    EXPECT_EQ(bag.GetString(4), "ab");
}

TEST(PropertyBag, FileValuesAreReadAndDeletedWithTheBag) {
    testing::ScratchFolder scratch;
    // Despite its name, this file is deleted when the bag goes out of scope below.
    const auto kept = scratch.Write("a.Bin", Wide(u"from a file"));
    const auto gone = scratch.Write("b.Bin", {1, 2, 3});
    {
        CPropertyBag bag;
        bag.AddFileValue(0x1000, prop_type::kUnicode, kept);
        bag.AddFileValue(0x1009, prop_type::kBinary, gone);
        EXPECT_EQ(bag.GetString(0x1000), "from a file");
        EXPECT_EQ(bag.GetBytes(0x1009), (std::vector<std::uint8_t>{1, 2, 3}));
        // Deleting the file behind a value makes GetBytes return no value rather than stale bytes.
        std::filesystem::remove(gone);
        EXPECT_FALSE(bag.GetBytes(0x1009).has_value()) << "an unreadable file gives nothing";
        EXPECT_FALSE(bag.GetBytes(0x7777).has_value());
        // The 11 UTF-16 units of "from a file" read back as 22 raw bytes, with no terminator.
        EXPECT_EQ(bag.GetBytes(0x1000)->size(), 22u);
    }
    EXPECT_FALSE(std::filesystem::exists(kept)) << "the bag owns its files";
}

TEST(PropertyBag, RemoveAllEmptiesAndAMovedBagKeepsItsFiles) {
    testing::ScratchFolder scratch;
    const auto path = scratch.Write("c.Bin", {1});
    CPropertyBag target;
    {
        CPropertyBag bag;
        bag.AddFileValue(1, prop_type::kBinary, path);
        // Move assignment hands the file to target, so destroying the moved-from bag at the end of
        // the block must leave the file in place.
        target = std::move(bag);
    }
    EXPECT_TRUE(std::filesystem::exists(path));
    // RemoveAll deletes the file values it owned as well as dropping the nodes.
    target.RemoveAll();
    EXPECT_TRUE(target.Empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(target.Find(1), nullptr);
}

TEST(PropertyBag, AReusedBagReadsEachItemsOwnValues) {
    // A bag emptied and filled again, item after item, takes the buffers of
    // the values before: shorter values must not show the older bytes after
    // them, nor longer ones be cut, and its ids answer afresh.
    CPropertyBag bag;
    const std::vector<std::u16string> subjects = {u"A much longer first subject", u"Short", u"",
                                                  u"Another subject, longer than the one before it"};
    // The empty subject and the alternating Sender value check that a reused buffer shows neither
    // stale bytes nor stale ids.
    for (std::size_t item = 0; item < subjects.size(); ++item) {
        bag.RemoveAll();
        const std::uint8_t flags[4] = {static_cast<std::uint8_t>(item), 0, 0, 0};
        bag.AddValue(0x0E07, prop_type::kInt32, flags);
        bag.AddValue(0x0037, prop_type::kUnicode, Wide(subjects[item]));
        if (item % 2 == 0) bag.AddValue(0x0C1A, prop_type::kUnicode, Wide(u"Sender"));
        EXPECT_EQ(bag.GetLong(0x0E07), item);
        EXPECT_EQ(bag.GetString(0x0037), Utf16ToUtf8(subjects[item])) << item;
        const CPropertyNode* subject = bag.Find(0x0037);
        ASSERT_NE(subject, nullptr);
        EXPECT_EQ(subject->size, subjects[item].size() * 2);
        // Each string buffer carries two zero bytes past its stated size; the empty subject has
        // size 0 and a 2-byte buffer.
        ASSERT_EQ(subject->data.size(), subject->size + 2u);
        EXPECT_EQ(subject->data[subject->size], 0);
        EXPECT_EQ(subject->data[subject->size + 1], 0);
        EXPECT_EQ(bag.GetString(0x0C1A), item % 2 == 0 ? "Sender" : "") << item;
        // Three values on even items and two on odd ones; Sender from an earlier item must not
        // remain after RemoveAll.
        EXPECT_EQ(bag.Size(), item % 2 == 0 ? 3u : 2u);
    }
}

}  // namespace
}  // namespace pst
