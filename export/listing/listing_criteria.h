// The filters and counters of one listing by the search dialog ("Find
// Message(s)"): a search lists only the items that pass every filter that is
// switched on; an analysis report lists nothing and counts one key per item
// instead. A plain folder listing has no criteria.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ole_date_time.h"

namespace pst {

// What a search-dialog listing does with the items that reach it.
enum class ReportKind : std::int32_t {
    kSearch = 0,            // filter and list
    kItemClass = 1,         // count message classes
    kDate = 2,              // count delivery days
    kSender = 3,            // count senders
    kSenderToReceiver = 4,  // count sender -> recipient pairs
};

class ListingCriteria {
public:
    // The name of the folder being searched, shown in the results' "Folder"
    // column; the search dialog sets it before each folder.
    std::string folder_name;
    // Substring filters, stored upper-cased; empty means no test.
    std::string from;
    std::string to;
    std::string subject;
    OleDateTime before_date;
    OleDateTime after_date;
    std::int32_t attachments_only = 0;  // 1: only items with attachments
    std::int32_t flagged_only = 0;      // kept for the dialog; no listing reads it
    std::int32_t before_active = 0;
    std::int32_t after_active = 0;
    ReportKind report_kind = ReportKind::kSearch;

    // Counts one occurrence of key: its count goes up by one when the key is
    // already listed (exact, case-sensitive comparison), else the key is
    // appended with the count 1. Keys keep the order of their first
    // occurrence.
    void CountStringOccurrence(const std::string& key);

    const std::vector<std::string>& Keys() const { return keys_; }
    const std::vector<std::uint32_t>& Counts() const { return counts_; }
    // Empties both lists.
    void ClearCounts();

private:
    std::vector<std::string> keys_;
    std::vector<std::uint32_t> counts_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace pst
