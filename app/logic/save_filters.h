// The save wizard's filters and how an item or a folder is measured against
// them: four word filters (sender, recipients, subject, folder name), a
// filter on the item's kind and one on date ranges. The filter page fills
// the records; while a save runs the pipeline asks them about every checked
// folder and every item.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "export/opening/item_opening.h"
#include "platform/ole_date_time.h"

namespace pst {

// The text with its capital letters made small: ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic letters; every other byte is kept.
std::string FoldLetterCase(std::string_view text);

// A word filter: mode 0 "All", 1 "Contains", 2 "Does not Contain".
struct SaveTextFilter {
    int mode = 0;
    std::vector<std::string> words;  // in entry order

    // Words match as substrings without regard to letter case (see
    // FoldLetterCase). "Contains" with
    // no word lets nothing pass; "Does not Contain" with no word lets all pass.
    bool Matches(std::string_view text) const;
};

// The kind name of a message class: the class upper-cased and searched for
// "IPM.CONTACT", "IPM.TASK", "IPM.NOTE", "IPM.POST", "IPM.APPO",
// "IPM.SCHEDULE", "MEETING", "IPM.ACTIVITY", "IPM.STICK", "IPM.DIST" in this
// order; the first hit decides, none gives "Email".
std::string ItemKindFromMessageClass(std::string_view message_class);

// The kind names the item-type tab offers, in its row order.
const std::vector<std::string>& ItemKindNames();

// A kind filter: mode 0 "All", 1 "Selected Only", 2 "Exclude Selected".
struct SaveItemTypeFilter {
    int mode = 0;
    std::vector<std::string> kinds;  // spelled as ItemKindFromMessageClass returns them

    bool Matches(std::string_view message_class) const;
};

// A date filter: mode 0 "Save all time", 1 "Save between selected date
// range(s)", 2 "Do not save between selected date range(s)". The ranges
// are local date-times, as the item dates the pipeline asks about are, so
// both are compared in the same time zone.
struct SaveDateFilter {
    int mode = 0;
    std::vector<OleDateTime> first_dates;
    std::vector<OleDateTime> second_dates;  // parallel to first_dates

    // Both ends of a range count as inside. An item without a valid date
    // lies in no range: "between" leaves it out, "not between" keeps it.
    bool Matches(const OleDateTime& date) const;
};

// The six records of the filter page, in tab order.
struct SaveFilterSet {
    SaveTextFilter from, to, subject, folder_name;
    SaveItemTypeFilter item_type;
    SaveDateFilter date_range;

    // The folder filter of a checked folder (its display name).
    bool IsFolderAllowed(std::string_view folder_name) const;
    // The item filters, tested as From, To, Subject, kind, date; the first
    // failure decides.
    bool IsItemAllowed(const SaveFilterQuery& item) const;
    // True when some filter is not "All".
    bool Narrows() const;
};

}  // namespace pst
