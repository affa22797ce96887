/*
 * Tests a list of recently used texts: adding trims surrounding blanks and moves a repeated text
 * to the front, comparing case-sensitively, and the list is capped at ten. Load and Save
 * round-trip the list through a settings store, using keys built from a prefix plus an index.
 * Complete looks up the first entry that begins with the typed text, ignoring case.
 */
#include "dialogs/logic/history_list.h"

#include <gtest/gtest.h>

#include "fakes/recording_fakes.h"

namespace pst {
namespace {

TEST(HistoryList, ARepeatedTextMovesUpAndTextsOfAnotherCaseStay) {
    HistoryList list;
    list.AddToHistory("/mail/a.pst");
    list.AddToHistory("  /mail/b.pst ");
    list.AddToHistory("/mail/a.pst");
    // Re-adding "/mail/a.pst" moves it to the front instead of adding a second copy, and the
    // blanks around the b path were trimmed.
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"/mail/a.pst", "/mail/b.pst"}));
    list.AddToHistory("/mail/A.pst");
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"/mail/A.pst", "/mail/a.pst", "/mail/b.pst"}))
        << "two paths that differ in case are two files";
}

TEST(HistoryList, TheListKeepsTenAndDropsTheOldest) {
    HistoryList list;
    // Eleven texts p0 to p10 go in, so p0 is pushed off the end.
    for (int i = 0; i < 11; ++i) list.AddToHistory("p" + std::to_string(i));
    ASSERT_EQ(list.Items().size(), 10u);
    EXPECT_EQ(list.Items().front(), "p10");
    EXPECT_EQ(list.Items().back(), "p1");
}

TEST(HistoryList, LoadReadsTenSaveWritesTenAndClearsStaleEntries) {
    testing::MemorySettings profile;
    // Twelve numbered keys are stored, but Load reads only slots 0 to 9 and returns the value
    // under the bare key.
    for (int i = 0; i < 12; ++i) profile.SetString("Pelgrav Info 4", "Temp Path" + std::to_string(i), "f" + std::to_string(i));
    profile.SetString("Pelgrav Info 4", "Temp Path", "current.pst");
    HistoryList list;
    EXPECT_EQ(list.Load(profile, "Pelgrav Info 4", "Temp Path"), "current.pst");
    ASSERT_EQ(list.Items().size(), 10u);
    EXPECT_EQ(list.Items()[0], "f0");

    // Save puts "new.pst" in slot 0 and shifts f0..f8 into slots 1..9, so f9 drops out. The stale
    // slots 10 and 11 are emptied, and the bare key takes the current text.
    list.Save(profile, "new.pst");
    EXPECT_EQ(profile.GetString("Pelgrav Info 4", "Temp Path0", ""), "new.pst");
    EXPECT_EQ(profile.GetString("Pelgrav Info 4", "Temp Path9", ""), "f8");
    EXPECT_EQ(profile.GetString("Pelgrav Info 4", "Temp Path10", ""), "");
    EXPECT_EQ(profile.GetString("Pelgrav Info 4", "Temp Path11", ""), "");
    EXPECT_EQ(profile.GetString("Pelgrav Info 4", "Temp Path", ""), "new.pst");

    HistoryList reloaded;
    reloaded.Load(profile, "Pelgrav Info 4", "Temp Path");
    EXPECT_EQ(reloaded.Items(), list.Items());
}

TEST(HistoryList, NothingIsSavedBeforeALoadAndAnEmptyPrefixUsesLast) {
    testing::MemorySettings profile;
    HistoryList unloaded;
    // A list that was never loaded has no section or prefix to write under, so Save writes
    // nothing.
    unloaded.Save(profile, "x");
    EXPECT_EQ(profile.GetString("", "0", ""), "");
    HistoryList list;
    // With an empty prefix the slots are named "0".."9" and the current text goes under "Last".
    list.Load(profile, "S", "");
    list.Save(profile, "typed");
    EXPECT_EQ(profile.GetString("S", "Last", ""), "typed");
    EXPECT_EQ(profile.GetString("S", "0", ""), "typed");
}

TEST(HistoryList, CompletionFindsTheFirstEntryBeginningWithTheTextInAnyCase) {
    HistoryList list;
    list.AddToHistory("C:/Mail/old.pst");
    list.AddToHistory("/home/x.pst");
    // The match ignores case but returns the stored spelling; an empty text or a text that matches
    // nothing yields no value.
    EXPECT_EQ(list.Complete("c:/m").value_or(""), "C:/Mail/old.pst");
    EXPECT_FALSE(list.Complete("/tmp").has_value());
    EXPECT_FALSE(list.Complete("").has_value());
}

}  // namespace
}  // namespace pst
