/*
 * Tests the checks behind the save pages, each returning an optional message that is empty when
 * the input is accepted. CollectFilters walks the filter tabs in order into a SaveFilterSet and
 * stops at the first incomplete tab, reporting its index. Tabs before it keep what they collected.
 * Further tests cover the date-range helpers, destination texts chosen by output type and the mbox
 * page.
 */
#include "dialogs/logic/save_page_checks.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace pst {
namespace {

// A date at midnight, the start of that day.
OleDateTime OleDay(int y, int m, int d) { return OleDateTime::FromParts(y, m, d, 0, 0, 0); }

TEST(SavePageChecks, StorePrefixRules) {
    struct Case {
        bool attach;
        std::string prefix;
        const char* message;  // null: accepted
    };
    // The prefix is checked only when attaching to a store. It must be non-empty, at most ten
    // characters and free of the listed characters.
    const Case cases[] = {
        {false, "anything?at all, even too long", nullptr},
        {true, "", kPleaseProvidePrefix},
        {true, "0123456789", nullptr},
        {true, "0123456789A", kPrefixTooLong},
        {true, "my box.1", nullptr},
        {true, "why?", kPrefixCharacters},
        {true, "a?bcdefghijklmn", kPrefixCharacters},  // characters are tested before the length
        {true, "a/b", kPrefixCharacters},
        {true, "a\\b", kPrefixCharacters},
        {true, "a|b", kPrefixCharacters},
        {true, "a\"b", kPrefixCharacters},
        {true, "ÄÖÜäöüßéèê", nullptr},  // ten characters, more bytes
    };
    for (const Case& c : cases) {
        const auto message = CheckStorePrefix(c.attach, c.prefix);
        if (c.message == nullptr) {
            EXPECT_FALSE(message.has_value()) << c.prefix;
        } else {
            EXPECT_EQ(message.value_or(""), c.message) << c.prefix;
        }
    }
}

TEST(SavePageChecks, DestinationsMustBeLocalAbsoluteFolders) {
    testing::ScratchFolder scratch;
    // An existing absolute folder passes; relative and empty paths both get the network-path
    // message.
    EXPECT_FALSE(CheckDestinationFolder(scratch.Path().string()).has_value());
    EXPECT_EQ(CheckDestinationFolder("relative/folder").value_or(""), kNetworkPathNotAllowed);
    EXPECT_EQ(CheckDestinationFolder("").value_or(""), kNetworkPathNotAllowed);
    EXPECT_EQ(CheckDestinationFolder("//server/share").has_value(), false);  // a local absolute path on Linux
}

TEST(SavePageChecks, FilterTabsAreCollectedInOrderUpToTheFirstIncompleteOne) {
    FilterPageState page;
    SaveFilterSet filters;
    // An untouched page fails no tab (-1) and collects nothing that narrows the save.
    FilterCollection result = CollectFilters(page, filters);
    EXPECT_EQ(result.failed_tab, -1);
    EXPECT_FALSE(filters.Narrows());

    // "Contains" on From without a word, "Selected Only" without a row.
    page.from = {1, {}};
    // Mode 1 on the item-type tab means only selected rows count, and none of the seven rows are
    // selected yet.
    page.item_type = {1, std::vector<bool>(7, false)};
    result = CollectFilters(page, filters);
    // From is tab 0 and fails first because "Contains" has no word.
    EXPECT_EQ(result.failed_tab, 0);
    EXPECT_EQ(result.message, kPleaseAddItem);
    page.from.lines = {"jeff"};
    result = CollectFilters(page, filters);
    // With From complete, the item-type tab, index 4, is the next to fail.
    EXPECT_EQ(result.failed_tab, 4);
    EXPECT_EQ(result.message, kPleaseSelectItem);
    EXPECT_EQ(filters.from.words, std::vector<std::string>{"jeff"}) << "tabs before the failing one keep what they collected";
    // Rows 0 and 5 are collected as "Email" and "Contacts", in row order.
    page.item_type.selected[0] = true;
    page.item_type.selected[5] = true;
    // Date range mode 2 with no rows fails tab 5.
    page.date_range = {2, {}};
    result = CollectFilters(page, filters);
    EXPECT_EQ(result.failed_tab, 5);
    EXPECT_EQ(result.message, kPleaseAddItem);
    // A row carries both display texts and both date values.
    page.date_range.rows.push_back({"2001-05-01", "2001-05-31 23:59:59", OleDay(2001, 5, 1),
                                    OleDateTime::FromParts(2001, 5, 31, 23, 59, 59)});
    result = CollectFilters(page, filters);
    EXPECT_EQ(result.failed_tab, -1);
    EXPECT_EQ(filters.item_type.kinds, (std::vector<std::string>{"Email", "Contacts"}));
    EXPECT_EQ(filters.date_range.mode, 2);
    ASSERT_EQ(filters.date_range.first_dates.size(), 1u);

    // A tab switched back to "All" keeps its lines but they no longer count.
    page.from.mode = 0;
    CollectFilters(page, filters);
    EXPECT_EQ(filters.from.mode, 0);
    // Mode 0 clears the collected words even though the page still holds "jeff".
    EXPECT_TRUE(filters.from.words.empty());
}

TEST(SavePageChecks, DateRanges) {
    // A one-day range runs from midnight to 23:59:59 of the same day.
    const DateRangeChoice one_day = MakeDateRange(OleDay(2024, 3, 1), OleDay(2024, 3, 1));
    EXPECT_FALSE(one_day.message.has_value()) << "a range of one day is accepted";
    EXPECT_EQ(DateRangeText(one_day.first), "2024-03-01");
    EXPECT_EQ(DateRangeText(one_day.second), "2024-03-01 23:59:59");
    EXPECT_EQ(MakeDateRange(OleDay(2024, 3, 2), OleDay(2024, 3, 1)).message.value_or(""), kFirstDateBeforeSecond);
    // An unset first date is refused with the same message as a reversed range.
    EXPECT_EQ(MakeDateRange(OleDateTime{}, OleDay(2024, 3, 1)).message.value_or(""), kFirstDateBeforeSecond);

    std::vector<DateRangeRow> rows = {{"2024-03-01", "2024-03-01 23:59:59", {}, {}},
                                      {"2024-03-01", "2024-04-30 23:59:59", {}, {}}};
    // The new range's texts exactly match an existing row.
    EXPECT_EQ(CheckNewDateRange(rows, "2024-03-01", "2024-03-01 23:59:59").value_or(""), kRangeAlreadyPresent);
    // Only the first row found by the first date is compared.
    EXPECT_FALSE(CheckNewDateRange(rows, "2024-03-01", "2024-04-30 23:59:59").has_value());
    EXPECT_FALSE(CheckNewDateRange(rows, "2024-05-01", "2024-05-01 23:59:59").has_value());
    // An empty list never holds a duplicate.
    EXPECT_FALSE(CheckNewDateRange({}, "2024-05-01", "2024-05-01 23:59:59").has_value());
}

TEST(SavePageChecks, DestinationTextsByOutputType) {
    struct Case {
        bool engine, store;
        int type;
        const char* hint;
        const char* heading;
    };
    // The hint and heading depend on the two flags and the output type. For example, engine off
    // with store on and type 3 gives an Outlook Express folder text, while types 12, 7 and 11 give
    // PDF, TXT and MHTML.
    const Case cases[] = {
        {true, true, 1, "Click Browse and select a location to save PST file", "Select the desired location to save PST file."},
        {true, false, 2, "Click Browse and select a location to save MSG file(s)",
         "Select the desired location to save MSG file(s)."},
        {false, true, 3, "Click Browse and select Outlook Express folder to save items",
         "Select the Outlook Express folder to save items."},
        {false, false, 4, "Click Browse and select a location to save EML file(s)",
         "Select the desired location to save EML file(s)."},
        {false, false, 12, "Click Browse and select a location to save PDF file(s)",
         "Select the desired location to save PDF file(s)."},
        {false, false, 7, "Click Browse and select a location to save TXT file(s)",
         "Select the desired location to save TXT file(s)."},
        {false, false, 11, "Click Browse and select a location to save MHTML file(s)",
         "Select the desired location to save MHTML file(s)."},
    };
    for (const Case& c : cases) {
        const DestinationTexts texts = DestinationPageTexts(c.engine, c.store, static_cast<SaveOutputType>(c.type));
        EXPECT_EQ(texts.hint, c.hint) << c.type;
        EXPECT_EQ(texts.heading, c.heading) << c.type;
    }
}

TEST(SavePageChecks, MboxPage) {
    // The client is checked before the destination.
    EXPECT_EQ(CheckMboxFinish("", "/tmp").value_or(""), kPleaseSelectMailClient);
    EXPECT_EQ(CheckMboxFinish("Thunderbird", "").value_or(""), kPleaseProvideDestination);
    EXPECT_FALSE(CheckMboxFinish("The Bat!", "/tmp").has_value());
    // Nineteen clients, from AppleMail first to The Bat! last.
    ASSERT_EQ(MboxClients().size(), 19u);
    EXPECT_STREQ(MboxClients().front().client, "AppleMail");
    EXPECT_STREQ(MboxClients().back().client, "The Bat!");
}

}  // namespace
}  // namespace pst
