// The save wizard's checks and texts, apart from its windows: the store-name
// prefix, the destination folder, the filter tabs, the date ranges, the MBOX
// client page, and the destination page's heading and hint by output type.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/logic/save_filters.h"
#include "export/saving/save_route.h"
#include "platform/ole_date_time.h"

namespace pst {

inline constexpr const char* kPleaseSelectSaveType = "Please select save type.";
inline constexpr const char* kPleaseProvidePrefix = "Please provide prefix";
inline constexpr const char* kPrefixCharacters = "Prefix can't contain any of the following characters:\r\n\\/:*?\"<>|";
inline constexpr const char* kPrefixTooLong = "Prefix cannot be greater than 10 characters";
inline constexpr const char* kNetworkPathNotAllowed = "Network path are not allowed.";
inline constexpr const char* kPleaseProvideDestination = "Please provide destination folder path";
inline constexpr const char* kPleaseAddItem = "Please add item in list";
inline constexpr const char* kPleaseSelectItem = "Please select item from list";
inline constexpr const char* kFirstDateBeforeSecond = "First date should come before second date.";
inline constexpr const char* kRangeAlreadyPresent = "This range of date is already present in list.";
inline constexpr const char* kPleaseSelectMailClient = "Please select E-mail client.";

// The store-name prefix of "Manage Recovered PST": with the check box off
// the prefix is empty and nothing is checked; on, it must be non-empty, hold
// none of \ / : * ? " < > | and be at most 10 characters long (tested in
// that order). The message to show, or nothing when Next may go on.
std::optional<std::string> CheckStorePrefix(bool attach_prefix, const std::string& prefix);

// A destination folder chosen with Browse: a local absolute path is
// accepted; a relative path or a folder on a network file system (NFS,
// SMB/CIFS, ...) is refused with kNetworkPathNotAllowed.
std::optional<std::string> CheckDestinationFolder(const std::string& folder);

// One filter tab as the user left it.
struct TextTabState {
    int mode = 0;
    std::vector<std::string> lines;  // the edit list's lines
};
struct ItemTypeTabState {
    int mode = 0;
    std::vector<bool> selected;  // one per row of ItemKindNames()
};
struct DateRangeRow {
    std::string first_text, second_text;
    OleDateTime first, second;  // first at 00:00:00, second at 23:59:59 of its day
};
struct DateTabState {
    int mode = 0;
    std::vector<DateRangeRow> rows;
};
struct FilterPageState {
    TextTabState from, to, subject, folder_name;
    ItemTypeTabState item_type;
    DateTabState date_range;
};

// Next on the filter page: the tabs collected in tab order into filters.
// At the first incomplete tab, failed_tab is its index (0..5) and message
// what to show; the tabs before it keep what they collected.
struct FilterCollection {
    int failed_tab = -1;
    std::string message;
};
FilterCollection CollectFilters(const FilterPageState& page, SaveFilterSet& filters);

// A range from the date pickers: first at 00:00:00 and second at 23:59:59 of
// their days; refused when the first is not earlier than the second.
struct DateRangeChoice {
    std::optional<std::string> message;
    OleDateTime first, second;
};
DateRangeChoice MakeDateRange(const OleDateTime& first_day, const OleDateTime& second_day);

// The texts a range shows in the list: the first day's date, the second's
// date with 23:59:59 ("2024-03-01", "2024-03-31 23:59:59").
std::string DateRangeText(const OleDateTime& date);

// Adding a range: the first row whose first text begins with first_text is
// compared (its second text without regard to case); a match refuses the
// range with kRangeAlreadyPresent.
std::optional<std::string> CheckNewDateRange(const std::vector<DateRangeRow>& rows, const std::string& first_text,
                                             const std::string& second_text);

// Finish on the MBOX client page: a client must be chosen and a folder given.
std::optional<std::string> CheckMboxFinish(const std::string& client, const std::string& folder);

// The destination page's heading and hint. engine_variant and
// store_variant are the sheet's two flags (both set: PST; only the first:
// MSG; only the second: DBX); the per-item types 7..12 then replace both.
struct DestinationTexts {
    std::string hint;
    std::string heading;
};
DestinationTexts DestinationPageTexts(bool engine_variant, bool store_variant, SaveOutputType output_type);

// The MBOX clients with their versions, in list order.
struct MailClientRow {
    const char* client;
    const char* versions;
};
const std::vector<MailClientRow>& MboxClients();

}  // namespace pst
