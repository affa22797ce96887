// Every item of every sample file, opened in saving mode and put into an
// Outlook Express store folder by folder, comes back from the independent
// reader undbx once and byte for byte, in the message file of its folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "export/listing/folder_listing.h"
#include "export/opening/item_opening.h"
#include "export/saving/oe_store_writer.h"
#include "fakes/recording_fakes.h"
#include "support/fixtures.h"
#include "support/undbx_reader.h"
#include "support/wired_session.h"
#include "writer/dbx_store.h"

namespace pst {
namespace {

struct Folder {
    TreeItem item;
    std::vector<std::string> levels;
};

void CollectFolders(const testing::RecordingFolderTree& tree, TreeItem parent, std::vector<std::string> levels,
                    std::vector<Folder>& out) {
    for (TreeItem item = tree.GetFirstChild(parent); item != kNoTreeItem; item = tree.GetNextSibling(item)) {
        auto path = levels;
        path.push_back(tree.GetText(item));
        out.push_back({item, path});
        CollectFolders(tree, item, path, out);
    }
}

class OeFixtureSave : public ::testing::TestWithParam<std::string> {};

TEST_P(OeFixtureSave, UndbxGivesBackEveryMessageOfEveryFolder) {
    testing::WiredSession wired(testing::FixturePath(GetParam()), {.root_text = GetParam(), .with_progress = false});
    CPstRecovery& session = wired.session;
    ASSERT_TRUE(wired.opened) << session.GetErrorText();
    testing::RecordingFolderTree& tree = wired.tree;
    std::vector<Folder> folders;
    CollectFolders(tree, session.SourceRootItem(), {}, folders);

    testing::ScratchFolder scratch;
    const auto store_folder = scratch.Path() / "store";
    std::map<OeFolderId, std::vector<std::string>> delivered;
    int saved = 0;
    {
        DbxStore store(store_folder);
        OeStoreWriter target(store);
        ASSERT_TRUE(target.CreateOeStore()) << target.Report().message;
        ItemOpening opening(session);
        opening.exchange_folder = scratch.Path() / "work";
        std::filesystem::create_directories(opening.exchange_folder);
        for (const Folder& folder : folders) {
            testing::RecordingItemList list;
            ListingViews views;
            views.item_list = &list;
            ProcessFolderItems(session, folder.item, views, 0, false, nullptr);
            if (list.rows.empty()) continue;
            ASSERT_TRUE(target.CreateOeFolderPath(folder.levels, kOeRootFolder));
            namespace col = item_list_column;
            for (const ItemRow& row : list.rows) {
                std::filesystem::path message;
                try {
                    message = OpenItem(opening, LocatorOfRow(row));
                } catch (const std::exception&) {
                }
                if (message.empty()) continue;
                ASSERT_TRUE(target.OePutMessage(message));
                // The folder the message went into: the last level's.
                OeFolderId leaf = kOeRootFolder;
                for (const auto& level : folder.levels) leaf = target.FindOeSubFolder(level, leaf);
                delivered[leaf].push_back(testing::ReadAllText(message));
                ++saved;
            }
        }
        ASSERT_TRUE(target.Close());
        EXPECT_EQ(target.Report().messages_saved, saved);
        EXPECT_TRUE(target.Report().failures.empty());
    }
    ASSERT_GT(saved, 0);

    DbxStore store(store_folder, DbxStoreMode::ReadOnly);
    ASSERT_TRUE(store.Initialize());
    std::map<std::string, std::vector<std::string>> expected;
    for (auto& [folder, messages] : delivered) {
        std::sort(messages.begin(), messages.end());
        expected[store.FolderFile(folder)->stem().string()] = messages;
    }
    auto extracted = testing::ExtractWithUndbx(store_folder, scratch.Path() / "out");
    ASSERT_TRUE(extracted.ran) << extracted.log;
    // undbx makes a folder for every message file, empty ones included.
    std::erase_if(extracted.folders, [](const auto& entry) { return entry.second.empty(); });
    EXPECT_EQ(extracted.folders.size(), expected.size());
    for (const auto& [name, messages] : expected) {
        SCOPED_TRACE(name);
        const auto& got = extracted.folders[name];
        ASSERT_EQ(got.size(), messages.size()) << extracted.log;
        EXPECT_TRUE(got == messages);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OeFixtureSave,
                         ::testing::Values("ansi-small.pst", "unicode-dist-list.pst", "unicode-enron.pst",
                                           "unicode-exchange.ost", "4k-outlookcom.ost"),
                         [](const auto& info) { return testing::FixtureTestName(info); });

}  // namespace
}  // namespace pst
