/*
 * Tests that ListingCriteria counts string keys case-sensitively, with the empty string as a key
 * of its own, keeps keys in first-occurrence order with counts in step, and that ClearCounts
 * empties both.
 */
#include "export/listing/listing_criteria.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

TEST(ListingCriteria, CountsKeysInTheOrderOfTheirFirstOccurrence) {
    ListingCriteria criteria;
    for (const char* key : {"IPM.Note", "ipm.note", "IPM.Appointment", "IPM.Note", "", "IPM.Note", ""}) {
        criteria.CountStringOccurrence(key);
    }
    EXPECT_EQ(criteria.Keys(), (std::vector<std::string>{"IPM.Note", "ipm.note", "IPM.Appointment", ""}));
    // "IPM.Note" occurs 3 times, "ipm.note" and "IPM.Appointment" once each, "" twice.
    EXPECT_EQ(criteria.Counts(), (std::vector<std::uint32_t>{3, 1, 1, 2}));
    criteria.ClearCounts();
    EXPECT_TRUE(criteria.Keys().empty());
    // After clearing, a repeated key starts again from one.
    criteria.CountStringOccurrence("IPM.Note");
    EXPECT_EQ(criteria.Counts(), (std::vector<std::uint32_t>{1}));
}

TEST(ListingCriteria, ManyDistinctKeysStayInStep) {
    ListingCriteria criteria;
    for (int round = 0; round < 3; ++round) {
        // Three rounds over the same 5000 keys give each key a count of 3, in first-round order.
        for (int i = 0; i < 5000; ++i) criteria.CountStringOccurrence("key " + std::to_string(i));
    }
    ASSERT_EQ(criteria.Keys().size(), 5000u);
    EXPECT_EQ(criteria.Keys()[4321], "key 4321");
    for (std::uint32_t count : criteria.Counts()) ASSERT_EQ(count, 3u);
}

}  // namespace
}  // namespace pst
