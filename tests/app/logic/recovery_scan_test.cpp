/*
 * Runs RunRecoveryScan end to end on fixture mail files through recording fakes: folder tree,
 * progress, a scripted prompter, busy state, window calls and the session list. Harness ties these
 * together and builds a ScanContext whose abort poll counts its calls and returns the busy state's
 * abort flag. The tests check the order of window calls and what stays in the tree and session
 * list on success and failure. They also check the message a failure shows, or returns when quiet,
 * and that a stop ends the scan early. A last group saves a good snapshot and checks that
 * ReadSnapshotChoice refuses damaged copies.
 */
#include "app/logic/recovery_scan.h"

#include <gtest/gtest.h>

#include "platform/little_endian.h"
#include "engine/session/snapshot_file.h"
#include "platform/utf16.h"
#include "fakes/recording_fakes.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"

namespace pst {
namespace {

using testing::RecordingFolderTree;

// Records each window hook as a word, so tests can compare the exact call order.
class RecordingWindows : public ScanWindows {
public:
    void BeginScan() override { calls.push_back("begin"); }
    void HoldProcessingDialog(bool hold) override { calls.push_back(hold ? "hold" : "release"); }
    void CompleteScan() override { calls.push_back("complete"); }
    std::vector<std::string> calls;
};

struct Harness {
    RecordingFolderTree tree;
    testing::RecordingProgress progress;
    testing::ScriptedPrompter prompter;
    BusyState busy;
    RecordingWindows windows;
    SessionList sessions;
    // Incremented by every abort poll, so a test can see whether the engine polled and how often.
    int polls = 0;
    ScanContext Context() {
        return ScanContext{tree, progress, [this] { ++polls; return busy.IsAbortRequested(); }, prompter, busy,
                           windows, sessions};
    }
    // Passes failure through to the scan; a quiet failed scan fills it with the opening's outcome.
    TreeItem Run(ScanRequest request, SourceOutcome* failure = nullptr) {
        ScanContext context = Context();
        return RunRecoveryScan(context, request, failure);
    }
    // Requires every descendant of item to be checked, searching recursively; item itself is not
    // tested.
    bool AllFoldersChecked(TreeItem item) const {
        for (TreeItem c = tree.GetFirstChild(item); c != kNoTreeItem; c = tree.GetNextSibling(c)) {
            if (!tree.GetCheck(c) || !AllFoldersChecked(c)) return false;
        }
        return true;
    }
};

TEST(RunRecoveryScan, AQuickScanShowsTheFoldersCheckedBelowANewRoot) {
    Harness h;
    h.busy.RequestAbort();  // left over from an earlier job: the scan clears it
    const auto source = testing::FixturePath("ansi-small.pst");
    const TreeItem root = h.Run({.source = source});
    ASSERT_NE(root, kNoTreeItem);
    EXPECT_EQ(h.tree.GetText(root), source.string());
    // The new root shows the source path as its text and uses image 9.
    EXPECT_EQ(h.tree.GetImage(root), 9);
    EXPECT_TRUE(h.tree.GetCheck(root));
    EXPECT_NE(h.tree.GetFirstChild(root), kNoTreeItem);
    EXPECT_TRUE(h.AllFoldersChecked(root));
    ASSERT_EQ(h.sessions.size(), 1u);
    EXPECT_EQ(h.sessions[0]->RootItem(), root);
    // The processing dialog is held during the scan and released before completion.
    EXPECT_EQ(h.windows.calls, (std::vector<std::string>{"begin", "hold", "release", "complete"}));
    EXPECT_GT(h.polls, 0) << "the engine never polled the window";
    EXPECT_TRUE(h.prompter.questions.empty());
    // A folder below the root resolves to the session that owns that root.
    EXPECT_EQ(FindSessionOfItem(h.sessions, h.tree, h.tree.GetFirstChild(root)), h.sessions[0].get());
}

TEST(RunRecoveryScan, TheSamePathTwiceMakesTwoRootsAndTwoSessions) {
    Harness h;
    const auto source = testing::FixturePath("ansi-small.pst");
    const TreeItem first = h.Run({.source = source});
    // Scanning a path that was already scanned does not reuse the first root or session.
    const TreeItem second = h.Run({.source = source});
    EXPECT_NE(first, second);
    EXPECT_EQ(h.sessions.size(), 2u);
    EXPECT_EQ(FindSessionOfItem(h.sessions, h.tree, second), h.sessions[1].get());
}

TEST(RunRecoveryScan, ASourceThatCannotBeOpenedIsReportedAndRemovedInEveryMode) {
    // Each of modes 0 to 2, both with and without messages.
    for (int mode : {0, 1, 2}) {
        for (bool quiet : {false, true}) {
            Harness h;
            const TreeItem root = h.Run({.source = "/nonexistent/mail.pst", .mode = mode, .quiet = quiet});
            EXPECT_EQ(root, kNoTreeItem) << mode;
            EXPECT_TRUE(h.sessions.empty()) << mode;
            EXPECT_EQ(h.tree.GetFirstChild(kTreeRoot), kNoTreeItem) << "root item left in mode " << mode;
            if (quiet) {
                EXPECT_TRUE(h.prompter.questions.empty()) << mode;
            } else {
                ASSERT_EQ(h.prompter.questions.size(), 1u) << mode;
                // Only the start of the message is compared, so the text that follows it may vary.
                EXPECT_EQ(h.prompter.questions[0].rfind("Unable to open sorce file\n\nThe file /nonexistent/mail.pst cannot "
                                                        "be read: No such file or directory",
                                                        0),
                          0u)
                    << h.prompter.questions[0];
            }
            // Completion runs even when the source cannot be opened.
            EXPECT_EQ(h.windows.calls.back(), "complete") << "the panes stay disabled in mode " << mode;
        }
    }
}

// A quiet scan (a listed file saved without being shown) tells its caller
// why it failed: the opening's reason, or an opened source with no reason
// when the scan itself failed.
TEST(RunRecoveryScan, AFailedScanGivesTheOpeningsOutcome) {
    testing::ScratchFolder scratch;
    struct Case {
        const char* name;
        std::filesystem::path source;
        bool from_snapshot;
        bool opened;
        std::string reason_start;
    };
    // An empty source file, and a snapshot of 64 identical bytes.
    const std::filesystem::path empty = scratch.Write("empty.pst", std::vector<std::uint8_t>{});
    const std::filesystem::path damaged = scratch.Write("damaged.zvlsnp", std::vector<std::uint8_t>(64, 0x5a));
    const Case cases[] = {
        {"missing", "/nonexistent/mail.pst", false, false,
         "Unable to open sorce file\n\nThe file /nonexistent/mail.pst cannot be read: No such file or directory"},
        {"empty", empty, false, false, "The file " + empty.string() + " is empty"},
        {"damaged snapshot", testing::FixturePath("ansi-small.pst"), true, true, ""},
    };
    for (const Case& c : cases) {
        Harness h;
        // Starts with values that the scan must overwrite.
        SourceOutcome failure{true, "untouched"};
        const TreeItem root =
            h.Run({.source = c.source, .from_snapshot = c.from_snapshot, .snapshot = damaged, .quiet = true}, &failure);
        EXPECT_EQ(root, kNoTreeItem) << c.name;
        EXPECT_EQ(failure.ok, c.opened) << c.name;
        EXPECT_EQ(failure.reason.rfind(c.reason_start, 0), 0u) << c.name << ": " << failure.reason;
        // If the source opened but the scan failed, the outcome is ok with an empty reason.
        if (c.opened) {
            EXPECT_EQ(failure.reason, "") << c.name;
        }
    }
}

TEST(RunRecoveryScan, ADamagedSnapshotIsReportedAndRemoved) {
    testing::ScratchFolder scratch;
    const auto snapshot = scratch.Write("broken.zvlsnp", std::vector<std::uint8_t>(100, 0x41));
    Harness h;
    const TreeItem root = h.Run({.source = testing::FixturePath("ansi-small.pst"), .from_snapshot = true,
                                 .snapshot = snapshot});
    EXPECT_EQ(root, kNoTreeItem);
    EXPECT_TRUE(h.sessions.empty());
    ASSERT_EQ(h.prompter.questions.size(), 1u);
    EXPECT_FALSE(h.prompter.questions[0].empty());
}

TEST(RunRecoveryScan, AWipedNodeTreeStillShowsTheRebuiltFolders) {
    testing::ScratchFolder scratch;
    // Bytes of the fixture with its node tree root wiped; the scan must still rebuild and check
    // the folders.
    const auto bytes = testing::BytesWithNodeTreeRootWiped(testing::FixturePath("unicode-dist-list.pst"));
    ASSERT_FALSE(bytes.empty());
    Harness h;
    const TreeItem root = h.Run({.source = scratch.Write("wiped.pst", bytes)});
    ASSERT_NE(root, kNoTreeItem);
    EXPECT_NE(h.tree.GetFirstChild(root), kNoTreeItem) << h.tree.Dump();
    EXPECT_TRUE(h.AllFoldersChecked(root));
}

TEST(RunRecoveryScan, AStopEndsTheScanAndTheCompletionStillRuns) {
    Harness h;
    ScanContext context = h.Context();
    context.abort_poll = [&] {
        ++h.polls;
        h.busy.RequestAbort();  // the user pressed Stop at the first poll
        return h.busy.IsAbortRequested();
    };
    const TreeItem root = RunRecoveryScan(context, {.source = testing::FixturePath("unicode-enron.pst")});
    // A stopped scan still gives a root and a session rather than a failure.
    EXPECT_NE(root, kNoTreeItem);
    EXPECT_EQ(h.sessions.size(), 1u);
    EXPECT_EQ(h.windows.calls.back(), "complete");
    // Fewer than 50 polls shows that later passes did not keep running after the stop.
    EXPECT_LT(h.polls, 50) << "passes went on after the stop";
}

}  // namespace
}  // namespace pst

