// The four analysis reports the task pane offers: what each counts and the
// texts of its chart and table.
#pragma once

#include <array>

#include "export/listing/listing_criteria.h"

namespace pst {

struct ReportTexts {
    ReportKind kind = ReportKind::kSearch;
    const char* title = "";          // the chart's title
    const char* key_caption = "";    // the table's key column
    const char* count_caption = "";  // the table's count column
};

inline constexpr std::array<ReportTexts, 4> kReports{{
    {ReportKind::kItemClass, "Total item types", "Class", "Count"},
    {ReportKind::kDate, "Mail flow density by date", "Date", "Count"},
    {ReportKind::kSender, "Mail flow density by senders", "Sender", "Count"},
    {ReportKind::kSenderToReceiver, "Interaction between users", "Sender->Receiver", "Count"},
}};

// The texts of a report kind (1 to 4); a search (or any other value) has none.
inline constexpr ReportTexts ReportTextsOf(ReportKind kind) {
    for (const ReportTexts& report : kReports) {
        if (report.kind == kind) return report;
    }
    return {};
}

}  // namespace pst
