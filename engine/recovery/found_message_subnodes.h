// The subnode tree of a message found by its own property-context block. Its
// node entry is gone, and with it the BID of its subnode tree, but the tree's
// blocks (SLBLOCK/SIBLOCK) often survive among the blocks the whole-file scan
// found. A tree is given back to a message only when it agrees with what the
// message's property context says of it:
//   - the display-to, -cc and -bcc lines are those its recipient table's rows
//     give (names of each type joined by "; "; blanks and quotes around a
//     name and ASCII case aside);
//   - it holds attachments exactly when the message says it has some, and
//     every row of its attachment table names an attachment object it holds;
//   - the subnodes the property context names for its large values are the
//     LTP subnodes it holds, no more and no fewer.
// Those facts make a key; a tree and a message pair only when the key is
// theirs alone: no other candidate tree and no other found message has it.
// Two look-alike messages (same recipients, no attachments, no large values)
// get no tree rather than, possibly, each other's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/ndb/reading_context.h"
#include "engine/ndb/subnode_map.h"

namespace pst {

class CPropertyBag;

// What a message's property context says of its subnode tree.
struct MessageSubnodeNeeds {
    std::string display_to;
    std::string display_cc;
    std::string display_bcc;
    bool has_attachments = false;
    // The LTP subnodes the property context names (its large values), sorted.
    std::vector<std::uint32_t> value_nids;

    // True when the message keeps something in subnodes: without its tree it
    // lacks recipients, attachments or values.
    bool NeedsTree() const;
    // The facts a tree must agree with, as one text.
    std::string Key() const;
};

// The needs of a message from its property context's data and the bag
// parsed from it; blocks: where each block of data joined from a data tree
// starts (nullptr for one heap block).
MessageSubnodeNeeds DescribeSubnodeNeeds(std::span<const std::uint8_t> context_data, const CPropertyBag& bag,
                                         const CDataBlockMap* blocks = nullptr);

// One message found by its block, waiting for a tree: the key of its needs.
struct TreeSeeker {
    std::string key;
    std::uint64_t tree = 0;  // the tree paired with it, 0 when none
};

// What pairing did: candidate blocks looked at, trees summarised (each read
// once), recipient and attachment tables read, pairs made.
struct SubnodePairingCounts {
    std::uint64_t blocks_read = 0;
    std::uint64_t trees_summarised = 0;
    std::uint64_t tables_read = 0;
    std::uint64_t pairs = 0;
};

// Pairs the seekers with trees among the candidate subnode blocks (BIDs of
// found SLBLOCK/SIBLOCK blocks). owned: BIDs of subnode blocks that listed
// nodes already own (their trees and the trees below them), sorted; those
// and the blocks an index block among the candidates names are no tree of
// their own. The bound: each candidate's block is read once (to learn the
// children of index blocks), each candidate that heads a tree is summarised
// once (its tree read as every subnode tree is, each physical block once and
// two levels at most), and each recipient or attachment table once however
// many trees name it; the seekers look their keys up in an index of the
// summaries, so the work does not grow with the number of seekers. A stop
// request (the context's abort poll) ends the pairing with the pairs made.
SubnodePairingCounts PairSubnodeTrees(ReadingContext& context, std::vector<std::uint64_t> candidates,
                                      const std::vector<std::uint64_t>& owned, std::vector<TreeSeeker>& seekers);

// The key of the tree at bid_sub (the facts of MessageSubnodeNeeds::Key, as
// the tree gives them); empty when the tree cannot be read or disagrees with
// itself (an attachment row naming no object of the tree).
std::string SubnodeTreeKey(ReadingContext& context, std::uint64_t bid_sub);

}  // namespace pst
