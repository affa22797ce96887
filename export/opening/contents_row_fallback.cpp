// A damaged message's header values from its folder's contents table
// (contents_row_fallback.h).
#include "export/opening/contents_row_fallback.h"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "engine/items/folder_child_index.h"
#include "engine/ltp/property_record_check.h"
#include "engine/ltp/property_tags.h"
#include "engine/recovery/contents_table_rows.h"
#include "engine/session/pst_recovery.h"
#include "platform/failure_reason.h"
#include "platform/little_endian.h"

namespace pst {
namespace {

// The header values a row lends: what an item's row, card and search result
// are made of.
constexpr std::uint16_t kRowHeaderColumns[] = {
    kPropImportance,    kPropMessageClass,         kPropSubject,        kPropClientSubmitTime,
    kPropSubjectPrefix, kPropSentRepresentingName, kPropSenderName,     kPropSenderEmailAddress,
    kPropDisplayTo,     kPropMessageDeliveryTime,  kPropMessageFlags,   kPropIconIndex};

// A row's header values kept compactly, each as its id, type and size
// (2, 2 and 4 bytes) then its bytes: a folder's rows are kept for the whole
// listing, and a bag a row takes about ten times the room.
void AppendPackedRowValue(std::vector<std::uint8_t>& packed, const CPropertyNode& value) {
    const std::size_t at = packed.size();
    packed.resize(at + 8 + value.size);
    WriteLe16(&packed[at], value.id);
    WriteLe16(&packed[at + 2], value.type);
    WriteLe32(&packed[at + 4], value.size);
    std::copy_n(value.data.data(), value.size, packed.begin() + static_cast<std::ptrdiff_t>(at + 8));
}

}  // namespace

FolderTableReads FolderTableReadsOf(CPstRecovery& session) {
    return {session.reader, session.scanner, session.folder_children};
}

const std::vector<std::uint8_t>* FolderContentsRows::RowOf(const FolderTableReads& source, std::uint64_t message_nid) {
    if (!rows_) {
        rows_.emplace();
        std::vector<std::uint16_t> columns(std::begin(kRowHeaderColumns), std::end(kRowHeaderColumns));
        columns.push_back(kPropLtpRowId);
        std::vector<CPropertyBag> rows;
        try {
            rows = ReadContentsTableRows(source.reader, source.found, folder_nid_, columns);
        } catch (const std::exception& failure) {
            RethrowOutOfMemory(failure);  // a table that cannot be read lends nothing
        }
        std::unordered_set<std::uint32_t> twice;
        for (CPropertyBag& row : rows) {
            if (row.Find(kPropLtpRowId) == nullptr) continue;
            std::vector<std::uint8_t> packed;
            for (const CPropertyNode& value : row.Nodes()) {
                if (value.id == kPropLtpRowId || !value.temp_path.empty()) continue;
                // A table noise hit may still give rows: text that shows
                // noise is no value of the message's.
                if (TextShowsNoise(value.type, value.Value())) continue;
                AppendPackedRowValue(packed, value);
            }
            const std::uint32_t nid = row.GetLong(kPropLtpRowId);
            if (!rows_->try_emplace(nid, std::move(packed)).second) twice.insert(nid);
            row.RemoveAll();
        }
        for (std::uint32_t nid : twice) rows_->erase(nid);
    }
    // NIDs are 32-bit; a row id names the low half.
    if (message_nid == 0 || message_nid > UINT32_MAX) return nullptr;
    const auto at = rows_->find(static_cast<std::uint32_t>(message_nid));
    return at == rows_->end() ? nullptr : &at->second;
}

bool FolderContentsRows::FillMissingHeader(CPstRecovery& session, std::uint64_t message_nid, CPropertyBag& bag) {
    return FillMissingHeader(FolderTableReadsOf(session), message_nid, bag);
}

bool FolderContentsRows::FillMissingHeader(const FolderTableReads& source, std::uint64_t message_nid,
                                           CPropertyBag& bag) {
    const std::vector<std::uint8_t>* row = RowOf(source, message_nid);
    if (row == nullptr) return false;
    bool added = false;
    for (std::size_t at = 0; at + 8 <= row->size();) {
        const std::uint16_t id = ReadLe16(&(*row)[at]);
        const std::uint16_t type = ReadLe16(&(*row)[at + 2]);
        const std::size_t size = ReadLe32(&(*row)[at + 4]);
        if (bag.Find(id) == nullptr) {
            bag.AddValue(id, type, std::span(*row).subspan(at + 8, size));
            added = true;
        }
        at += 8 + size;
    }
    return added;
}

bool ExistingMessageRows::FillMissingHeader(const FolderTableReads& source, const ItemLocator& item,
                                            CPropertyBag& bag) {
    const std::shared_ptr<const FolderChildIndex> index = source.folder_children.Get(source.reader);
    const std::uint64_t folder_nid = index->FolderOf(item.nid.value, item.bid_data.value);
    if (folder_nid == 0) return false;
    if (index != index_.lock() || folder_nid != folder_nid_ || !rows_) {
        index_ = index;
        folder_nid_ = folder_nid;
        rows_.emplace(folder_nid);
    }
    return rows_->FillMissingHeader(source, item.nid.value, bag);
}

}  // namespace pst
