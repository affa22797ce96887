// What a folder's contents table still says of a message whose own node
// damage made unreadable in part or whole: its row there (the row whose id is
// the message's NID) holds copies of the message's header values. A damaged
// message is listed with the header values its own node lost taken from that
// row, and a message whose node cannot be read at all is listed from the row
// alone, as damaged, rather than as an unreadable item. The values are the
// message's own: a row of another message, or a row id the table holds
// twice, is never used.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/ltp/property_bag.h"

namespace pst {

class CPstRecovery;

class FolderContentsRows {
public:
    explicit FolderContentsRows(std::uint64_t folder_nid) : folder_nid_(folder_nid) {}

    // Adds to bag the header values of the message's row that bag lacks
    // (subject, sender, class, flags, dates). The folder's table is read on
    // the first call. True when a value was added.
    bool FillMissingHeader(CPstRecovery& session, std::uint64_t message_nid, CPropertyBag& bag);

private:
    // The message's row: its header values packed (contents_row_fallback.cpp).
    const std::vector<std::uint8_t>* RowOf(CPstRecovery& session, std::uint64_t message_nid);

    std::uint64_t folder_nid_ = 0;
    // By message NID; a NID two rows name has no entry.
    std::optional<std::unordered_map<std::uint32_t, std::vector<std::uint8_t>>> rows_;
};

}  // namespace pst
