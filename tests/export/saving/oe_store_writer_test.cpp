/*
 * Tests OeStoreWriter and COeFolderLister against FakeOeStore, with no real store on disk. They
 * cover the backslash path helpers, folder chains found or created below a picked parent, messages
 * written in 512-byte pieces and then committed unread, and the counts and failure records the
 * writer keeps in its report. Each writer test keeps the same order of calls: CreateOeStore, then
 * CreateOeFolderPath to make a folder current, then OePutMessage, then Close. A wrapping store
 * answers folder releases late, so failures met after the save has moved on can be checked. The
 * lister tests fill a recording tree sink from the fake's folder records.
 */
#include "export/saving/oe_store_writer.h"

#include <gtest/gtest.h>

#include <map>

#include "export/saving/oe_folder_lister.h"
#include "fakes/fake_oe_store.h"

namespace pst {
namespace {

// Each level ends at a backslash, so text after the last backslash is not counted as a level. A
// path with a leading backslash counts zero levels, while "NoSlash" also counts zero but still
// gives itself as level 0. Asking for the level one past the last gives an empty string.
TEST(OePathHelpers, LevelsAndPrefixes) {
    struct Case {
        std::string path;
        int count;
        std::vector<std::string> levels;    // GetPathLevel 0..count (one past the end too)
        std::vector<std::string> prefixes;  // GetPathPrefix 0..count-1
    };
    const std::vector<Case> cases = {
        {"Inbox\\Sub\\", 2, {"Inbox", "Sub", ""}, {"Inbox", "Inbox\\Sub"}},
        {"Inbox\\", 1, {"Inbox", ""}, {"Inbox"}},
        {"\\Inbox\\", 0, {}, {}},
        {"", 0, {""}, {}},
        {"Top\\Mid\\Leaf\\", 3, {"Top", "Mid", "Leaf", ""}, {"Top", "Top\\Mid", "Top\\Mid\\Leaf"}},
        {"Caf\xC3\xA9\\\xE6\x97\xA5\\", 2, {"Caf\xC3\xA9", "\xE6\x97\xA5", ""}, {"Caf\xC3\xA9", "Caf\xC3\xA9\\\xE6\x97\xA5"}},
        {"NoSlash", 0, {"NoSlash"}, {}},
    };
    // Multi-byte UTF-8 names are split only at backslash bytes, so "Café" and the CJK level come
    // back whole.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CountPathLevels(c.path), c.count);
        for (std::size_t i = 0; i < c.levels.size(); ++i)
            EXPECT_EQ(GetPathLevel(c.path, static_cast<int>(i)), c.levels[i]) << "level " << i;
        for (std::size_t i = 0; i < c.prefixes.size(); ++i)
            EXPECT_EQ(GetPathPrefix(c.path, static_cast<int>(i)), c.prefixes[i]) << "prefix " << i;
    }
}

// One scripted run of CreateOeFolderPath below folder 50: the folders already in the fake, the
// path, the names the fake refuses to create, and the result expected.
struct FolderPathCase {
    const char* name;
    std::vector<FakeOeStore::Folder> existing;  // below the picked folder 50
    std::string path;
    // Names the fake refuses to create; a level with such a name fails the whole call.
    std::set<std::string> refused;
    bool ok;
    std::vector<std::pair<std::string, OeFolderId>> created;  // name, parent
    std::optional<OeFolderId> opened;                         // the current folder's id
};

TEST(OeTarget, CreateOeFolderPathFindsOrCreatesEachLevel) {
    constexpr OeFolderId kPicked = 50;
    // Names are matched case-sensitively and only among children of the folder being walked, so
    // "inbox" under 50 and "Inbox" under 0 are both ignored and a new Inbox is made. A path of
    // only a backslash has no levels and opens the picked folder itself.
    const std::vector<FolderPathCase> cases = {
        {"existing Inbox gets only Sub", {{60, kPicked, "Inbox"}}, "Inbox\\Sub\\", {}, true, {{"Sub", 60}}, 100},
        {"whole chain is new", {}, "Inbox\\Sub\\", {}, true, {{"Inbox", kPicked}, {"Sub", 100}}, 101},
        {"everything exists", {{60, kPicked, "Inbox"}, {61, 60, "Sub"}}, "Inbox\\Sub\\", {}, true, {}, 61},
        {"inbox does not match Inbox", {{60, kPicked, "inbox"}}, "Inbox\\", {}, true, {{"Inbox", kPicked}}, 100},
        {"same name elsewhere is not reused", {{60, 0, "Inbox"}}, "Inbox\\", {}, true, {{"Inbox", kPicked}}, 100},
        {"no level opens the picked folder", {}, "\\", {}, true, {}, kPicked},
        {"a refused level stops the chain", {{60, kPicked, "Inbox"}}, "Inbox\\Bad\\Leaf\\", {"Bad"}, false, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOeStore store;
        store.AddFolder(kPicked, 0, "Picked");
        for (const auto& f : c.existing) store.AddFolder(f.id, f.parent, f.name);
        store.refuse_folder_names = c.refused;
        // The folder count before the call, so that created below lists only what the writer
        // added, in creation order.
        const std::size_t before = store.folders.size();
        OeStoreWriter target(store);
        ASSERT_TRUE(target.CreateOeStore());
        // Folder ids of the fake start after the highest existing one.
        EXPECT_EQ(target.CreateOeFolderPath(c.path, kPicked), c.ok);
        std::vector<std::pair<std::string, OeFolderId>> created;
        for (std::size_t i = before; i < store.folders.size(); ++i)
            created.emplace_back(store.folders[i].name, store.folders[i].parent);
        EXPECT_EQ(created, c.created);
        // After a refused level no folder is current, and nothing is opened.
        EXPECT_EQ(target.HasCurrentFolder(), c.opened.has_value());
        if (c.opened) {
            ASSERT_FALSE(store.opened.empty());
            EXPECT_EQ(store.opened.back(), *c.opened);
        }
    }
}

// After a folder path fails, puts must not land in the folder that was current before it.
TEST(OeTarget, MessagesOfAFolderThatCannotBeCreatedFailAndNeverReachTheParent) {
    FakeOeStore store;
    store.AddFolder(60, 0, "Inbox");
    store.refuse_folder_names = {"Sub"};
    MemoryByteSource message({'a', 'b'});
    OeStoreWriter target(store);
    ASSERT_TRUE(target.CreateOeStore());
    // Parent 0 is given here, and Inbox (60) already exists below it, so nothing is created.
    ASSERT_TRUE(target.CreateOeFolderPath("Inbox\\", 0));
    EXPECT_TRUE(target.OePutMessage(message));
    // The next folder cannot be made: the previous folder is no longer current.
    EXPECT_FALSE(target.CreateOeFolderPath("Inbox\\Sub\\", 0));
    // Both puts fail and each is counted, but the folder failure is counted once.
    EXPECT_FALSE(target.OePutMessage(message));
    EXPECT_FALSE(target.OePutMessage(message));
    // Only the message put before the failed path is in Inbox (60), and the store holds no other.
    EXPECT_EQ(store.MessagesIn(60).size(), 1u);
    EXPECT_EQ(store.messages.size(), 1u);
    const auto& report = target.Report();
    EXPECT_EQ(report.messages_saved, 1);
    EXPECT_EQ(report.messages_failed, 2);
    EXPECT_EQ(report.folders_failed, 1);
    ASSERT_FALSE(report.failures.empty());
    // The failure record names the whole path as it was given, and its reason names the level that
    // was refused.
    EXPECT_EQ(report.failures.back().folder, "Inbox\\Sub\\");
    EXPECT_NE(report.failures.back().reason.find("\"Sub\" could not be created"), std::string::npos);
}

TEST(OeTarget, MessagesAreWrittenInPiecesOf512AndMarkedUnread) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> pieces;
    };
    // Sizes around 512 show how the pieces are cut: 1030 gives 512, 512 and 6; 513 gives 512 and
    // 1; 0 gives no write at all.
    const std::vector<Case> cases = {
        {0, {}}, {6, {6}}, {512, {512}}, {1024, {512, 512}}, {1030, {512, 512, 6}}, {513, {512, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        FakeOeStore store;
        OeStoreWriter target(store);
        ASSERT_TRUE(target.CreateOeStore());
        ASSERT_TRUE(target.CreateOeFolderPath("Inbox\\", 0));
        std::vector<std::uint8_t> bytes(c.size);
        // Bytes follow a pattern instead of being one value, so a dropped or reordered piece
        // changes the stored bytes.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
        MemoryByteSource message(bytes);
        EXPECT_TRUE(target.OePutMessage(message));
        EXPECT_EQ(store.write_sizes, c.pieces);
        ASSERT_EQ(store.messages.size(), 1u);  // an empty message is still committed
        EXPECT_EQ(store.messages[0].bytes, std::string(bytes.begin(), bytes.end()));
        // read false means the message was marked unread after the commit.
        EXPECT_FALSE(store.messages[0].read);
        EXPECT_EQ(target.Report().messages_saved, 1);
        // A message in memory goes in the same pieces.
        store.write_sizes.clear();
        EXPECT_TRUE(target.OePutMessage(std::span<const std::uint8_t>(bytes)));
        EXPECT_EQ(store.write_sizes, c.pieces);
        ASSERT_EQ(store.messages.size(), 2u);
        EXPECT_EQ(store.messages[1].bytes, store.messages[0].bytes);
        EXPECT_EQ(target.Report().messages_saved, 2);
    }
}

TEST(OeTarget, AFailedMessageIsCountedAndNothingOfItIsCommitted) {
    struct Case {
        const char* name;
        std::optional<int> fail_write;
        bool fail_commit;
        bool fail_mark;
        bool saved;
        const char* what;
    };
    // fail_write 2 fails the second write call; with 1500 bytes (512, 512, 476) that is the middle
    // of the message. Only a failed unread mark keeps the message as saved, yet it still leaves a
    // failure record.
    const std::vector<Case> cases = {
        {"second piece fails", 2, false, false, false, "save message"},
        {"commit fails", std::nullopt, true, false, false, "save message"},
        {"read mark fails: the message stays, the failure is reported", std::nullopt, false, true, true, "mark unread"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOeStore store;
        store.fail_write_number = c.fail_write;
        store.fail_commit = c.fail_commit;
        store.fail_mark = c.fail_mark;
        OeStoreWriter target(store);
        ASSERT_TRUE(target.CreateOeStore());
        ASSERT_TRUE(target.CreateOeFolderPath("Inbox\\", 0));
        MemoryByteSource message(std::vector<std::uint8_t>(1500, 'x'));
        EXPECT_EQ(target.OePutMessage(message), c.saved);
        EXPECT_EQ(store.messages.size(), c.saved ? 1u : 0u);
        EXPECT_EQ(target.Report().messages_saved, c.saved ? 1 : 0);
        EXPECT_EQ(target.Report().messages_failed, c.saved ? 0 : 1);
        // Each case leaves exactly one failure record, whether or not the message was saved.
        ASSERT_EQ(target.Report().failures.size(), 1u);
        EXPECT_EQ(target.Report().failures[0].what, c.what);
    }
}

// When the store cannot be initialized, the writer refuses later folder paths and puts, and still
// counts each failed put.
TEST(OeTarget, StoreThatCannotBeOpenedIsReported) {
    FakeOeStore store;
    store.fail_initialize = true;
    OeStoreWriter target(store);
    EXPECT_FALSE(target.CreateOeStore());
    EXPECT_FALSE(target.Report().store_open);
    // The report message carries the fake's own error text.
    EXPECT_NE(target.Report().message.find("scripted store failure"), std::string::npos);
    EXPECT_FALSE(target.CreateOeFolderPath("Inbox\\", 0));
    MemoryByteSource message({'x'});
    EXPECT_FALSE(target.OePutMessage(message));
    EXPECT_EQ(target.Report().messages_failed, 1);
}

// A file that cannot be read fails before any stream is created in the store.
TEST(OeTarget, AMissingMessageFileIsCountedAsFailed) {
    FakeOeStore store;
    OeStoreWriter target(store);
    ASSERT_TRUE(target.CreateOeStore());
    ASSERT_TRUE(target.CreateOeFolderPath("Inbox\\", 0));
    EXPECT_FALSE(target.OePutMessage(std::filesystem::path("/nonexistent/dir/1.eml")));
    EXPECT_EQ(target.Report().messages_failed, 1);
    EXPECT_EQ(store.streams_created, 0);
}

// Messages saved before Close are recounted as failed when the final flush fails: here 2 saved
// become 0 saved and 2 failed.
TEST(OeTarget, MessagesAnIndexCouldNotTakeAreCountedAsFailed) {
    FakeOeStore store;
    OeStoreWriter target(store);
    ASSERT_TRUE(target.CreateOeStore());
    ASSERT_TRUE(target.CreateOeFolderPath("Inbox\\", 0));
    MemoryByteSource message({'x'});
    EXPECT_TRUE(target.OePutMessage(message));
    EXPECT_TRUE(target.OePutMessage(message));
    store.fail_flush = true;
    EXPECT_FALSE(target.Close());
    EXPECT_EQ(target.Report().messages_saved, 0);
    EXPECT_EQ(target.Report().messages_failed, 2);
}

// A store that writes what folders hold in the background: every release
// answers later, from TakeFolderReleases, and the release of the folder
// named failing fails.
class BackgroundClosingStore final : public OeStore {
public:
    // Forwards every call to the fake except the folder releases, which it answers itself and
    // late.
    explicit BackgroundClosingStore(FakeOeStore& inner) : inner_(inner) {}
    bool Initialize() override { return inner_.Initialize(); }
    std::optional<std::vector<OeFolderProps>> SubFolders(OeFolderId parent) override { return inner_.SubFolders(parent); }
    std::optional<OeFolderId> CreateFolder(OeFolderId parent, std::string_view name) override {
        return inner_.CreateFolder(parent, name);
    }
    std::optional<OeFolderProps> FolderProps(OeFolderId id) override { return inner_.FolderProps(id); }
    std::unique_ptr<OeStoreFolder> OpenFolder(OeFolderId id) override { return inner_.OpenFolder(id); }
    bool Flush() override { return inner_.Flush(); }
    const std::string& LastError() const override { return inner_.LastError(); }

    // Decides success by the folder's name, queues the answer under the writer's ticket, and
    // returns nullopt so the writer must collect the answer later.
    std::optional<OeFolderRelease> ReleaseFolder(std::unique_ptr<OeStoreFolder> folder, std::uint64_t ticket) override {
        const bool ok = inner_.FolderProps(folder->Id())->name != failing;
        waiting_.push_back({ticket, ok, ok ? std::string() : "the disk is full"});
        return std::nullopt;
    }
    // Without wait, the newest release is held back as still being written. With fewer than two
    // waiting nothing is given; with three waiting, the two oldest are given. With wait,
    // everything is given.
    std::vector<OeFolderRelease> TakeFolderReleases(bool wait) override {
        if (!wait && waiting_.size() < 2) return {};  // the newest is still being written
        std::vector<OeFolderRelease> done;
        done.swap(waiting_);
        // Puts the newest back so it stays waiting until a later call.
        if (!wait) waiting_.push_back(done.back()), done.pop_back();
        return done;
    }
    std::string failing;

private:
    FakeOeStore& inner_;
    std::vector<OeFolderRelease> waiting_;
};

// A folder whose release fails after the save has moved on loses its own
// messages, under the name the caller gave it, whenever the failure is met.
TEST(OeTarget, AFolderReleaseThatFailsLaterLosesThatFoldersMessages) {
    // Each folder fails in turn. A failure of A or B is answered only after a later folder has
    // been released, and C's only when Close waits.
    for (const std::string failing : {"A", "B", "C"}) {
        SCOPED_TRACE("failing: " + failing);
        FakeOeStore inner;
        BackgroundClosingStore store(inner);
        store.failing = failing;
        OeStoreWriter target(store);
        ASSERT_TRUE(target.CreateOeStore());
        // A std::map, so the folders are made in name order A, B, C with 2 + 3 + 1 = 6 messages.
        const std::map<std::string, int> messages = {{"A", 2}, {"B", 3}, {"C", 1}};
        for (const auto& [name, count] : messages) {
            // The third argument is a label that the report carries back with the failure.
            ASSERT_TRUE(target.CreateOeFolderPath(std::vector<std::string>{name}, 0, "label " + name));
            for (int i = 0; i < count; ++i) {
                MemoryByteSource message({'x'});
                ASSERT_TRUE(target.OePutMessage(message));
            }
        }
        // Close answers for what it met itself: the last folder at least.
        const bool closed = target.Close();
        // Only C's failure is certain to be met inside Close; for A or B the outcome of Close is
        // not checked.
        if (failing == "C") {
            EXPECT_FALSE(closed);
        }
        const OeSaveReport& report = target.Report();
        // Every message of the failing folder moves from saved to failed, and the other folders'
        // messages stay saved.
        EXPECT_EQ(report.messages_saved, 6 - messages.at(failing));
        EXPECT_EQ(report.messages_failed, messages.at(failing));
        ASSERT_EQ(report.failures.size(), 1u);
        EXPECT_EQ(report.failures[0].what, "write index");
        // The folder is reported as a path with a trailing backslash, built from the level name.
        EXPECT_EQ(report.failures[0].folder, failing + "\\");
        EXPECT_EQ(report.failures[0].label, "label " + failing);
        EXPECT_EQ(report.failures[0].messages_lost, messages.at(failing));
        EXPECT_EQ(report.failures[0].reason, "the disk is full");
    }
}

// Records each added folder as its slash-joined path, its folder id and its image. Items are
// numbered from 1, and a path is built from the parent's recorded path.
class RecordingOeTree final : public OeFolderTreeSink {
public:
    TreeItem AddFolder(TreeItem parent, std::string_view name, int image, OeFolderId folder) override {
        const TreeItem item = next_++;
        // at() throws for a parent never added, so a child reported before its parent fails the
        // test.
        std::string path = parent == kTreeRoot ? std::string(name) : paths_.at(parent) + "/" + std::string(name);
        paths_[item] = path;
        rows.push_back(path + "=" + std::to_string(folder) + " image " + std::to_string(image));
        return item;
    }
    std::vector<std::string> rows;

private:
    TreeItem next_ = 1;
    std::map<TreeItem, std::string> paths_;
};

// Folder 5 is its own parent and never reachable, and a second record for 4 under 6 makes a cycle.
// The expected rows list each reachable folder once, so the lister neither loops nor repeats.
TEST(OeFolderLister, FillsTheWholeTreeWithEachFoldersId) {
    FakeOeStore store;
    store.AddFolder(1, 0, "Local");
    store.AddFolder(2, 1, "Inbox");
    store.AddFolder(3, 2, "Deep");
    store.AddFolder(4, 0, "Other");
    store.AddFolder(5, 5, "Loop");  // its own parent: never reached from the root
    store.AddFolder(6, 4, "Back");
    store.AddFolder(4, 6, "Other");  // a second record making a cycle 4 -> 6 -> 4
    RecordingOeTree tree;
    COeFolderLister lister(store);
    ASSERT_TRUE(lister.Initialize(tree));
    lister.FillFolderTree(kOeRootFolder, kTreeRoot);
    // Sorted because the order in which the lister adds siblings is not what is checked.
    std::sort(tree.rows.begin(), tree.rows.end());
    EXPECT_EQ(tree.rows, (std::vector<std::string>{"Local/Inbox/Deep=3 image 3", "Local/Inbox=2 image 3",
                                                   "Local=1 image 3", "Other/Back=6 image 3", "Other=4 image 3"}));
    EXPECT_TRUE(lister.ErrorText().empty());
}

// When the store cannot be initialized, filling the tree adds nothing. ErrorText gives a fixed
// text, and ErrorReason gives the store's own message.
TEST(OeFolderLister, AStoreThatCannotBeOpenedLeavesTheTreeEmptyWithTheErrorText) {
    FakeOeStore store;
    store.fail_initialize = true;
    RecordingOeTree tree;
    COeFolderLister lister(store);
    EXPECT_FALSE(lister.Initialize(tree));
    lister.FillFolderTree(kOeRootFolder, kTreeRoot);
    EXPECT_TRUE(tree.rows.empty());
    EXPECT_EQ(lister.ErrorText(), "Fail to create oe instance");
    EXPECT_EQ(lister.ErrorReason(), "scripted store failure");
}

}  // namespace
}  // namespace pst
