/*
 * Checks the save filters: word filters on text, the kind derived from a message class, the kind
 * filter, date ranges, the combined SaveFilterSet and FoldLetterCase. Filter modes are numbers: 0
 * lets everything pass, 1 keeps what matches, 2 keeps what does not, and the word case with mode 7
 * passes as well. Each test feeds a table of inputs to Matches, or to the set's IsItemAllowed and
 * IsFolderAllowed, and compares the result.
 */
#include "app/logic/save_filters.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

// Builds a date with the time defaulting to midnight.
OleDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return OleDateTime::FromParts(y, mo, d, h, mi, s); }

TEST(SaveFilters, WordFiltersMatchSubstringsWithoutRegardToCase) {
    struct Case {
        const char* name;
        int mode;
        std::vector<std::string> words;
        const char* text;
        bool expected;
    };
    // Empty word lists treat the modes unequally: mode 1 then lets nothing pass, while mode 2 lets
    // everything pass.
    const Case cases[] = {
        {"all passes anything", 0, {}, "whatever", true},
        {"contains: capital word, small text", 1, {"BUDGET"}, "the budget for 2001", true},
        {"contains: any of several words", 1, {"zebra", "enron"}, "Meeting at ENRON", true},
        {"contains: no word found", 1, {"zebra"}, "Meeting at Enron", false},
        {"contains with no words lets nothing pass", 1, {}, "anything", false},
        {"does not contain: word found", 2, {"spam"}, "Buy SPAM now", false},
        {"does not contain: word absent", 2, {"spam"}, "Quarterly report", true},
        {"does not contain with no words lets all pass", 2, {}, "anything", true},
        {"non-Latin letters fold too", 1, {"ПРИВЕТ"}, "скажи привет", true},
        {"accented letters fold too", 1, {"ÉTÉ"}, "un été chaud", true},
        {"an empty text contains no word", 1, {"a"}, "", false},
        {"unknown mode passes", 7, {"x"}, "y", true},
    };
    for (const Case& c : cases) {
        SaveTextFilter filter{c.mode, c.words};
        EXPECT_EQ(filter.Matches(c.text), c.expected) << c.name;
    }
}

TEST(SaveFilters, KindsFollowTheMessageClassInTableOrder) {
    // An empty or unknown class maps to Email, and of the table's kinds the first one hit decides.
    const std::pair<const char*, const char*> cases[] = {
        {"IPM.Note", "Email"},
        {"ipm.post", "Email"},
        {"", "Email"},
        {"IPM.Schedule.Meeting.Request", "Calendar"},
        {"IPM.Appointment", "Calendar"},
        {"REPORT.IPM.Note.NDR", "Email"},
        {"IPM.Contact", "Contacts"},
        {"IPM.DistList", "Distribution List"},
        {"IPM.Task", "Task"},
        {"IPM.TaskRequest.Accept", "Task"},
        {"IPM.Activity", "Journal"},
        {"IPM.StickyNote", "Notes"},
        // The first hit in table order decides: a contact class that also
        // names a note is a contact.
        {"IPM.Contact.IPM.Note", "Contacts"},
        {"IPM.Note.Meeting", "Email"},
        {"Custom.Class", "Email"},
    };
    for (const auto& [message_class, kind] : cases) {
        EXPECT_EQ(ItemKindFromMessageClass(message_class), kind) << message_class;
    }
}

TEST(SaveFilters, KindFilterComparesKindNamesExactly) {
    struct Case {
        int mode;
        std::vector<std::string> kinds;
        const char* message_class;
        bool expected;
    };
    // Kind names are compared exactly, so "email" does not match the kind "Email".
    const Case cases[] = {
        {0, {}, "IPM.Contact", true},
        {1, {"Email", "Calendar"}, "IPM.Schedule.Meeting.Request", true},
        {1, {"Email"}, "IPM.Contact", false},
        {1, {"email"}, "IPM.Note", false},  // names are compared with their case
        {2, {"Contacts"}, "IPM.Contact", false},
        {2, {"Contacts"}, "IPM.Note", true},
        {1, {}, "IPM.Note", false},
    };
    for (const Case& c : cases) {
        SaveItemTypeFilter filter{c.mode, c.kinds};
        EXPECT_EQ(filter.Matches(c.message_class), c.expected) << c.mode << " " << c.message_class;
    }
}

