// The names a save gives its output: sanitised folder levels, unique
// directories, the output PST name, the folder kind and the relative path.
#include "export/saving/save_naming.h"

#include <gtest/gtest.h>

#include "engine/session/pst_recovery.h"
#include "fakes/recording_fakes.h"

namespace pst {
namespace {

// Each of the eight characters : / ? * " < > | becomes '_' in place, and the backslash is left as
// it is.
TEST(SaveNaming, MakeValidFileNameReplacesTheEightCharactersAndKeepsTheBackslash) {
    std::string name = "Re: a/b?*\"<x>|\\y";
    MakeValidFileName(name);
    EXPECT_EQ(name, "Re_ a_b____x__\\y");
}

// Every case must come out as one directory name. Separators, control bytes, NUL and a bad UTF-8
// byte become '_', while valid UTF-8 stays. Trailing dots and spaces are trimmed, an empty result
// becomes "_", and leading dots become '_'. For example, "...x." loses its last dot and its three
// leading dots turn into "___x".
TEST(SaveNaming, EveryLevelFromAFileStaysOneLevel) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Re: a/b?", "Re_ a_b_"},   {"..", "_"},          {".", "_"},
        {"a/b", "a_b"},             {"x\\..\\y", "x_.._y"}, {std::string("ctl\x01name"), "ctl_name"},
        {"trailing. . ", "trailing"}, {"", "_"},          {"Inbox", "Inbox"},
        {std::string("nul\0in", 6), "nul_in"}, {"caf\xC3\xA9", "caf\xC3\xA9"}, {"bad\xFF", "bad_"},
        // Never hidden: leading dots become '_'.
        {"../x", "___x"},         {".Trash", "_Trash"}, {"...x.", "___x"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(SanitizeFolderLevel(name), expected) << name;
    }
    // A level of 1000 bytes is cut to at most 255 bytes.
    EXPECT_LE(SanitizeFolderLevel(std::string(1000, 'a')).size(), 255u);
}

// The name loses its directory (a backslash also separates) and is upper-cased. Its ".ost", ".nst"
// or ".pst" ending becomes ".PST", and the prefix goes in front. In "/data/.hidden.pst" with
// prefix ".", both dots become '_', giving "__HIDDEN.PST".
TEST(SaveNaming, OutputPstName) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"d:\\mail\\Archive.ost", "New_", "New_ARCHIVE.PST"},
        {"/home/u/archive.nst", "", "ARCHIVE.PST"},
        {"a.ost.ost", "", "A.PST.PST"},
        {"/data/mail.pst", "x", "xMAIL.PST"},
        // Control characters and a leading dot of the source's name never reach the file system.
        {"/data/.mail\n\x1B[31m.pst", "", "_MAIL__[31M.PST"},
        {"/data/a:b|c?.ost", "", "A_B_C_.PST"},
        {"/data/.hidden.pst", ".", "__HIDDEN.PST"},
    };
    for (const auto& [source, prefix, expected] : cases) EXPECT_EQ(GetOutputPstName(source, prefix), expected);
}

// Container classes match without regard to case and by prefix, so "IPF.NOTE.X" is 1 and
// "ipf.contact.special" is 3. An empty or unknown class falls back to 1.
TEST(SaveNaming, FolderKind) {
    const std::vector<std::pair<std::string, std::int32_t>> cases{
        {"ipf.contact.special", 3}, {"", 1}, {"IPF.NOTE.X", 1}, {"IPF.Task", 2},
        {"IPF.Appointment", 4},     {"IPF.StickyNote", 5}, {"IPF.Journal", 6}, {"other", 1},
    };
    for (const auto& [container_class, kind] : cases) EXPECT_EQ(GetFolderKind(container_class), kind) << container_class;
}

// Assign takes a path's levels and their tree items. Names that differ only in case collide in the
// same parent and get " (2)", but a collision is judged per parent directory.
TEST(SaveNaming, TwoFoldersOfOneNameGetTheirOwnDirectories) {
    FolderDirectoryNamer namer;
    EXPECT_EQ(namer.Assign({{"Inbox"}, {1}}), (std::vector<std::string>{"Inbox"}));
    EXPECT_EQ(namer.Assign({{"inbox"}, {2}}), (std::vector<std::string>{"inbox (2)"}));
    // The children of the second go below its own directory.
    EXPECT_EQ(namer.Assign({{"inbox", "Sub"}, {2, 3}}), (std::vector<std::string>{"inbox (2)", "Sub"}));
    EXPECT_EQ(namer.Assign({{"Inbox", "Sub"}, {1, 4}}), (std::vector<std::string>{"Inbox", "Sub"}));
    // A tree item keeps its directory; names that only meet after sanitising are told apart.
    EXPECT_EQ(namer.Assign({{"Inbox"}, {1}}), (std::vector<std::string>{"Inbox"}));
    // "a/b" and "a:b" both sanitise to "a_b", so the second, being a different tree item, is
    // numbered.
    EXPECT_EQ(namer.Assign({{"a/b"}, {5}}), (std::vector<std::string>{"a_b"}));
    EXPECT_EQ(namer.Assign({{"a:b"}, {6}}), (std::vector<std::string>{"a_b (2)"}));
}

class FolderPathTest : public ::testing::Test {
protected:
    FolderPathTest() { session.Wire({.folder_tree = &tree}); }

    // The nid grows by 32 per table row (0x8000, then 0x8020, and so on), so each folder row is
    // distinct. A tree item added with in_table false has no folder row at all.
    TreeItem Add(TreeItem parent, const std::string& name, bool in_table = true) {
        const TreeItem item = tree.InsertItem(parent, name, 10, 10, false);
        if (in_table) {
            session.folders.Append({name, "IPF.Note", 0x8000u + session.folders.Size() * 32, 0, 0, kNoTreeItem});
            session.folders.SetTreeItem(session.folders.Size() - 1, item);
        }
        return item;
    }

    // An empty path gives a session with no source file; only the folder table and the tree are
    // used.
    CPstRecovery session{std::filesystem::path{}};
    testing::RecordingFolderTree tree;
};

// The root is kept out of the table, so paths begin at the top folder's children. A stop name
// ("inbox" matching "Inbox") drops every level up to and including that folder. JoinFolderPath
// ends each level with a backslash.
TEST_F(FolderPathTest, PathsStartBelowTheTopFolderOrTheUsersStopFolder) {
    const TreeItem root = Add(kTreeRoot, "/data/source.pst", false);
    const TreeItem top = Add(root, "Top of Personal Folders");
    const TreeItem inbox = Add(top, "Inbox");
    const TreeItem projects = Add(inbox, "Projects");
    EXPECT_EQ(GetFolderPath(session, inbox, "").levels, (std::vector<std::string>{"Inbox"}));
    EXPECT_EQ(JoinFolderPath(GetFolderPath(session, projects, "").levels), "Inbox\\Projects\\");
    EXPECT_EQ(GetFolderPath(session, projects, "").items, (std::vector<TreeItem>{inbox, projects}));
    EXPECT_EQ(GetFolderPath(session, projects, "inbox").levels, (std::vector<std::string>{"Projects"}));
    // The folder's own name is never a stop.
    EXPECT_EQ(GetFolderPath(session, top, "").levels, (std::vector<std::string>{"Top of Personal Folders"}));
}

}  // namespace
}  // namespace pst
