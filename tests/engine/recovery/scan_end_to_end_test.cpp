// The whole quick-mode scan on the sample files, intact and damaged: the
// folders an independent reader lists come back, also when the trees or the
// header are broken; snapshots reload the same tree; stops end the scan.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "platform/little_endian.h"
#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "engine/session/snapshot_file.h"
#include "fakes/recording_fakes.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"
#include "support/wired_session.h"

namespace pst {
namespace {

using testing::RecordingFolderTree;

// Opens the file in a wired session whose root item reads "source", without scanning it; each test
// then runs the passes itself through RunScanPasses or RunScan.
struct Scan : testing::WiredSession {
    explicit Scan(const std::filesystem::path& file) : WiredSession(file, {.root_text = "source", .scan = false}) {}
    // Every folder shown, as its path of names joined by "/".
    std::set<std::string> Paths() const {
        // Walks the shown tree depth first with its own stack, each entry carrying the path built
        // so far. Top-level folders get no leading slash, so a child reads "Top/child". Walk order
        // does not matter because the paths go into a set, where equal paths collapse.
        std::set<std::string> paths;
        std::vector<std::pair<TreeItem, std::string>> stack;
        for (TreeItem i = tree.GetFirstChild(session.SourceRootItem()); i != kNoTreeItem; i = tree.GetNextSibling(i)) {
            stack.emplace_back(i, tree.GetText(i));
        }
        while (!stack.empty()) {
            auto [item, path] = stack.back();
            stack.pop_back();
            paths.insert(path);
            for (TreeItem c = tree.GetFirstChild(item); c != kNoTreeItem; c = tree.GetNextSibling(c)) {
                stack.emplace_back(c, path + "/" + tree.GetText(c));
            }
        }
        return paths;
    }
    // Every folder name shown.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        // Reads the session's folder entries rather than the tree. Entries without a tree item are
        // skipped, so a folder that was found but never shown does not count. Equal names from
        // different levels collapse into one.
        for (const FolderEntry& e : session.folders.Entries()) {
            if (e.tree_item != kNoTreeItem) names.insert(e.display_name);
        }
        return names;
    }
};

// The folders that hold the items an independent reader lists, as paths in
// that reader's naming (its top level is the file's root folder, which has
// no name of its own here).
std::set<std::string> ExpectedFolders(const std::string& fixture) {
    // The expected file is the fixture name with its last extension swapped for ".tsv", so
    // "ansi-small.pst" reads "ansi-small.tsv". Without a dot, rfind gives npos and the whole name
    // is kept. Each non-empty line not starting with '#' gives its first tab-separated field. A
    // file that cannot be read gives an empty set.
    std::ifstream in(testing::ExpectedPath(fixture.substr(0, fixture.rfind('.')) + ".tsv"));
    std::set<std::string> paths;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#') paths.insert(line.substr(0, line.find('\t')));
    }
    return paths;
}

// "a/b/c" gives "c". With no slash, rfind gives npos, npos + 1 wraps to 0, and the whole path is
// returned.
std::string LastLevel(const std::string& path) { return path.substr(path.rfind('/') + 1); }

class QuickScan : public ::testing::TestWithParam<std::string> {};

