// How a save ends: which message or dialog the user sees, and the summary
// of the save report it shows (what was saved, what the filters and the
// saving preference left out, what failed and why).
#pragma once

#include <string>

#include "export/saving/save_report.h"
#include "export/saving/save_route.h"

namespace pst {

inline constexpr const char* kSavingAborted = "Saving process aborted by user.";
inline constexpr const char* kDataSaved = "Data has been saved.";
inline constexpr const char* kDataSavedInOutlookExpress =
    "Data has been saved in Outlook Express. Open the destination Outlook Express folder to see the recovered items.";
inline constexpr const char* kNothingSaved = "No item could be saved.";

enum class CompletionKind {
    kMessage,              // a message box with text
    kSavedFilesDialog,     // "Saved Files" with the destination and the report
    kSavedPstFilesDialog,  // "Saved Files" listing the PST files and stores
};

struct Completion {
    CompletionKind kind = CompletionKind::kMessage;
    // The message box's text, or the summary the dialog shows.
    std::string text;
    // Something failed: the message is shown as a warning.
    bool failed = false;
};

// output_type: the wizard's type code; aborted: the user stopped the save.
Completion ChooseCompletion(SaveOutputType output_type, bool aborted, const SaveReport& report);

// The report in a few lines: its headline (SaveHeadline: saved successfully,
// or how many items were saved and how many not), the items saved but read
// in part by what was lost, the items left out by reason, the failures by
// reason with their count, the report's message. A message box's text adds
// the failed items and those read in part, the first ten of each.
std::string SaveReportSummary(const SaveReport& report);

}  // namespace pst
