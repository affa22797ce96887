// The find dialog's form and its rules, apart from the window: which
// criteria a search runs with, the messages that keep a run from starting,
// and the message a run ends with.
#pragma once

#include <string>

#include "export/listing/listing_criteria.h"
#include "platform/ole_date_time.h"

namespace pst {

inline constexpr const char* kCheckFoldersToFind = "Please check the items in folder tree to find.";
inline constexpr const char* kCheckFoldersToAnalyse = "Please check the items in folder tree to analyse.";
inline constexpr const char* kEnterSearchCriteria = "Please enter the desired search criteria";
inline constexpr const char* kCannotCloseWhileSearching =
    "You can not close this dialog untill you stop the search process or it finishes.";
inline constexpr const char* kSelectUnparsedFile = "PLease select file from list.";
inline constexpr const char* kUnparsedFilesLabel =
    "Some of the files are not parsed , please select files from following to include in find.";

// What the user entered.
struct FindForm {
    std::string from{}, to{}, subject{};
    bool attachments_only = false;
    bool flagged_only = false;  // read from the hidden box; no search uses it
    bool before_on = false;
    bool after_on = false;
    OleDateTime before{};  // "Received before :"
    OleDateTime after{};   // "Received after :"
};

// The texts empty, the dates, flags and report kind cleared, the counts gone.
void ResetCriteria(ListingCriteria& criteria);

// Checks the form of a search and, when it may run, fills the criteria (the
// texts upper-cased). Returns the message that stops the search, or an empty
// text when it may run.
std::string ApplyFindForm(const FindForm& form, bool any_folder_checked, ListingCriteria& criteria);

// A report run: the criteria reset and set to count by the kind. Returns the
// message that stops it (no folder checked), else an empty text.
std::string PrepareReport(ReportKind kind, bool any_folder_checked, ListingCriteria& criteria);

// The message a run ends with, from the matched and unread counts.
std::string SearchFinishedMessage(long found, long unread);

}  // namespace pst
