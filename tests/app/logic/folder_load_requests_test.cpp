/*
 * Checks FolderLoadRequests, which decides for each folder request whether to list it now, stop
 * the running listing or do nothing. While a listing runs, each new request replaces a single
 * pending folder. EndLoad returns that folder for the next BeginLoad, or kNoTreeItem when nothing
 * different is waiting.
 */
#include "app/logic/folder_load_requests.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

using Step = FolderLoadRequests::Step;

TEST(FolderLoadRequests, ARequestWithNoListingRunningListsAtOnce) {
    FolderLoadRequests requests;
    EXPECT_EQ(requests.Request(7), Step::kLoadNow);
    requests.BeginLoad(7);
    EXPECT_EQ(requests.EndLoad(), kNoTreeItem);
    // After EndLoad with nothing pending, no listing is marked as running.
    EXPECT_FALSE(requests.IsLoading());
}

TEST(FolderLoadRequests, ThreeClicksDuringALoadListOnlyTheLast) {
    FolderLoadRequests requests;
    ASSERT_EQ(requests.Request(1), Step::kLoadNow);
    requests.BeginLoad(1);
    EXPECT_EQ(requests.Request(2), Step::kStopRunning);
    EXPECT_EQ(requests.Request(3), Step::kStopRunning);
    EXPECT_EQ(requests.EndLoad(), 3u);  // 2 is never listed
    requests.BeginLoad(3);
    EXPECT_EQ(requests.EndLoad(), kNoTreeItem);
}

TEST(FolderLoadRequests, TheFolderBeingListedAskedAgainChangesNothing) {
    FolderLoadRequests requests;
    requests.Request(4);
    requests.BeginLoad(4);
    // Asking for the folder already being listed neither stops the listing nor leaves it pending.
    EXPECT_EQ(requests.Request(4), Step::kNothing);
    EXPECT_EQ(requests.EndLoad(), kNoTreeItem);
}

TEST(FolderLoadRequests, ClickingAwayAndBackToTheListedFolderLeavesNothingToDo) {
    FolderLoadRequests requests;
    requests.Request(4);
    requests.BeginLoad(4);
    EXPECT_EQ(requests.Request(5), Step::kStopRunning);
    // Asking for 4 again drops the pending 5 because 4 is what is being listed, so EndLoad finds
    // nothing to follow up.
    EXPECT_EQ(requests.Request(4), Step::kNothing);
    // The listing was stopped by the click on 5, but the newest request is
    // the folder it listed.
    EXPECT_EQ(requests.EndLoad(), kNoTreeItem);
}

}  // namespace
}  // namespace pst