// A subset check: every path the reader lists must be shown, and extra folders found by the scan
// are allowed.
TEST_P(QuickScan, ShowsTheIndependentReadersFoldersAndHierarchy) {
    Scan scan(testing::FixturePath(GetParam()));
    ASSERT_TRUE(scan.opened);
    EXPECT_TRUE(RunScanPasses(scan.session, scan.tree, RecoveryMode::Quick));
    const auto paths = scan.Paths();
    for (const std::string& expected : ExpectedFolders(GetParam())) {
        EXPECT_TRUE(paths.count(expected)) << expected;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, QuickScan, ::testing::ValuesIn(testing::AllFixtureNames()),
                         [](const auto& info) { return testing::FixtureTestName(info); });

TEST(QuickScan, TheFileWithABrokenBlockTreeStillShowsItsFolders) {
    // Only names are checked here, not paths, so the folders count wherever they land in the
    // hierarchy.
    Scan scan(testing::FixturePath("unicode-bad-header-crc.pst"));
    ASSERT_TRUE(RunScanPasses(scan.session, scan.tree, RecoveryMode::Quick));
    const auto names = scan.Names();
    for (const char* name : {"Top of Personal Folders", "folder"}) {
        EXPECT_TRUE(names.count(name)) << name;
    }
}

// Damage made in a scratch copy of a sample file.
struct Damage {
    const char* name;
    void (*apply)(std::vector<std::uint8_t>& bytes, CPstRecovery& intact);
};

// Clamps to the buffer. An offset past the end changes nothing, and a 100-byte buffer with offset
// 90 and size 512 gets only its last 10 bytes zeroed.
void ZeroPage(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::size_t size) {
    if (offset < bytes.size()) std::fill_n(bytes.begin() + offset, std::min<std::uint64_t>(size, bytes.size() - offset), 0);
}

// Offsets come from the intact file opened separately, and each entry is applied to a fresh copy.
// The header entry zeroes two 32-bit fields at 188 and 196 in an ANSI file, or two 64-bit fields
// at 224 and 240 otherwise. The magic entry XORs the first 8 bytes with 0x5A.
const Damage kDamages[] = {
    {"node tree root wiped", [](auto& b, CPstRecovery& s) { ZeroPage(b, s.reader.nbt_root, PageReadSize(s.reader.is_4k)); }},
    {"block tree root wiped", [](auto& b, CPstRecovery& s) { ZeroPage(b, s.reader.bbt_root, PageReadSize(s.reader.is_4k)); }},
    {"header roots zeroed",
     [](auto& b, CPstRecovery& s) {
         if (s.IsAnsi()) { WriteLe32(&b[188], 0); WriteLe32(&b[196], 0); }
         else { WriteLe64(&b[224], 0); WriteLe64(&b[240], 0); }
     }},
    {"magic and checksum garbled", [](auto& b, CPstRecovery&) { for (int i = 0; i < 8; ++i) b[i] ^= 0x5A; }},
    {"version wrong", [](auto& b, CPstRecovery& s) { WriteLe16(&b[10], s.IsAnsi() ? 23 : 14); }},
};

class DamagedScan : public ::testing::TestWithParam<std::string> {};

TEST_P(DamagedScan, FoldersHoldingMessagesComeBack) {
    // The intact session is opened only to read the root offsets that the damage entries need.
    // Names are compared by their last level because damage may move folders within the hierarchy.
    const auto original = testing::ReadAllBytes(testing::FixturePath(GetParam()));
    CPstRecovery intact({});
    ASSERT_TRUE(intact.OpenSourceFile(testing::FixturePath(GetParam())));
    std::set<std::string> wanted;
    for (const std::string& path : ExpectedFolders(GetParam())) wanted.insert(LastLevel(path));
    testing::ScratchFolder scratch;
    for (const Damage& damage : kDamages) {
        auto bytes = original;
        damage.apply(bytes, intact);
        // Every damage rewrites the same scratch name. The result of RunScanPasses is not checked,
        // only that the wanted names are shown.
        Scan scan(scratch.Write("damaged.pst", bytes));
        ASSERT_TRUE(scan.opened);
        RunScanPasses(scan.session, scan.tree, RecoveryMode::Quick);
        const auto names = scan.Names();
        for (const std::string& name : wanted) EXPECT_TRUE(names.count(name)) << damage.name << ": " << name;
    }
    // Cut at 70 %: whatever survives is shown, and the scan ends.
    auto cut = original;
    // Integer arithmetic keeps 7/10 of the size, so 1000 bytes become 700.
    cut.resize(cut.size() * 7 / 10);
    Scan scan(scratch.Write("cut.pst", cut));
    RunScanPasses(scan.session, scan.tree, RecoveryMode::Quick);
    EXPECT_FALSE(scan.Names().empty());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedScan,
                         ::testing::Values("ansi-small.pst", "unicode-dist-list.pst", "unicode-enron.pst",
                                           "4k-outlookcom.ost"),
                         [](const auto& info) { return testing::FixtureTestName(info); });

TEST(Snapshot, ReloadsTheSameTreeWithoutTheNodeTree) {
    testing::ScratchFolder scratch;
    // The source is copied into scratch so that its node tree can be wiped after saving. The inner
    // block ends the first session before the file is rewritten.
    const auto source = scratch.Write("source.pst", testing::ReadAllBytes(testing::FixturePath("unicode-dist-list.pst")));
    std::set<std::string> before;
    const auto snapshot = scratch.Path() / "scan.zvlsnp";
    {
        Scan scan(source);
        RunScanPasses(scan.session, scan.tree, RecoveryMode::Quick);
        before = scan.Paths();
        ASSERT_TRUE(scan.session.SaveSnapshot(snapshot)) << scan.session.GetErrorText();
    }
    // Wipe the node tree: a reload must not need it.
    auto bytes = testing::ReadAllBytes(source);
    CPstRecovery probe({});
    probe.OpenSourceFile(source);
    // Zeroes a fixed 512 bytes at the node tree root, not the page size used by kDamages.
    ZeroPage(bytes, probe.reader.nbt_root, 512);
    testing::WriteAllBytes(source, bytes);

    const SnapshotHeaderCheck check = ReadSnapshotHeader(snapshot);
    ASSERT_TRUE(check.ok) << check.error_text;
    // The reload opens the path recorded in the snapshot header and takes its ANSI and 4K settings
    // from there before RunScan reads the snapshot. Its first step line is still the step-1 line.
    Scan reload(check.header.source_path);
    reload.session.SetAnsi(check.header.format_kind);
    reload.session.Set4K(check.header.is_4k);
    ASSERT_TRUE(reload.session.RunScan(&reload.tree, false, snapshot));
    EXPECT_EQ(reload.Paths(), before);
    EXPECT_EQ(reload.progress.step_lines.front(), "Step 1 of 6...");
}

TEST(Snapshot, ADamagedSnapshotIsAnErrorAndShowsNothing) {
    testing::ScratchFolder scratch;
    const auto snapshot = scratch.Path() / "scan.zvlsnp";
    {
        Scan scan(testing::FixturePath("ansi-small.pst"));
        RunScanPasses(scan.session, scan.tree, RecoveryMode::Quick);
        ASSERT_TRUE(scan.session.SaveSnapshot(snapshot));
    }
    auto bytes = testing::ReadAllBytes(snapshot);
    // Cutting 7 bytes from the end must make the reload fail with error text and leave the source
    // root without children.
    bytes.resize(bytes.size() - 7);
    testing::WriteAllBytes(snapshot, bytes);
    Scan reload(testing::FixturePath("ansi-small.pst"));
    EXPECT_FALSE(reload.session.RunScan(&reload.tree, false, snapshot));
    EXPECT_FALSE(reload.session.GetErrorText().empty());
    EXPECT_EQ(reload.tree.GetFirstChild(reload.session.SourceRootItem()), kNoTreeItem);
}

TEST(ScanDriver, SkipIsOfferedOnlyWithoutTheSearchAndWithFolders) {
    {
        Scan scan(testing::FixturePath("ansi-small.pst"));
        scan.session.RunScan(&scan.tree, false, {});
        // With the second argument false, Skip is offered and then withdrawn, giving {true,
        // false}. With true, only a withdrawal is recorded. The last message and step lines are
        // blank when the scan ends.
        EXPECT_EQ(scan.progress.skip_offers, (std::vector<bool>{true, false}));
        EXPECT_EQ(scan.progress.message_lines.front(),
                  "Searching for Lost/Deleted folder(s) and item(s). If you do not want to recover lost/deleted "
                  "data then you can skip this process.");
        EXPECT_EQ(scan.progress.message_lines.back(), "");
        EXPECT_EQ(scan.progress.step_lines.back(), "");
    }
    {
        Scan scan(testing::FixturePath("ansi-small.pst"));
        scan.session.RunScan(&scan.tree, true, {});
        EXPECT_EQ(scan.progress.skip_offers, (std::vector<bool>{false}));
        EXPECT_EQ(scan.progress.message_lines.front(), "Searching for Lost/Deleted folder(s) and item(s).");
    }
}

TEST(ScanDriver, AStopRequestEndsTheScanAtItsPolls) {
    // A stop raised before the scan: nothing is walked, nothing is shown.
    Scan stopped(testing::FixturePath("unicode-enron.pst"));
    // A poll that always asks to stop leaves step1_nodes empty. The only step lines are step 1 and
    // the final blank.
    testing::WireAbortPoll(stopped.session, [] { return true; });
    stopped.session.RunScan(&stopped.tree, true, {});
    EXPECT_TRUE(stopped.session.step1_nodes.empty());
    EXPECT_EQ(stopped.tree.GetFirstChild(stopped.session.SourceRootItem()), kNoTreeItem);
    EXPECT_EQ(stopped.progress.step_lines, (std::vector<std::string>{"Step 1 of 6...", ""}));

    // A stop during step 2 (the whole-file scan polls once per chunk): the
    // step-1 tree stays, steps 3 to 6 do not run.
    Scan again(testing::FixturePath("unicode-enron.pst"));
    int chunk_polls = 0;
    // The counter only grows once at least two step lines exist, so the stop comes on the fourth
    // such poll. That poll falls in step 2, since no step-3 line may appear.
    testing::WireAbortPoll(again.session, [&] {
        // Step 1 polls before any step line changes; allow it, then stop in step 2.
        return again.progress.step_lines.size() >= 2 && ++chunk_polls > 3;
    });
    again.session.RunScan(&again.tree, false, {});
    EXPECT_FALSE(again.Paths().empty()) << "the step-1 tree stays";
    EXPECT_EQ(std::count(again.progress.step_lines.begin(), again.progress.step_lines.end(), "Step 3 of 6..."), 0);
    EXPECT_EQ(again.progress.skip_offers.back(), false) << "Skip is withdrawn";
}

}  // namespace
}  // namespace pst
