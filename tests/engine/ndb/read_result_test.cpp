/*
 * Pins how ReadStatus::AddPart folds a part's outcome into a whole's. A found whole takes on a
 * damaged part's damage, and an absent part becomes kMissingBlock. A whole already damaged keeps
 * its first damage, and an absent whole stays absent. It also checks that a ReadResult keeps the
 * value that could be read beside its status, and that an absent result carries an empty value.
 */
#include <gtest/gtest.h>

#include "engine/ndb/read_result.h"

namespace pst {
namespace {

// How the outcome of a whole follows from the outcomes of its parts.
TEST(ReadStatus, AWholeIsDamagedByItsFirstDamagedOrAbsentPart) {
    const ReadStatus found = ReadStatus::Found();
    const ReadStatus absent = ReadStatus::Absent();
    const ReadStatus repeated = ReadStatus::Damaged(ReadDamage::kBlockRepeated);
    const ReadStatus past_end = ReadStatus::Damaged(ReadDamage::kBlockPastEnd);
    struct Case {
        ReadStatus whole;
        ReadStatus part;
        ReadStatus expected;
    };
    const Case cases[] = {
        {found, found, found},
        {found, absent, ReadStatus::Damaged(ReadDamage::kMissingBlock)},
        {found, repeated, repeated},
        {repeated, past_end, repeated},  // the first damage is kept
        {absent, repeated, absent},      // nothing read stays nothing read
    };
    for (const Case& c : cases) {
        ReadStatus whole = c.whole;
        whole.AddPart(c.part);
        EXPECT_EQ(whole, c.expected) << ReadDamageText(c.whole.Damage()) << " + " << ReadDamageText(c.part.Damage());
    }
    ReadStatus whole = found;
    // The second argument replaces kMissingBlock as the damage recorded for an absent part.
    whole.AddPart(absent, ReadDamage::kNotHeap);
    EXPECT_EQ(whole, ReadStatus::Damaged(ReadDamage::kNotHeap)) << "an absent part says why";
}

TEST(ReadResult, CarriesThePartThatCouldBeRead) {
    const auto damaged = ReadResult<std::vector<int>>::Damaged(ReadDamage::kDamagedPages, {1, 2});
    EXPECT_TRUE(damaged.status.IsDamaged());
    EXPECT_EQ(damaged.value, (std::vector<int>{1, 2}));
    const auto absent = ReadResult<std::vector<int>>::Absent();
    EXPECT_TRUE(absent.status.IsAbsent());
    EXPECT_TRUE(absent.value.empty());
}

}  // namespace
}  // namespace pst
