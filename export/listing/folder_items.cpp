#include "export/listing/folder_items.h"

#include <algorithm>
#include <span>
#include <vector>

#include "engine/items/folder_child_index.h"
#include "engine/ndb/block_guard.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/recovery/found_message_blocks.h"
#include "engine/session/pst_recovery.h"

namespace pst {

FolderItemsOutcome ForEachFolderItem(CPstRecovery& session, TreeItem folder, FoundItems found,
                                     const std::function<bool()>& stopped,
                                     const std::function<void(const ItemRef&)>& visit) {
    FolderItemsOutcome outcome;
    const long index = session.FindTreeItemIndex(folder);
    if (index < 0) return outcome;
    const std::uint64_t folder_nid = session.folders[static_cast<std::size_t>(index)].nid;

    const bool scanned = session.Scanned();
    if (scanned) session.read_block_guard.Clear();
    // One walk of the node B-tree serves every folder; the shared index
    // stays alive for this walk even if the session drops it meanwhile.
    const std::shared_ptr<const FolderChildIndex> children = session.folder_children.Get(session.reader);
    outcome.pages_damaged = children->PagesDamaged();
    const FolderChildIndex::Children existing = children->ChildrenOf(folder_nid);
    for (const FolderChildIndex::Entry child : existing) {
        if (stopped()) return outcome;
        visit(child.Ref());
    }
    if (!scanned || found == FoundItems::kLeaveOut) return outcome;
    // Found copies of the existing messages are passed over: the index
    // answers from its files which data blocks and NIDs the folder holds.
    // A folder's found nodes name each data block once already, so only a
    // pass over every found node (all in one) keeps a set of what it handed
    // out.
    const auto exists = [&](std::uint64_t nid) { return children->FolderHoldsNode(folder_nid, nid); };
    const auto is_existing = [&](std::uint64_t bid_data) { return children->FolderHoldsBlock(folder_nid, bid_data); };
    const auto visit_found = [&](std::uint64_t nid, std::uint64_t bid_data, std::uint64_t bid_sub, std::uint8_t flag) {
        std::uint64_t offset = 0, size = 0;
        if (exists(nid) && !FindBlock(session.reader, bid_data, offset, size).IsFound()) return;
        visit({{NodeId{nid}, BlockId{bid_data}, BlockId{bid_sub}}, flag, (flag & kFoundDamagedBits) != 0});
    };
    FoundNodeLists& messages = session.scanner.messages;
    if (session.all_in_one_mode) {
        BlockGuard handed_out;
        messages.BeginRead();
        std::uint64_t nid = 0, bid_data = 0, bid_sub = 0, parent = 0;
        std::uint8_t flag = 0;
        while (messages.GetNext(nid, bid_data, bid_sub, parent, flag)) {
            if (stopped()) return outcome;
            if (is_existing(bid_data) || handed_out.Contains(bid_data)) continue;
            handed_out.Append(bid_data);
            visit_found(nid, bid_data, bid_sub, flag);
        }
        return outcome;
    }
    // The scan's nodes are grouped by parent once for all folders; a visit
    // appends nothing to the found lists, so the index stays as it is. The rest
    // of a node is read only when it is not an existing message's copy.
    for (const FoundNodeLists::NodeRef ref : messages.NodesWithParent(folder_nid)) {
        if (stopped()) return outcome;
        if (is_existing(ref.bid_data)) continue;
        const FoundNodeLists::Node node = messages.NodeAt(ref);
        visit_found(node.nid, node.bid_data, node.bid_sub, node.flag);
    }
    return outcome;
}

}  // namespace pst
