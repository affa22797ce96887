// A test tool: copies what the quick-mode scan of a personal-folder file
// lists (its folders and their existing items, read into the writers'
// message model) into a new Unicode file. Prints one summary line:
//   COPY<TAB>folders<TAB>items written<TAB>items unreadable<TAB>named properties left out
// Exits 0 when the new file was written, 1 otherwise.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/ndb/btree_lookup.h"
#include "engine/items/folder_enumeration.h"
#include "engine/ltp/property_context.h"
#include "engine/session/pst_recovery.h"
#include "engine/ndb/subnode_reader.h"
#include "platform/byte_sink.h"
#include "engine/session/scan_passes.h"
#include "support/source_item_reader.h"
#include "fakes/recording_fakes.h"
#include "support/wired_session.h"
#include "writer/pst_writer.h"

namespace {

struct CopyCounts {
    std::size_t folders = 0, items = 0, unreadable = 0, unnamed = 0;
};

// The source's store: its name and the NIDs of its top of the personal
// folders and search root (from their entry ids), which map onto the new
// file's own.
struct SourceStore {
    std::string name = "Personal Folders";
    std::uint64_t top = 0;
    std::uint64_t search_root = 0;
    std::uint64_t mailbox_root = 0;  // an offline store's "Root - Mailbox"
};

// An offline store names its top and search root in its mailbox root
// folder only: they are found by their names below it.
void FindOfflineFolders(const pst::CPstRecovery& session, SourceStore& store) {
    if (store.top != 0) return;
    for (const pst::FolderEntry& root : session.folders.Entries()) {
        if (root.display_name != "Root - Mailbox") continue;
        store.mailbox_root = root.nid;
        for (const pst::FolderEntry& child : session.folders.Entries()) {
            if (child.parent_nid != root.nid) continue;
            if (child.display_name == "IPM_SUBTREE") store.top = child.nid;
            if (child.display_name == "Finder") store.search_root = child.nid;
        }
        return;
    }
}

SourceStore ReadStore(pst::CPstRecovery& session) {
    SourceStore store;
    std::uint64_t bid_data = 0, bid_sub = 0;
    if (!FindNodeInNbt(session.reader, session.reader.nbt_root, 0x21, bid_data, bid_sub).IsFound()) return store;
    pst::CSubnodeMap subnodes;
    (void)ReadSubnodeTree(session.reader, bid_sub, subnodes);
    pst::CPropertyBag bag;
    pst::CDataBlockMap blocks;
    (void)ReadPropertyContext(session.reader, bid_data, bag, subnodes, blocks);
    if (const std::string name = bag.GetString(0x3001); !name.empty()) store.name = name;
    auto entry_nid = [&](std::uint16_t id) -> std::uint64_t {
        const auto bytes = bag.GetBytes(id);
        return bytes && bytes->size() >= 24 ? (*bytes)[20] | ((*bytes)[21] << 8) | ((*bytes)[22] << 16) | (std::uint64_t{(*bytes)[23]} << 24) : 0;
    };
    store.top = entry_nid(0x35E0);
    store.search_root = entry_nid(0x35E7);
    return store;
}

// Where a source folder goes in the new file: levels below the new file's
// top (under_top) or below its root.
struct Place {
    bool under_top = false;
    std::vector<std::string> levels;
};

void CopyFolders(pst::CPstRecovery& session, const pst::testing::RecordingFolderTree& tree, pst::TreeItem parent,
                 const Place& parent_place, const SourceStore& store, const pst::SourcePropertyNames& names,
                 pst::writer::PstWriter& writer, CopyCounts& counts) {
    for (pst::TreeItem item = tree.GetFirstChild(parent); item != pst::kNoTreeItem; item = tree.GetNextSibling(item)) {
        const long index = session.FindTreeItemIndex(item);
        const pst::FolderEntry* entry = index >= 0 ? &session.folders[static_cast<std::size_t>(index)] : nullptr;
        Place place = parent_place;
        if (entry != nullptr && entry->nid == pst::kNidRootFolder) {
            place = {};
        } else if (entry != nullptr && entry->nid == store.mailbox_root) {
            place = {};
        } else if (entry != nullptr && entry->nid == store.top) {
            place = {true, {}};
        } else if (entry != nullptr && entry->nid == store.search_root) {
            place = {false, {"Search Root"}};
        } else {
            place.levels.push_back(tree.GetText(item));
        }
        if (entry != nullptr && entry->nid != pst::kNidRootFolder) {
            std::vector<std::string> from_root = place.levels;
            if (place.under_top) from_root.insert(from_root.begin(), "Top of Personal Folders");
            const std::uint32_t folder = writer.CreateFolderFromRoot(from_root, entry->container_class);
            ++counts.folders;
            std::vector<pst::ItemRef> refs;
            for (const pst::ItemRef& ref : pst::EnumFolderChildren(session.reader, session.reader.nbt_root, entry->nid).value) {
                if (ref.status == 0) refs.push_back(ref);
            }
            for (const pst::ItemRef& ref : refs) {
                pst::SourceItem source;
                if (!pst::ReadSourceItem(pst::SourceReader(session), names, ref, source)) {
                    ++counts.unreadable;
                    continue;
                }
                counts.unnamed += source.unnamed_properties;
                writer.AddMessage(folder, source.message);
                ++counts.items;
            }
        }
        CopyFolders(session, tree, item, place, store, names, writer, counts);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pst_copy SOURCE NEW_FILE\n");
        return 2;
    }
    pst::testing::WiredSession wired(argv[1], {.root_text = argv[1], .with_progress = false});
    pst::CPstRecovery& session = wired.session;
    if (!wired.opened) {
        std::fprintf(stderr, "%s\n", session.GetErrorText().c_str());
        return 1;
    }
    pst::testing::RecordingFolderTree& tree = wired.tree;
    pst::SourcePropertyNames names;
    names.Load(pst::SourceReader(session));
    try {
        SourceStore store = ReadStore(session);
        FindOfflineFolders(session, store);
        pst::writer::PstWriter writer(argv[2], store.name);
        CopyCounts counts;
        CopyFolders(session, tree, session.SourceRootItem(), Place{}, store, names, writer, counts);
        writer.Close();
        std::printf("COPY\t%zu\t%zu\t%zu\t%zu\n", counts.folders, counts.items, counts.unreadable, counts.unnamed);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