namespace pst {
namespace {

// A snapshot of a quick scan of the small fixture, with its bytes.
std::vector<std::uint8_t> SmallSnapshot(const testing::ScratchFolder& scratch) {
    // Runs a fresh quick scan and saves its session's snapshot into the scratch folder.
    Harness h;
    const TreeItem root = h.Run({.source = testing::FixturePath("ansi-small.pst")});
    EXPECT_NE(root, kNoTreeItem);
    const auto path = scratch.Path() / "good.zvlsnp";
    EXPECT_TRUE(h.sessions.back()->SaveSnapshot(path));
    return testing::ReadAllBytes(path);
}

TEST(ReadSnapshotChoice, AHostileBodyIsRefusedWithTheHeadersMessage) {
    testing::ScratchFolder scratch;
    const std::vector<std::uint8_t> good = SmallSnapshot(scratch);
    ASSERT_GT(good.size(), kSnapshotMinimumSize + 8);
    ASSERT_TRUE(ReadSnapshotChoice(scratch.Path() / "good.zvlsnp").ok);

    std::vector<std::uint8_t> huge = good;
    // The step-1 node count right after the header: far more records than bytes.
    for (int i = 0; i < 8; ++i) huge[kSnapshotHeaderSize + i] = i == 7 ? 0x7F : 0xFF;
    // The good snapshot with its last three bytes cut off.
    std::vector<std::uint8_t> truncated(good.begin(), good.end() - 3);
    std::vector<std::uint8_t> no_magic = good;
    // The good snapshot with its first byte changed.
    no_magic[0] = 'X';
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"huge count", huge}, {"truncated body", truncated}, {"no magic", no_magic}};
    for (const auto& [name, bytes] : cases) {
        const SnapshotChoice choice = ReadSnapshotChoice(scratch.Write(std::string(name) + ".zvlsnp", bytes));
        EXPECT_FALSE(choice.ok) << name;
        // All three damaged copies give the same invalid-snapshot text.
        EXPECT_EQ(choice.error_text, kInvalidSnapshotFile) << name;
    }
    // A source path naming a folder exists but is no file to show.
    std::vector<std::uint8_t> folder_source = good;
    // Zeroes 520 bytes at the source path field, then writes the scratch folder's path there as
    // UTF-16LE, so the path names a folder that exists.
    std::fill_n(folder_source.begin() + kSnapshotSourcePathOffset, 520, 0);
    const std::vector<std::uint8_t> units = Utf8ToUtf16Le(scratch.Path().string());
    std::copy(units.begin(), units.end(), folder_source.begin() + kSnapshotSourcePathOffset);
    const SnapshotChoice folder = ReadSnapshotChoice(scratch.Write("folder-source.zvlsnp", folder_source));
    EXPECT_FALSE(folder.ok);
    // A path that names a folder gets the file-open message, not the invalid-snapshot text.
    EXPECT_EQ(folder.error_text, "Unable to open sorce file");
}

}  // namespace
}  // namespace pst
