// Step 1 of the scan: the folders the node B-tree still lists, into the
// folder table and the tree. The tree building also serves the rebuild after
// the whole-file scan and the loading of a snapshot.
#include "engine/ndb/block_reader.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ltp/property_context.h"
#include "engine/ltp/property_tags.h"
#include "engine/session/pst_recovery.h"
#include "platform/ascii_text.h"
#include "engine/recovery/found_copy_check.h"

namespace pst {
namespace {

bool IsTopLevelName(const std::string& name) {
    const std::string upper = AsciiUppered(name);
    return upper == "IPM_SUBTREE" || upper == "TOP OF PERSONAL FOLDERS" || upper == "TOP OF OUTLOOK DATA FILE";
}
}  // namespace

std::string CPstRecovery::ReadFolderProperties(std::uint64_t bid, std::uint64_t offset, std::uint64_t size,
                                               std::string& container_class, std::int32_t& item_count,
                                               bool check_copy) {
    if (size > kMaxBlockSize || offset >= reader.source_file.Size()) return {};
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    reader.source_file.ReadZeroFilled(offset, data);
    std::vector<std::uint8_t> stored;
    if (check_copy) stored = data;
    // A folder's block is one block: a damaged read leaves bytes that the
    // copy checks below and the name refuse.
    (void)ReadNodeData(reader, data, bid, nullptr);
    // A copy found by its trailer alone may be a later block's bytes under an
    // old trailer: they would give another folder's name.
    if (check_copy && !FoundCopyFillsBlock(stored, data, (bid & 2) != 0, reader.Rules()) &&
        !FoundCopyCrcHolds(reader.source_file, reader.Rules(), offset, size)) {
        return {};
    }
    CPropertyBag bag;
    const CSubnodeMap no_subnodes;
    // Data that is no heap gives no name, and no name refuses the block.
    (void)ParsePropertyContextData(reader, data, bag, no_subnodes, nullptr);
    std::string name = bag.GetString(kPropDisplayName);
    if (name.empty()) return {};
    const CPropertyNode* count = bag.Find(kPropContentCount);
    item_count = count != nullptr && count->size == 4 ? static_cast<std::int32_t>(bag.GetLong(kPropContentCount)) : 0;
    std::string found_class = bag.GetString(kPropContainerClass);
    if (!found_class.empty()) container_class = std::move(found_class);
    return name;
}

void CPstRecovery::BuildFolderTree(const std::vector<NbtEntry>& nodes) {
    if (!opened_from_snapshot) {
        for (const NbtEntry& node : nodes) {
            if (PollAbort(reader.abort_poll)) break;
            std::uint64_t offset = 0, size = 0;
            PageSet visited;
            if (!FindBlock(reader, reader.bbt_root, node.bid_data, offset, size, visited).IsFound()) continue;
            std::string container_class;
            std::int32_t item_count = 0;
            std::string name = ReadFolderProperties(node.bid_data, offset, size, container_class, item_count);
            if (name.empty()) continue;
            folders.Append({std::move(name), std::move(container_class), node.nid, node.parent_nid, item_count,
                            kNoTreeItem});
        }
    }
    AddStandardFolders();
    ShowFolderTable();
}

bool CPstRecovery::NidServesAnotherFolder(std::uint64_t nid, std::uint64_t standard_parent) {
    const auto elsewhere = [&](std::uint64_t parent) {
        return parent != standard_parent && parent != nid && parent != 0;
    };
    for (const NbtEntry& node : step1_nodes) {
        if (node.nid == nid && elsewhere(node.parent_nid)) return true;
    }
    bool found_elsewhere = false;
    std::uint64_t found_nid = 0, bid_data = 0, bid_sub = 0, parent = 0;
    std::uint8_t flag = 0;
    scanner.folders.BeginRead();
    while (scanner.folders.GetNext(found_nid, bid_data, bid_sub, parent, flag)) {
        if (found_nid == nid && elsewhere(parent)) found_elsewhere = true;
    }
    return found_elsewhere;
}

void CPstRecovery::AddStandardFolders() {
    if (folders.Empty()) return;
    if (!folders.HasNid(kNidTopFolder) && !NidServesAnotherFolder(kNidTopFolder, kNidRootFolder)) {
        folders.Append({kStandardTopFolderName, "IPF.NOTE", kNidTopFolder, 0, 0, kNoTreeItem});
    }
    if (!folders.HasNid(kNidDeletedItems) && !NidServesAnotherFolder(kNidDeletedItems, kNidTopFolder)) {
        folders.Append({kStandardDeletedItemsName, "IPF.NOTE", kNidDeletedItems, kNidTopFolder, 0, kNoTreeItem});
    }
}

void CPstRecovery::CollectRootFolders(std::vector<std::size_t>& roots) const {
    for (std::size_t i = 0; i < folders.Size(); ++i) {
        const std::uint64_t parent = folders[i].parent_nid;
        if (parent == 0 || !folders.HasNid(parent)) roots.push_back(i);
    }
}

TreeItem CPstRecovery::InsertEntry(std::size_t index, TreeItem parent) {
    const FolderEntry& entry = folders[index];
    const int image = FolderTypeFromClass(entry.container_class);
    FolderTreeModel* const tree = wiring_.folder_tree;
    if (tree == nullptr) return kNoTreeItem;
    const TreeItem item = tree->InsertItem(parent, entry.display_name, image, image, true);
    if (wiring_.progress) wiring_.progress->SetDetailLine(entry.display_name);
    if (parent != kTreeRoot) tree->Expand(parent);
    folders.SetTreeItem(index, item);
    if (IsTopLevelName(entry.display_name)) top_level_items.push_back(item);
    if (entry.item_count != 0) tree->SetBold(item, true);
    return item;
}

void CPstRecovery::InsertFolderSubtree(std::size_t root, std::vector<bool>& inserted,
                                       const std::unordered_map<std::uint64_t, std::vector<std::size_t>>& children) {
    // Depth-first, children in table order, with an explicit stack: the
    // nesting comes from the file.
    struct Frame {
        std::uint64_t nid;
        TreeItem item;
        std::size_t next;
    };
    std::vector<Frame> stack{{folders[root].nid, folders[root].tree_item, 0}};
    while (!stack.empty()) {
        if (PollAbort(reader.abort_poll)) return;
        Frame& frame = stack.back();
        auto it = children.find(frame.nid);
        if (it == children.end() || frame.next >= it->second.size()) {
            stack.pop_back();
            continue;
        }
        const std::size_t child = it->second[frame.next++];
        if (inserted[child]) continue;
        const TreeItem parent_item = frame.item;
        inserted[child] = true;
        const TreeItem item = InsertEntry(child, parent_item);
        stack.push_back({folders[child].nid, item, 0});
    }
}

void CPstRecovery::ShowFolderTable() {
    InsertFolderTable();
    ExpandFolderTree();
}

void CPstRecovery::InsertFolderTable() {
    // A parent NID of 0 means "no parent": such entries are roots, never the
    // children of an entry whose own NID is 0 (a snapshot may hold one).
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> children;
    for (std::size_t i = 0; i < folders.Size(); ++i) {
        if (folders[i].parent_nid != 0) children[folders[i].parent_nid].push_back(i);
    }
    std::vector<bool> inserted(folders.Size(), false);

    std::vector<std::size_t> roots;
    CollectRootFolders(roots);
    bool stopped = false;
    auto show_from = [&](std::size_t index) {
        if (PollAbort(reader.abort_poll)) {
            stopped = true;
            return;
        }
        inserted[index] = true;
        InsertEntry(index, wiring_.source_root_item);
        InsertFolderSubtree(index, inserted, children);
    };
    for (std::size_t index : roots) {
        show_from(index);
        if (stopped) break;
    }
    // Folders that no root reaches (their own parent, or a cycle of parents)
    // are shown as roots rather than hidden.
    for (std::size_t i = 0; i < folders.Size() && !stopped; ++i) {
        if (!inserted[i]) show_from(i);
    }
}

void CPstRecovery::ExpandFolderTree() {
    FolderTreeModel* const tree = wiring_.folder_tree;
    if (tree == nullptr) return;
    const TreeItem root = wiring_.source_root_item;
    if (root != kTreeRoot && root != kNoTreeItem) tree->Expand(root);
    for (TreeItem item : top_level_items) {
        for (TreeItem at = item; at != kNoTreeItem; at = tree->GetParent(at)) tree->Expand(at);
    }
}

std::int32_t CPstRecovery::GetFolderFlagByTreeItem(TreeItem item) const {
    const long index = folders.FindTreeItem(item);
    return index < 0 ? 0 : folders[static_cast<std::size_t>(index)].item_count;
}

}  // namespace pst
