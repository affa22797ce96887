// Whole-tree walks of a file's node and block B-trees, for tests: every leaf
// entry, with a visited set so damaged trees end.
#pragma once

#include <vector>

#include "engine/btree_page.h"
#include "engine/btree_walker.h"
#include "engine/pst_recovery.h"

namespace pst::testing {

std::vector<NbtEntry> AllNodes(CPstRecovery& session);
std::vector<BbtEntry> AllBlocks(CPstRecovery& session);

}  // namespace pst::testing
