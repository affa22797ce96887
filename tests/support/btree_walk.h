// Whole-tree walks of a file's node and block B-trees, for tests: every leaf
// entry, with a visited set so damaged trees end.
#pragma once

#include <functional>
#include <vector>

#include "engine/btree_page.h"
#include "engine/btree_walker.h"
#include "engine/property_bag.h"
#include "engine/pst_recovery.h"

namespace pst::testing {

std::vector<NbtEntry> AllNodes(CPstRecovery& session);
std::vector<BbtEntry> AllBlocks(CPstRecovery& session);

// Reads the property context of every message node the node B-tree holds and
// hands each bag, with its node, to visit.
void ForEachMessageBag(CPstRecovery& session, const std::function<void(const NbtEntry&, CPropertyBag&)>& visit);

}  // namespace pst::testing
