// What a folder's contents table still says of a message whose own node
// damage made unreadable in part or whole: its row there (the row whose id is
// the message's NID) holds copies of the message's header values. A damaged
// message is listed with the header values its own node lost taken from that
// row, and a message whose node cannot be read at all is listed from the row
// alone, as damaged, rather than as an unreadable item. The values are the
// message's own: a row of another message, or a row id the table holds
// twice, is never used. An item opened (for the preview or a save) takes
// the same values from the same row, so that it opens and saves as it is
// listed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/items/item_locator.h"
#include "engine/ltp/property_bag.h"

namespace pst {

class CDeletedItemScanner;
class CPstRecovery;
class FolderChildIndex;
class FolderChildIndexCache;
class ReadingContext;

// What lending from a folder's contents table reads: the source, the lists
// of the blocks the whole-file scan found, and the session's index of every
// folder's existing messages.
struct FolderTableReads {
    ReadingContext& reader;
    CDeletedItemScanner& found;  // its found-block index is built on first use
    FolderChildIndexCache& folder_children;
};
// The session's own.
FolderTableReads FolderTableReadsOf(CPstRecovery& session);

class FolderContentsRows {
public:
    explicit FolderContentsRows(std::uint64_t folder_nid) : folder_nid_(folder_nid) {}

    // Adds to bag the header values of the message's row that bag lacks
    // (subject, sender, class, flags, dates). The folder's table is read on
    // the first call. True when a value was added.
    bool FillMissingHeader(CPstRecovery& session, std::uint64_t message_nid, CPropertyBag& bag);
    bool FillMissingHeader(const FolderTableReads& source, std::uint64_t message_nid, CPropertyBag& bag);

private:
    // The message's row: its header values packed (contents_row_fallback.cpp).
    const std::vector<std::uint8_t>* RowOf(const FolderTableReads& source, std::uint64_t message_nid);

    std::uint64_t folder_nid_ = 0;
    // By message NID; a NID two rows name has no entry.
    std::optional<std::unordered_map<std::uint32_t, std::vector<std::uint8_t>>> rows_;
};

// The rows an opening lends from: those of the folder of the existing
// message opened last, kept while the session's node B-tree index is the
// one they were found through.
class ExistingMessageRows {
public:
    // Adds to bag the header values it lacks from the item's row in its
    // folder's table. Only an existing message has one: the node B-tree
    // entry of the item's NID must name the item's data block, or the item
    // is a found copy or an older version, which the row does not describe.
    // True when a value was added.
    bool FillMissingHeader(const FolderTableReads& source, const ItemLocator& item, CPropertyBag& bag);

private:
    // The index the rows were found through; not kept alive by them.
    std::weak_ptr<const FolderChildIndex> index_;
    std::uint64_t folder_nid_ = 0;
    std::optional<FolderContentsRows> rows_;
};

}  // namespace pst
