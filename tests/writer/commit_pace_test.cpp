/*
 * Pins where CommitIsDue turns true, using a table of paces. Going by the case names, each pace
 * holds the new messages, the folder's rows, the time since the last commit and that commit's
 * duration. Paired cases mark the edges: 256 against 255 new messages, a quarter of the rows
 * against one less, 2 s against 1999 ms, and ten times the last commit against 1 ms less. With no
 * new messages, a commit is never due.
 */
#include "writer/commit_pace.h"

#include <gtest/gtest.h>

namespace pst::testing {
namespace {

using namespace std::chrono_literals;
using writer::CommitIsDue;
using writer::CommitPace;

// One table row: the label printed on a mismatch, the pace, and the answer expected from
// CommitIsDue.
struct PaceCase {
    const char* what;
    CommitPace pace;
    bool due;
};

TEST(CommitPace, ACommitIsDueWhenItIsCheapOrWhenItsTimeIsASmallShare) {
    const PaceCase cases[] = {
        {"nothing new", {0, 0, 1h, 0ms}, false},
        {"nothing new, however long ago", {0, 1000000, 1h, 10s}, false},
        {"a few new messages, soon", {10, 40, 100ms, 1ms}, false},
        {"256 new messages in a small folder", {256, 1024, 10ms, 1ms}, true},
        {"255 new messages in a small folder", {255, 1020, 10ms, 1ms}, false},
        {"a few new messages after 2 s", {3, 12, 2s, 1ms}, true},
        {"a few new messages just before 2 s", {3, 12, 1999ms, 1ms}, false},
        // A large folder: the new messages are far less than a quarter of
        // its rows.
        {"many new messages in a large folder, soon", {5000, 1000000, 1s, 50ms}, false},
        {"a large folder after 2 s, its last commit quick", {5000, 1000000, 2s, 50ms}, true},
        {"a large folder after 2 s, its last commit slow", {5000, 1000000, 2s, 500ms}, false},
        {"a large folder after ten times its last commit", {5000, 1000000, 5s, 500ms}, true},
        {"a large folder just before ten times its last commit", {5000, 1000000, 4999ms, 500ms}, false},
        // A quarter of the rows in new messages: cheap enough at any time.
        {"a quarter of a large folder's rows, soon", {250000, 1000000, 1s, 800ms}, true},
        {"just under a quarter, soon", {249999, 1000000, 1s, 800ms}, false},
    };
    for (const PaceCase& c : cases) EXPECT_EQ(CommitIsDue(c.pace), c.due) << c.what;
}

}  // namespace
}  // namespace pst::testing
