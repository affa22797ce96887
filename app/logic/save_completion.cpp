#include "app/logic/save_completion.h"

#include <map>
#include <vector>

namespace pst {
namespace {

// Counts by reason text, in the order the reasons first occur.
class ReasonCounts {
public:
    void Add(const std::string& reason) {
        auto [it, inserted] = counts_.try_emplace(reason, 0);
        if (inserted) order_.push_back(reason);
        ++it->second;
    }
    bool Empty() const { return order_.empty(); }
    void AppendLines(std::string& text) const {
        for (const std::string& reason : order_) {
            text += "\n    " + reason + ": " + std::to_string(counts_.at(reason));
        }
    }

private:
    std::map<std::string, std::size_t> counts_;
    std::vector<std::string> order_;
};

// A message box has no list: the first failed rows, then the first rows
// saved in part, go into its text, one line each, with how many more there
// are of each.
constexpr std::size_t kRowsInMessage = 10;

bool SavedInPart(const SaveReportRow& row) { return row.outcome == SaveOutcome::kSaved && !row.read_in_part.empty(); }

std::string RowLines(const SaveReport& report, bool (*chosen)(const SaveReportRow&)) {
    std::string text;
    std::size_t shown = 0, more = 0;
    for (const SaveReportRow& row : report.Rows()) {
        if (!chosen(row)) continue;
        if (shown == kRowsInMessage) {
            ++more;
            continue;
        }
        ++shown;
        std::string folder = row.folder;
        if (folder.ends_with('\\')) folder.pop_back();
        text += "\n- " + folder;
        if (!row.subject.empty()) text += (folder.empty() ? "" : ": ") + row.subject;
        text += folder.empty() && row.subject.empty() ? "" : " - ";
        if (row.outcome == SaveOutcome::kFailed) {
            // A folder's or a save's row says so; an item's is the item's.
            if (row.scope != SaveRowScope::kItem) text += std::string(SaveFailureScopeText(row.scope)) + ": ";
            text += SaveFailureReasonText(row.failure_reason);
            if (!row.detail.empty()) text += " (" + row.detail + ")";
        } else {
            text += "saved, read in part (" + row.read_in_part + ")";
        }
    }
    if (more > 0) text += "\n... and " + std::to_string(more) + " more";
    return text.empty() ? text : "\n" + text;
}

std::string NamedRowLines(const SaveReport& report) {
    return RowLines(report, [](const SaveReportRow& row) { return row.outcome == SaveOutcome::kFailed; }) +
           RowLines(report, SavedInPart);
}

}  // namespace

std::string SaveReportSummary(const SaveReport& report) {
    ReasonCounts dropped, failed, failed_folders, failed_saves, in_part;
    for (const SaveReportRow& row : report.Rows()) {
        if (row.outcome == SaveOutcome::kDropped) dropped.Add(SaveDropReasonText(row.drop_reason));
        if (row.outcome == SaveOutcome::kFailed) {
            ReasonCounts& counts = row.scope == SaveRowScope::kFolder ? failed_folders
                                   : row.scope == SaveRowScope::kSave ? failed_saves
                                                                      : failed;
            counts.Add(SaveFailureReasonText(row.failure_reason));
        }
        if (SavedInPart(row)) in_part.Add(row.read_in_part);
    }
    std::string text = SaveHeadline(report);
    if (!in_part.Empty()) {
        text += "\nSaved, read in part: " + std::to_string(report.ReadInPartCount()) + " item(s)";
        in_part.AppendLines(text);
    }
    if (!dropped.Empty()) {
        text += "\nLeft out: " + std::to_string(report.DroppedCount()) + " item(s)";
        dropped.AppendLines(text);
    }
    if (!failed.Empty()) {
        text += "\nNot saved: " + std::to_string(report.FailedCount()) + " item(s)";
        failed.AppendLines(text);
    }
    if (!failed_folders.Empty()) {
        text += "\nFolders that could not be made: " + std::to_string(report.FailedFolderCount());
        failed_folders.AppendLines(text);
    }
    if (!failed_saves.Empty()) {
        text += "\nSource files whose save could not be started: " + std::to_string(report.FailedSaveCount());
        failed_saves.AppendLines(text);
    }
    if (!report.Message().empty()) text += "\n" + report.Message();
    return text;
}

Completion ChooseCompletion(SaveOutputType output_type, bool aborted, const SaveReport& report) {
    const std::string summary = SaveReportSummary(report);
    const bool failed = report.AnyFailed() || report.ended_early;
    // A message box (no list of rows) also names the failed items and those
    // read in part.
    const std::string with_rows = summary + NamedRowLines(report);
    if (aborted || report.stopped) {
        return {CompletionKind::kMessage, std::string(kSavingAborted) + "\n\n" + with_rows, failed};
    }
    // A save that failed before it could write anything is never a success.
    if (report.SavedCount() == 0 && failed) {
        return {CompletionKind::kMessage, std::string(kNothingSaved) + "\n\n" + with_rows, true};
    }
    if (output_type == SaveOutputType::kPst) return {CompletionKind::kSavedPstFilesDialog, summary, failed};
    // The fixed success texts only when everything was saved; otherwise the
    // summary's headline says how much was.
    const auto message = [&](const char* success) {
        return Completion{CompletionKind::kMessage, failed ? with_rows : std::string(success) + "\n\n" + with_rows,
                          failed};
    };
    if (SaveRouteOf(output_type).ToMailServer()) return message(kDataSaved);
    if (output_type == SaveOutputType::kDbx) return message(kDataSavedInOutlookExpress);
    return {CompletionKind::kSavedFilesDialog, summary, failed};
}

}  // namespace pst