TEST(SaveFilters, DateRangesIncludeBothEndsAndUndatedItemsLieInNoRange) {
    // Starts and ends pair by index into two ranges: all of May, and September 1 up to its last
    // second.
    SaveDateFilter between{1, {At(2001, 5, 1), At(2001, 9, 1)}, {At(2001, 5, 31, 23, 59, 59), At(2001, 9, 1, 23, 59, 59)}};
    SaveDateFilter outside = between;
    outside.mode = 2;
    struct Case {
        const char* name;
        OleDateTime date;
        bool in_range;
    };
    const Case cases[] = {
        {"first second of a range", At(2001, 5, 1), true},
        {"last second of a range", At(2001, 5, 31, 23, 59, 59), true},
        {"one second before", At(2001, 4, 30, 23, 59, 59), false},
        {"one second after", At(2001, 6, 1), false},
        {"inside the second range", At(2001, 9, 1, 12), true},
        {"an item without a date", OleDateTime{}, false},
    };
    // An undated item fails mode 1 and, by the negation, passes mode 2, while a default filter
    // passes every date.
    for (const Case& c : cases) {
        EXPECT_EQ(between.Matches(c.date), c.in_range) << c.name;
        EXPECT_EQ(outside.Matches(c.date), !c.in_range) << c.name;
        EXPECT_TRUE(SaveDateFilter{}.Matches(c.date)) << c.name;
    }
    EXPECT_FALSE((SaveDateFilter{1, {}, {}}.Matches(At(2001, 1, 1)))) << "no ranges let nothing pass";
    // Lists of different lengths never read past the shorter one.
    EXPECT_FALSE((SaveDateFilter{1, {At(2001, 1, 1), At(2002, 1, 1)}, {At(2001, 12, 31)}}.Matches(At(2002, 6, 1))));
}

TEST(SaveFilters, TheItemBridgeTestsEveryFilterInOrder) {
    SaveFilterSet filters;
    SaveFilterQuery item{"Jeff Dasovich <jeff@enron.com>", "Steve Kean", "Budget for Q3", At(2001, 5, 10, 8), "IPM.Note"};
    EXPECT_TRUE(filters.IsItemAllowed(item));
    EXPECT_FALSE(filters.Narrows());
    // "dasovich" is found in the sender without regard to case, so the item passes; "kean" is in
    // the recipient, so mode 2 rejects it.
    filters.from = {1, {"dasovich"}};
    EXPECT_TRUE(filters.IsItemAllowed(item));
    filters.to = {2, {"kean"}};
    EXPECT_FALSE(filters.IsItemAllowed(item));
    filters.to = {};
    filters.subject = {1, {"budget"}};
    filters.item_type = {1, {"Email"}};
    filters.date_range = {1, {At(2001, 5, 1)}, {At(2001, 5, 31, 23, 59, 59)}};
    EXPECT_TRUE(filters.IsItemAllowed(item));
    // Moved out of the May range, the item fails; Narrows turns true once filters are set.
    item.delivery_time = At(2001, 6, 1);
    EXPECT_FALSE(filters.IsItemAllowed(item));
    EXPECT_TRUE(filters.Narrows());

    filters.folder_name = {2, {"deleted"}};
    // The folder filter excludes "Deleted Items" because, with case folded, its name contains
    // "deleted".
    EXPECT_FALSE(filters.IsFolderAllowed("Deleted Items"));
    EXPECT_TRUE(filters.IsFolderAllowed("Inbox"));
}

TEST(SaveFilters, CaseFoldingKeepsOtherBytes) {
    // Latin, accented, Greek and Cyrillic capitals fold to small letters; the CJK characters stay
    // as they are.
    EXPECT_EQ(FoldLetterCase("ABC xyz ÀÉÎ Ωμ ЖЁ 日本"), "abc xyz àéî ωμ жё 日本");
    // Broken UTF-8 is copied as it is.
    EXPECT_EQ(FoldLetterCase(std::string("A\xC3") + "B"), std::string("a\xC3") + "b");
}

}  // namespace
}  // namespace pst
