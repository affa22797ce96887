// A test tool: copies what the quick-mode scan of a personal-folder file
// lists (its folders and their existing items, read into the writers'
// message model) into a new Unicode file. Prints one summary line:
//   COPY<TAB>folders<TAB>items written<TAB>items unreadable<TAB>named properties left out
// Exits 0 when the new file was written, 1 otherwise.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/pst_recovery.h"
#include "engine/scan_passes.h"
#include "export/source_item_reader.h"
#include "fakes/recording_fakes.h"
#include "writer/pst_writer.h"

namespace {

struct CopyCounts {
    std::size_t folders = 0, items = 0, unreadable = 0, unnamed = 0;
};

std::string StoreName(pst::CPstRecovery& session) {
    std::uint64_t bid_data = 0, bid_sub = 0;
    if (!session.FindNodeInNbt(session.nbt_root, 0x21, bid_data, bid_sub)) return "Personal Folders";
    pst::CSubnodeMap subnodes;
    session.ReadSubnodeTree(bid_sub, subnodes);
    pst::CPropertyBag bag;
    pst::CDataBlockMap blocks;
    session.ReadPropertyContext(bid_data, bag, subnodes, blocks);
    const std::string name = bag.GetString(0x3001);
    return name.empty() ? "Personal Folders" : name;
}

void CopyFolders(pst::CPstRecovery& session, const pst::testing::RecordingFolderTree& tree, pst::TreeItem parent,
                 std::vector<std::string>& levels, const pst::SourcePropertyNames& names,
                 pst::writer::PstWriter& writer, CopyCounts& counts) {
    for (pst::TreeItem item = tree.GetFirstChild(parent); item != pst::kNoTreeItem; item = tree.GetNextSibling(item)) {
        const long index = session.FindTreeItemIndex(item);
        levels.push_back(tree.GetText(item));
        if (index >= 0) {
            const pst::FolderEntry& entry = session.folders[static_cast<std::size_t>(index)];
            const std::uint32_t folder = writer.CreateFolderFromRoot(levels, entry.container_class);
            ++counts.folders;
            std::vector<pst::ItemRef> refs;
            session.item_consumer = [&](const pst::ItemRef& ref) {
                if (ref.status == 0) refs.push_back(ref);
            };
            std::uint64_t unused_data = 0, unused_sub = 0;
            pst::PageSet visited;
            session.EnumFolderChildren(session.nbt_root, entry.nid, false, unused_data, unused_sub, visited);
            session.item_consumer = nullptr;
            for (const pst::ItemRef& ref : refs) {
                pst::SourceItem source;
                if (!pst::ReadSourceItem(session, names, ref, source)) {
                    ++counts.unreadable;
                    continue;
                }
                counts.unnamed += source.unnamed_properties;
                writer.AddMessage(folder, source.message);
                ++counts.items;
            }
        }
        CopyFolders(session, tree, item, levels, names, writer, counts);
        levels.pop_back();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pst_copy SOURCE NEW_FILE\n");
        return 2;
    }
    pst::CPstRecovery session({});
    if (!session.OpenSourceFile(argv[1])) {
        std::fprintf(stderr, "%s\n", session.GetErrorText().c_str());
        return 1;
    }
    pst::testing::RecordingFolderTree tree;
    session.folder_tree = &tree;
    session.source_root_item = tree.InsertItem(pst::kTreeRoot, argv[1], 0, 0, false);
    pst::RunScanPasses(session, tree, pst::RecoveryMode::Quick);
    pst::SourcePropertyNames names;
    names.Load(session);
    try {
        pst::writer::PstWriter writer(argv[2], StoreName(session));
        CopyCounts counts;
        std::vector<std::string> levels;
        CopyFolders(session, tree, session.source_root_item, levels, names, writer, counts);
        writer.Close();
        std::printf("COPY\t%zu\t%zu\t%zu\t%zu\n", counts.folders, counts.items, counts.unreadable, counts.unnamed);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
