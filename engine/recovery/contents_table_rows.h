// The rows of a folder's contents table: one row per message of the folder,
// keyed by the message's NID (its row id), holding copies of the message's
// header values (subject, sender, dates, class). The rebuild uses them to
// place messages found by their own block; the listing, to show a message
// whose own node noise made unreadable from what its row still says.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/ltp/property_bag.h"

namespace pst {

struct ReadingContext;
class CDeletedItemScanner;

// Reads the rows of the folder's contents table: the table node the node
// B-tree gives, else the newest one the whole-file scan met in a leaf page;
// a row matrix whose subnode cannot be read is taken from a found block
// (FoundRowMatrices).
// A damaged table gives the rows it could read; a table that cannot be read
// gives none. With only_columns given, each row holds just those property
// ids.
std::vector<CPropertyBag> ReadContentsTableRows(ReadingContext& context, CDeletedItemScanner& scanner,
                                                std::uint64_t folder_nid,
                                                std::span<const std::uint16_t> only_columns = {});

}  // namespace pst
