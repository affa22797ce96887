#include "app/logic/save_completion.h"

#include <map>
#include <vector>

#include "app/logic/save_output_types.h"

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

}  // namespace

std::string SaveReportSummary(const SaveReport& report) {
    ReasonCounts dropped, failed;
    for (const SaveReportRow& row : report.Rows()) {
        if (row.outcome == SaveOutcome::kDropped) dropped.Add(SaveDropReasonText(row.drop_reason));
        if (row.outcome == SaveOutcome::kFailed) failed.Add(SaveFailureReasonText(row.failure_reason));
    }
    std::string text = SaveHeadline(report);
    if (!dropped.Empty()) {
        text += "\nLeft out: " + std::to_string(report.DroppedCount()) + " item(s)";
        dropped.AppendLines(text);
    }
    if (!failed.Empty()) {
        text += "\nNot saved: " + std::to_string(report.FailedCount()) + " item(s) or folder(s)";
        failed.AppendLines(text);
    }
    if (!report.Message().empty()) text += "\n" + report.Message();
    return text;
}

Completion ChooseCompletion(int output_type, bool aborted, const SaveReport& report) {
    const std::string summary = SaveReportSummary(report);
    const bool failed = report.FailedCount() > 0 || report.ended_early;
    if (aborted || report.stopped) return {CompletionKind::kMessage, std::string(kSavingAborted) + "\n\n" + summary, failed};
    // A save that failed before it could write anything is never a success.
    if (report.SavedCount() == 0 && failed) {
        return {CompletionKind::kMessage, std::string(kNothingSaved) + "\n\n" + summary, true};
    }
    if (output_type == kSavePst) return {CompletionKind::kSavedPstFilesDialog, summary, failed};
    // The fixed success texts only when everything was saved; otherwise the
    // summary's headline says how much was.
    const auto message = [&](const char* success) {
        return Completion{CompletionKind::kMessage, failed ? summary : std::string(success) + "\n\n" + summary, failed};
    };
    if (output_type == kSaveImap) return message(kDataSaved);
    if (output_type == kSaveDbx) return message(kDataSavedInOutlookExpress);
    return {CompletionKind::kSavedFilesDialog, summary, failed};
}

}  // namespace pst
