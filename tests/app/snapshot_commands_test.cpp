// The snapshot commands in the running window: a scan saved through the
// "Save Snapshot" dialog and loaded again shows the same tree and lists the
// same items without a new scan (an intact and a damaged file); hostile
// snapshots are refused with nothing changed on disk or on screen.
#include <fstream>
#include <functional>
#include <memory>
#include <map>

#include <gtest/gtest.h>

#include "ui/browse_path_edit.h"
#include "ui/command_ids.h"
#include "app/folder_view.h"
#include "dialogs/logic/snapshot_target.h"
#include "dialogs/save_snapshot_dialog.h"
#include "engine/session/pst_recovery.h"
#include "engine/session/snapshot_file.h"
#include "export/listing/folder_listing.h"
#include "gui/gui_harness.h"
#include "platform/utf16.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"

namespace pst {
namespace {

using gui::Frame;

// The window's tree below a root and every folder's listing, as lines.
std::vector<std::string> TreeAndListing(CPstRecovery& session, TreeItem root) {
    // The view is read from the frame and not from the session, so the lines record what the
    // window shows; the session is used only to list each folder's items.
    CPelgravFolderView& view = *Frame().FolderView();
    std::vector<std::string> lines;
    // Depth-first walk with an explicit stack of (item, path). The root starts with an empty path,
    // so each folder's path is its names joined by "/", such as "/Top/Inbox".
    std::vector<std::pair<TreeItem, std::string>> stack{{root, ""}};
    while (!stack.empty()) {
        const auto [item, path] = stack.back();
        stack.pop_back();
        std::vector<std::pair<TreeItem, std::string>> children;
        for (TreeItem c = view.GetFirstChild(item); c != kNoTreeItem; c = view.GetNextSibling(c)) {
            children.emplace_back(c, path + "/" + view.GetText(c));
        }
        // Children are pushed in reverse so the first child is popped first, and the lines follow
        // the tree's shown order. A folder's items come right after its own line and before its
        // subfolders. For a root holding A (which holds C) and then B, the order is /A, /A/C, /B.
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
        // The root itself gets no line, but its children were already pushed above, so the walk
        // still goes below it.
        if (item == root) continue;
        lines.push_back("FOLDER " + path + (view.IsBold(item) ? " bold" : ""));
        // Each folder's rows go to a fresh recording list, so items of one folder never appear
        // under the next.
        testing::RecordingItemList list;
        ListingViews views;
        views.item_list = &list;
        ProcessFolderItems(session, item, views, 0, false, nullptr);
        for (const ItemRow& row : list.rows) {
            std::string line = "ITEM";
            // The four columns are always written in this order, and a missing cell becomes an
            // empty field, so lines from two sessions compare column by column.
            for (std::size_t column : {item_list_column::kFrom, item_list_column::kSubject,
                                       item_list_column::kDateTime, item_list_column::kLostDeleted}) {
                const ItemCell* cell = row.Cell(column);
                line += "\t" + (cell != nullptr ? cell->text : std::string());
            }
            lines.push_back(line);
        }
    }
    return lines;
}

// Answers the save dialogs of one OnSaveSnapshot, one per session in list
// order: the last session's (the scan the test made) gets folder/name (then
// after() runs), every other one Cancel.
void AnswerSaveDialogs(const std::filesystem::path& folder, const std::string& name, const std::string& screenshot,
                       std::function<void()> after = {}) {
    // The counter sits behind a shared pointer because the lambda captures by copy and is not
    // mutable; every call of the copied handler then counts into the same number.
    auto seen = std::make_shared<std::size_t>(0);
    const std::size_t sessions = Frame().Sessions().size();
    gui::WhenModalWindow(
        [=](wxDialog& window) {
            auto* dialog = dynamic_cast<CSaveSnapshotDlg*>(&window);
            if (dialog == nullptr) return false;
            // With three sessions, seen reaches 1 and 2 on the two cancelled dialogs and 3 on the
            // one that is filled in, which is the last session's.
            if (++*seen < sessions) {
                dialog->EndModal(wxID_CANCEL);
                return false;
            }
            dialog->FolderEdit()->SetValue(wxString::FromUTF8(folder.string()));
            dialog->NameEdit()->SetValue(wxString::FromUTF8(name));
            // The screenshot is taken with the folder and name already filled in, before Confirm
            // closes the dialog.
            if (!screenshot.empty()) gui::SaveScreenshot(screenshot);
            dialog->Confirm();
            // after() runs right after Confirm, which lets a test change the disk between the
            // dialog and the writing of the file.
            if (after) after();
            return true;
        },
        gui::kPatienceMs);
}

// Saves the last session's snapshot through the dialog as folder/name.
void SaveThroughDialog(const std::filesystem::path& folder, const std::string& name, const std::string& screenshot) {
    // The handler is registered before the command, because OnSaveSnapshot is what opens the
    // dialogs.
    AnswerSaveDialogs(folder, name, screenshot);
    Frame().OnSaveSnapshot();
}

// Writes a path into one of the header's 260-unit fields.
void PutPathField(std::vector<std::uint8_t>& bytes, std::uint64_t offset, const std::string& path) {
    // 260 UTF-16 units are 520 bytes. The whole field is zeroed first, so a shorter path ends in
    // zeros and leaves nothing of the old one. A 30-character path fills 60 bytes and the other
    // 460 stay zero.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), 520, 0);
    const std::vector<std::uint8_t> units = Utf8ToUtf16Le(path);
    // The caller keeps the path within 260 units; a longer one would run past the field.
    std::copy(units.begin(), units.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Maps each file and folder below the root, recursively, to its size (folders as 0), so any added,
// removed or resized entry changes the map.
std::map<std::string, std::uintmax_t> FolderContents(const std::filesystem::path& folder) {
    std::map<std::string, std::uintmax_t> contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        contents[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
    }
    return contents;
}

void ExpectSaveAndLoadKeepTheScan(const std::filesystem::path& source, const std::string& screenshot) {
    testing::ScratchFolder scratch;
    // Scanning adds a session for the file. Sessions from earlier tests may still be open, which
    // is why saving answers one dialog per session.
    Frame().ScanSingleFile(source, std::filesystem::temp_directory_path(), 0);
    ASSERT_FALSE(Frame().Sessions().empty());
    CPstRecovery& scanned = Frame().Sessions().back()->Session();
    const std::vector<std::string> before = TreeAndListing(scanned, scanned.SourceRootItem());
    // At least two lines, so the later equality compares a real tree and not a lone folder line.
    ASSERT_GT(before.size(), 1u);

    // Cleared so that only the prompts raised by this save are checked below.
    gui::Prompts().answers.clear();
    gui::Prompts().questions.clear();
    // One dialog per session: the others are cancelled.
    SaveThroughDialog(scratch.Path(), "scan", screenshot);
    // The streamed operand is only evaluated when the check fails, so front() is then read from a
    // non-empty list.
    EXPECT_TRUE(gui::Prompts().questions.empty()) << gui::Prompts().questions.front();
    const auto snapshot = scratch.Path() / "scan.zvlsnp";
    ASSERT_TRUE(std::filesystem::exists(snapshot));

    // The chooser supplies the file to load without a file dialog. It is reset right after, so
    // later loads are not handed this path.
    Frame().SetSnapshotChooser([&] { return snapshot; });
    Frame().OnLoadSnapshot();
    Frame().SetSnapshotChooser({});
    // The earlier sessions went with their tree items.
    ASSERT_EQ(Frame().Sessions().size(), 1u);
    CPstRecovery& loaded = Frame().Sessions().back()->Session();
    // opened_from_snapshot tells a loaded session from a fresh scan; an equal tree alone would not
    // show the difference.
    EXPECT_TRUE(loaded.opened_from_snapshot) << "scanned again instead of loading";
    EXPECT_FALSE(loaded.search_lost_deleted);
    // The loaded source is the one and only top-level item of the tree.
    EXPECT_EQ(Frame().FolderView()->GetFirstChild(kTreeRoot), loaded.SourceRootItem());
    EXPECT_EQ(Frame().FolderView()->GetNextSibling(loaded.SourceRootItem()), kNoTreeItem);
    // The same folders in the same order, with the same boldness and the same four columns for
    // every item, as before the save.
    EXPECT_EQ(TreeAndListing(loaded, loaded.SourceRootItem()), before);
}

TEST(SnapshotCommands, ASavedScanLoadsWithTheSameTreeAndListing) {
    ExpectSaveAndLoadKeepTheScan(testing::FixturePath("unicode-enron.pst"), "save-snapshot-dialog");
}

TEST(SnapshotCommands, ADamagedFilesScanLoadsTheSameToo) {
    testing::ScratchFolder scratch;
    // The fixture's bytes with its node tree root wiped, so the scan that gets saved and loaded is
    // of a damaged file.
    const auto bytes = testing::BytesWithNodeTreeRootWiped(testing::FixturePath("unicode-dist-list.pst"));
    ASSERT_FALSE(bytes.empty());
    // No screenshot here; the first test already saves the dialog's picture.
    ExpectSaveAndLoadKeepTheScan(scratch.Write("wiped-node-tree.pst", bytes), "");
}

TEST(SnapshotCommands, HostileSnapshotsAreRefusedAndTouchNothing) {
    testing::ScratchFolder scratch;
    const auto source = testing::FixturePath("ansi-small.pst");
    Frame().ScanSingleFile(source, std::filesystem::temp_directory_path(), 0);
    gui::Prompts().questions.clear();
    SaveThroughDialog(scratch.Path(), "good", "");
    // The good snapshot's bytes are the base from which each hostile variant is built.
    const std::vector<std::uint8_t> good = testing::ReadAllBytes(scratch.Path() / "good.zvlsnp");

    // A folder of the user's the snapshot names as its temp root.
    const auto named = scratch.Path() / "precious";
    std::filesystem::create_directories(named / "inner");
    std::ofstream(named / "inner" / "keep.txt") << "keep";
    // Recorded before any load, to compare with after each refused and each accepted load.
    const auto contents = FolderContents(named);

    // Only the temp root field differs from the good file, so the body is sound and this variant
    // loads.
    std::vector<std::uint8_t> named_root = good;
    PutPathField(named_root, kSnapshotTempRootOffset, named.string());
    // The huge count and the truncation are applied on top of named_root, so each of them also
    // names the user's folder, and a load that went too far would touch it.
    std::vector<std::uint8_t> huge = named_root;
    // Seven 0xFF bytes and then 0x7F just past the header. Read as a little-endian 64-bit number
    // this is 0x7FFFFFFFFFFFFFFF, the largest signed value, far beyond anything the file holds.
    for (int i = 0; i < 8; ++i) huge[kSnapshotHeaderSize + i] = i == 7 ? 0x7F : 0xFF;
    // The last five bytes are cut off, so the body ends early.
    const std::vector<std::uint8_t> truncated(named_root.begin(), named_root.end() - 5);
    std::vector<std::uint8_t> missing_root = good;
    // Names a folder that is never created, so the load must stop at the check and must not create
    // it.
    PutPathField(missing_root, kSnapshotTempRootOffset, (scratch.Path() / "not-made").string());

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    // Each case expects exactly one prompt with this text. The missing root's message ends with
    // the path followed by a "/".
    const Case cases[] = {
        {"huge count", huge, "invalid snapshot file"},
        {"truncated body", truncated, "invalid snapshot file"},
        {"missing temp root", missing_root, "Temp path " + (scratch.Path() / "not-made").string() + "/ not found"},
    };
    for (const Case& c : cases) {
        // The window's state before the load, used to show that a refused load changes neither the
        // sessions nor the tree.
        const std::size_t sessions = Frame().Sessions().size();
        const TreeItem first_root = Frame().FolderView()->GetFirstChild(kTreeRoot);
        gui::Prompts().questions.clear();
        // The bytes are written to a scratch file named after the case and loaded by path, without
        // the chooser.
        Frame().OnLoadSnapshot(scratch.Write(std::string(c.name) + ".zvlsnp", c.bytes));
        ASSERT_EQ(gui::Prompts().questions.size(), 1u) << c.name;
        EXPECT_EQ(gui::Prompts().questions[0], c.message) << c.name;
        EXPECT_EQ(Frame().Sessions().size(), sessions) << c.name << ": the sources shown were dropped";
        EXPECT_EQ(Frame().FolderView()->GetFirstChild(kTreeRoot), first_root) << c.name;
        EXPECT_FALSE(std::filesystem::exists(scratch.Path() / "not-made")) << c.name;
        EXPECT_EQ(FolderContents(named), contents) << c.name;
    }

    // A sound body naming the folder loads, works elsewhere and leaves the
    // folder as it was, also once the session is gone.
    gui::Prompts().questions.clear();
    // The sound snapshot that names the folder must load without any prompt.
    Frame().OnLoadSnapshot(scratch.Write("named-root.zvlsnp", named_root));
    EXPECT_TRUE(gui::Prompts().questions.empty());
    ASSERT_EQ(Frame().Sessions().size(), 1u);
    const std::filesystem::path work = Frame().Sessions().back()->Session().GetWorkFolder();
    EXPECT_FALSE(work.empty());
    // rfind with a start of 0 can only match at the beginning, so this checks that the work
    // folder's path does not begin with the named folder's path.
    EXPECT_NE(work.string().rfind(named.string(), 0), 0u) << "the work folder went into " << work;
    EXPECT_EQ(FolderContents(named), contents);
    // Loading another snapshot replaces the session, and the named folder must still be as it was.
    Frame().OnLoadSnapshot(scratch.Path() / "good.zvlsnp");
    EXPECT_EQ(FolderContents(named), contents);
}

TEST(SnapshotCommands, ASnapshotThatCannotBeWrittenIsReportedNotShownAsSaved) {
    testing::ScratchFolder scratch;
    Frame().ScanSingleFile(testing::FixturePath("ansi-small.pst"), std::filesystem::temp_directory_path(), 0);
    const auto folder = scratch.Path() / "goes-away";
    std::filesystem::create_directories(folder);
    gui::Prompts().questions.clear();
    // The folder is gone before the file is written.
    AnswerSaveDialogs(folder, "lost", "",
                      [folder] { std::filesystem::remove_all(folder); });
    Frame().OnSaveSnapshot();
    ASSERT_EQ(gui::Prompts().questions.size(), 1u);
    // rfind(..., 0) == 0 checks that the prompt starts with kSnapshotNotSaved; more text may
    // follow.
    EXPECT_EQ(gui::Prompts().questions[0].rfind(kSnapshotNotSaved, 0), 0u) << gui::Prompts().questions[0];
    // No partial file is left where the save was aimed.
    EXPECT_FALSE(std::filesystem::exists(folder / "lost.zvlsnp"));
}

TEST(SnapshotCommands, TheDialogKeepsItsChecksAndCloseOffersTheSave) {
    testing::ScratchFolder scratch;
    Frame().ScanSingleFile(testing::FixturePath("ansi-small.pst"), std::filesystem::temp_directory_path(), 0);
    gui::Prompts().questions.clear();
    // The dialog is built directly, and its checks are reached through Confirm without showing it
    // modally.
    CSaveSnapshotDlg dialog(&Frame(), "Snapshot of test", gui::Prompts());
    // Each of the three confirms fails one check. No folder gives kSnapshotSelectPath, a folder
    // that does not exist gives kSnapshotInvalidPath, and an existing folder with no name gives
    // kSnapshotProvideName.
    dialog.Confirm();
    dialog.FolderEdit()->SetValue(wxString::FromUTF8((scratch.Path() / "nowhere").string()));
    dialog.Confirm();
    dialog.FolderEdit()->SetValue(wxString::FromUTF8(scratch.Path().string()));
    dialog.Confirm();
    const std::vector<std::string> expected{kSnapshotSelectPath, kSnapshotInvalidPath, kSnapshotProvideName};
    EXPECT_EQ(gui::Prompts().questions, expected);
    // No confirm got through, so no path was chosen.
    EXPECT_TRUE(dialog.SnapshotPath().empty());

    // Closing offers the save; No saves nothing.
    gui::Prompts().questions.clear();
    // One queued answer, No, for the close offer, so nothing is saved.
    gui::Prompts().answers = {PromptAnswer::No};
    Frame().OfferSnapshotsAtClose();
    ASSERT_EQ(gui::Prompts().questions.size(), 1u);
    EXPECT_EQ(gui::Prompts().questions[0], kSaveSnapshotAtClose);
}

}  // namespace
}  // namespace pst
