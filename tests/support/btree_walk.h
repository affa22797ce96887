// Whole-tree walks of a file's node and block B-trees, for tests: every leaf
// entry, with a visited set so damaged trees end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/ndb/btree_page.h"
#include "engine/ndb/btree_walker.h"
#include "engine/ltp/property_bag.h"
#include "engine/session/pst_recovery.h"

namespace pst::testing {

std::vector<NbtEntry> AllNodes(CPstRecovery& session);
std::vector<BbtEntry> AllBlocks(CPstRecovery& session);

// Reads the property context of every message node the node B-tree holds and
// hands each bag, with its node, to visit.
void ForEachMessageBag(CPstRecovery& session, const std::function<void(const NbtEntry&, CPropertyBag&)>& visit);

// The bag of the first message node, in the node B-tree's order, that
// accepts takes; an empty bag when none does.
CPropertyBag FirstMessageBag(CPstRecovery& session, const std::function<bool(const CPropertyBag&)>& accepts);

// The bytes of a file with the first 512 bytes of its node B-tree root page
// zeroed; empty when the file does not open.
std::vector<std::uint8_t> BytesWithNodeTreeRootWiped(const std::filesystem::path& file);

// Where the row matrix of a message's table lies when the table keeps it in
// a subnode of its own: the message's subject and subnode tree, the file
// offset and size of the first block of the matrix's data (size 0 when there
// is none), and the file offset of the data BID in the matrix's entry of the
// table's subnode leaf block (0 when that block is no leaf).
struct RowMatrixBlock {
    std::string subject;
    std::uint64_t message_bid_sub = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entry_bid_offset = 0;
};

// The first message, in the node B-tree's order, that accepts takes and
// whose table table_nid (a recipient or attachment table) keeps its row
// matrix in a subnode.
RowMatrixBlock FirstRowMatrixInASubnode(CPstRecovery& session, std::uint32_t table_nid,
                                        const std::function<bool(const CPropertyBag&)>& accepts);

}  // namespace pst::testing
