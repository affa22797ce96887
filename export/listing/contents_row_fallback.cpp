// A damaged message's header values from its folder's contents table
// (contents_row_fallback.h).
#include "export/listing/contents_row_fallback.h"

#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "engine/ltp/property_record_check.h"
#include "engine/ltp/property_tags.h"
#include "engine/recovery/contents_table_rows.h"
#include "engine/session/pst_recovery.h"
#include "platform/failure_reason.h"

namespace pst {
namespace {

// The header values a row lends: what an item's row, card and search result
// are made of.
constexpr std::uint16_t kRowHeaderColumns[] = {
    kPropImportance,    kPropMessageClass,         kPropSubject,        kPropClientSubmitTime,
    kPropSubjectPrefix, kPropSentRepresentingName, kPropSenderName,     kPropSenderEmailAddress,
    kPropDisplayTo,     kPropMessageDeliveryTime,  kPropMessageFlags,   kPropIconIndex};

}  // namespace

const CPropertyBag* FolderContentsRows::RowOf(CPstRecovery& session, std::uint64_t message_nid) {
    if (!rows_) {
        rows_.emplace();
        std::vector<std::uint16_t> columns(std::begin(kRowHeaderColumns), std::end(kRowHeaderColumns));
        columns.push_back(kPropLtpRowId);
        std::vector<CPropertyBag> rows;
        try {
            rows = ReadContentsTableRows(session.reader, session.scanner, folder_nid_, columns);
        } catch (const std::exception& failure) {
            RethrowOutOfMemory(failure);  // a table that cannot be read lends nothing
        }
        std::unordered_set<std::uint32_t> twice;
        for (CPropertyBag& row : rows) {
            if (row.Find(kPropLtpRowId) == nullptr) continue;
            const std::uint32_t nid = row.GetLong(kPropLtpRowId);
            if (!rows_->try_emplace(nid, std::move(row)).second) twice.insert(nid);
        }
        for (std::uint32_t nid : twice) rows_->erase(nid);
    }
    // NIDs are 32-bit; a row id names the low half.
    if (message_nid == 0 || message_nid > UINT32_MAX) return nullptr;
    const auto at = rows_->find(static_cast<std::uint32_t>(message_nid));
    return at == rows_->end() ? nullptr : &at->second;
}

bool FolderContentsRows::FillMissingHeader(CPstRecovery& session, std::uint64_t message_nid, CPropertyBag& bag) {
    const CPropertyBag* row = RowOf(session, message_nid);
    if (row == nullptr) return false;
    bool added = false;
    for (std::uint16_t id : kRowHeaderColumns) {
        const CPropertyNode* value = row->Find(id);
        if (value == nullptr || !value->temp_path.empty() || bag.Find(id) != nullptr) continue;
        // A table noise hit may still give rows: text that shows noise is
        // no value of the message's.
        if (TextShowsNoise(value->type, value->Value())) continue;
        bag.AddValue(id, value->type, value->Value());
        added = true;
    }
    return added;
}

}  // namespace pst
