/*
 * Drives the real engine program from a session opened on the source file. The session's folder
 * tree is flattened depth first into paths and kind codes. Each folder's items are listed and
 * opened in saving mode, and the files of each opened item are passed to the engine through an
 * input folder. The reply handler records the store size and the file and store names the engine
 * reports. A reported size at or above the split size restarts the engine.
 */
#include "support/engine_save_driver.h"

#include <system_error>

#include "engine/recovery/folder_table.h"
#include "engine/ltp/property_bag.h"
#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "export/engine_client/engine_protocol.h"
#include "export/listing/folder_listing.h"
#include "export/opening/item_opening.h"
#include "export/engine_client/pst_engine_client.h"
#include "fakes/recording_fakes.h"
#include "support/wired_session.h"
#include "platform/ascii_text.h"

namespace pst::testing {
namespace {

namespace fs = std::filesystem;

struct ListedFolder {
    TreeItem item = kNoTreeItem;
    std::string path;  // levels joined by '\', each followed by '\'
    std::int32_t kind = 1;
};

// The folder's path from just below the top of the personal folders (or the
// file's root item) down to it, as the save sends it.
std::string FolderPathOf(const RecordingFolderTree& tree, TreeItem item, TreeItem source_root) {
    // The path is built upward from the item, with each ancestor's name put in front and empty
    // names skipped. The climb stops at the source root, or at the first ancestor whose uppercased
    // name marks the top of the personal folders; that ancestor is left out. B under A under Top
    // of Personal Folders gives A\B\.
    std::string path = tree.GetText(item) + "\\";
    for (TreeItem parent = tree.GetParent(item); parent != kNoTreeItem && parent != source_root;
         parent = tree.GetParent(parent)) {
        const std::string name = tree.GetText(parent);
        if (name.empty()) continue;
        const std::string upper = AsciiUppered(name);
        if (upper == "IPM_SUBTREE" || upper == "TOP OF PERSONAL FOLDERS" || upper == "TOP OF OUTLOOK DATA FILE") break;
        path = name + "\\" + path;
    }
    return path;
}

void CollectFolders(const CPstRecovery& session, const RecordingFolderTree& tree, TreeItem parent,
                    std::vector<ListedFolder>& folders) {
    for (TreeItem item = tree.GetFirstChild(parent); item != kNoTreeItem; item = tree.GetNextSibling(item)) {
        const long index = session.FindTreeItemIndex(item);
        // A tree item with no folder record in the session gets an empty class, which
        // FolderKindCode maps to 1.
        const std::string container_class = index >= 0 ? session.folders[static_cast<std::size_t>(index)].container_class : "";
        // Each folder is pushed before recursing into its children, so parents always come before
        // their subfolders.
        folders.push_back({item, FolderPathOf(tree, item, session.SourceRootItem()), FolderKindCode(container_class)});
        CollectFolders(session, tree, item, folders);
    }
}

std::vector<ItemLocator> ListItems(CPstRecovery& session, TreeItem folder) {
    namespace col = item_list_column;
    RecordingItemList list;
    ListingViews views;
    views.item_list = &list;
    ProcessFolderItems(session, folder, views, 0, false, nullptr);
    std::vector<ItemLocator> items;
    for (const ItemRow& row : list.rows) {
        if (IsUnreadableItemRow(row)) continue;  // nothing of it to save
        items.push_back(LocatorOfRow(row));
    }
    return items;
}

}  // namespace

std::int32_t FolderKindCode(const std::string& container_class) {
    const std::string upper = AsciiUppered(container_class);
    static const char* const kClasses[] = {"IPF.NOTE", "IPF.TASK", "IPF.CONTACT", "IPF.APPOINT", "IPF.STICKY", "IPF.JOURNA"};
    // Matching uses substrings of the uppercased class, and the first match in table order wins.
    // IPF.Contact.Sub yields 3, and the prefix IPF.JOURNA also matches IPF.Journal.
    for (int i = 0; i < 6; ++i) {
        if (upper.find(kClasses[i]) != std::string::npos) return i + 1;
    }
    return 1;
}

EngineSaveOutcome SaveThroughEngine(const EngineSaveRequest& request) {
    EngineSaveOutcome outcome;
    WiredSession wired(request.source, {.root_text = request.source.string(), .with_progress = false});
    CPstRecovery& session = wired.session;
    if (!wired.opened) {
        outcome.error = session.GetErrorText();
        return outcome;
    }
    RecordingFolderTree& tree = wired.tree;
    std::vector<ListedFolder> folders;
    CollectFolders(session, tree, session.SourceRootItem(), folders);

    std::error_code error;
    fs::create_directories(request.input_folder, error);
    const std::string output = request.output_folder.string() + "/";
    const std::string input = request.input_folder.string();
    std::uint64_t store_size = 0;
    CPstEngineClient client(request.engine_program);
    // Replies update store_size and the outcome's name lists as they arrive; store_size is checked
    // after each item to decide whether to split.
    client.SetReplyHandler([&](std::uint32_t code, std::span<const std::uint8_t> record) {
        if (code == kEngineReplyStoreSize) {
            if (const auto size = DecodeEngineStoreSizeReply(record)) store_size = *size;
        } else if (code == kEngineReplyStoreName) {
            if (const auto names = DecodeEngineStoreNameReply(record)) {
                outcome.pst_files.push_back(names->pst_file_name);
                outcome.store_names.push_back(names->store_name);
            }
        }
    });
    if (!client.Start(output, request.pst_name)) {
        outcome.error = "the engine did not start";
        return outcome;
    }
    outcome.started = true;

    ItemOpening opening(session);
    opening.exchange_folder = request.input_folder;
    opening.save_options.engine = true;
    opening.save_options.single_store = true;
    opening.save_options.output_folder = request.output_folder;
    for (const ListedFolder& folder : folders) {
        ++outcome.folders;
        client.SendFolder(folder.path, folder.kind);
        for (const ItemLocator& item : ListItems(session, folder.item)) {
            ++outcome.items_listed;
            fs::path message;
            try {
                message = OpenItem(opening, item);
            } catch (const std::exception&) {
                message.clear();
            }
            // Any copy left by the previous item is removed first, because copy_file with default
            // options fails when the target exists.
            const fs::path eml = request.input_folder / "EmlFile.Eml";
            fs::remove(eml, error);
            // An item counts as unopened when OpenItem threw or returned no path, the copy failed,
            // or the job file could not be written. In every case the property file is removed so
            // that no stale file stays for the next item.
            if (message.empty() || !fs::copy_file(message, eml, error) ||
                !opening.item.job.WriteJobFile(request.input_folder / kJobFileName)) {
                ++outcome.items_unopened;
                fs::remove(request.input_folder / kEnginePropertyFileName, error);
                continue;
            }
            if (client.SendItem(input, "", engine_item_type::kMsgOrStore)) {
                ++outcome.items_saved;
            } else {
                ++outcome.items_refused;
            }
            fs::remove(request.input_folder / kEnginePropertyFileName, error);
            // With split_size 1000, a reported size of 1000 restarts the engine under the same
            // name and selects the current folder again, so the rest of its items go there.
            // Resetting store_size makes the next split wait for a fresh report.
            if (request.split_size != 0 && store_size >= request.split_size) {
                ++outcome.splits;
                store_size = 0;
                client.Close();
                if (!client.Start(output, request.pst_name)) {
                    outcome.error = "the engine did not start again after a split";
                    return outcome;
                }
                client.SendFolder(folder.path, folder.kind);
            }
        }
    }
    client.Close();
    return outcome;
}

}  // namespace pst::testing
