/*
 * Turns the find form into listing criteria and picks the texts a run is refused or ends with.
 * ApplyFindForm and PrepareReport both answer an empty text when the run may go on, and otherwise
 * the message to show.
 */
#include "dialogs/logic/find_form.h"

#include "platform/ascii_text.h"

namespace pst {

void ResetCriteria(ListingCriteria& criteria) {
    criteria.folder_name.clear();
    criteria.from.clear();
    criteria.to.clear();
    criteria.subject.clear();
    criteria.before_date = {};
    criteria.after_date = {};
    criteria.attachments_only = 0;
    criteria.flagged_only = 0;
    criteria.before_active = 0;
    criteria.after_active = 0;
    criteria.report_kind = ReportKind::kSearch;
    criteria.ClearCounts();
}

std::string ApplyFindForm(const FindForm& form, bool any_folder_checked, ListingCriteria& criteria) {
    // The reset comes before the checks, so a refused search leaves the criteria cleared.
    ResetCriteria(criteria);
    if (!any_folder_checked) return kCheckFoldersToFind;
    const std::string from = AsciiUppered(form.from);
    const std::string to = AsciiUppered(form.to);
    const std::string subject = AsciiUppered(form.subject);
    // The texts are checked after upper-casing. A ticked flagged-only box alone also counts as a
    // criterion here.
    if (from.empty() && to.empty() && subject.empty() && !form.attachments_only && !form.flagged_only &&
        !form.before_on && !form.after_on) {
        return kEnterSearchCriteria;
    }
    criteria.from = from;
    criteria.to = to;
    criteria.subject = subject;
    criteria.attachments_only = form.attachments_only ? 1 : 0;
    criteria.flagged_only = form.flagged_only ? 1 : 0;
    criteria.before_active = form.before_on ? 1 : 0;
    // A date is copied only when its box is on; otherwise it keeps the value the reset gave it.
    if (form.before_on) criteria.before_date = form.before;
    criteria.after_active = form.after_on ? 1 : 0;
    if (form.after_on) criteria.after_date = form.after;
    return {};
}

std::string PrepareReport(ReportKind kind, bool any_folder_checked, ListingCriteria& criteria) {
    // The folder check comes before the reset, so a refused report leaves the criteria as they
    // were.
    if (!any_folder_checked) return kCheckFoldersToAnalyse;
    ResetCriteria(criteria);
    criteria.report_kind = kind;
    return {};
}

std::string SearchFinishedMessage(long found, long unread) {
    // A count of 0 or less gives the no-match text without an unread count; exactly 1 uses the
    // singular wording.
    if (found <= 0) return "Search finished, no message(s) found for given criteria.";
    if (found == 1) return "Search finished, 1 message found, " + std::to_string(unread) + " unread.";
    return "Search finished, " + std::to_string(found) + " message(s) found, " + std::to_string(unread) + " unread.";
}

}  // namespace pst
