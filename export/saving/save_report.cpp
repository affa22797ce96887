#include "export/saving/save_report.h"

#include <algorithm>

namespace pst {

const char* SaveDropReasonText(SaveDropReason reason) {
    switch (reason) {
        case SaveDropReason::kDeleteMode: return "left out by the deleted-items choice";
        case SaveDropReason::kFilteredOut: return "left out by the save filters";
        case SaveDropReason::kEmptyItem: return "empty item (no sender, subject or date)";
    }
    return "left out";
}

const char* SaveFailureReasonText(SaveFailureReason reason) {
    switch (reason) {
        case SaveFailureReason::kOpenFailed: return "the item could not be read";
        case SaveFailureReason::kEngineStartFailed: return "the save could not be started";
        case SaveFailureReason::kEngineCommandFailed: return "the engine process could not save the item";
        case SaveFailureReason::kEngineGone: return "the engine process ended";
        case SaveFailureReason::kCopyFailed: return "the file could not be written";
        case SaveFailureReason::kMboxNotWritable: return "the MBOX file could not be written";
        case SaveFailureReason::kFolderNotCreated: return "the output folder could not be created";
        case SaveFailureReason::kPathTooLong: return "the path is too long";
        case SaveFailureReason::kImapFailed: return "the mail server refused it";
        case SaveFailureReason::kTargetNotAvailable: return "this output type is not available";
        case SaveFailureReason::kPdfFailed: return "the PDF could not be made";
        case SaveFailureReason::kOutOfMemory: return "the program ran out of memory";
    }
    return "failed";
}

void SaveReport::AddSaved(std::string folder, std::string subject, std::filesystem::path file,
                          std::string read_in_part) {
    SaveReportRow row;
    row.outcome = SaveOutcome::kSaved;
    row.folder = std::move(folder);
    row.subject = std::move(subject);
    row.file = std::move(file);
    row.read_in_part = std::move(read_in_part);
    if (!row.read_in_part.empty()) ++read_in_part_;
    rows_.push_back(std::move(row));
    ++saved_;
}

void SaveReport::AddDropped(std::string folder, std::string subject, SaveDropReason reason) {
    SaveReportRow row;
    row.outcome = SaveOutcome::kDropped;
    row.folder = std::move(folder);
    row.subject = std::move(subject);
    row.drop_reason = reason;
    rows_.push_back(std::move(row));
    ++dropped_;
}

void SaveReport::AddFailed(std::string folder, std::string subject, SaveFailureReason reason, std::string detail) {
    SaveReportRow row;
    row.outcome = SaveOutcome::kFailed;
    row.folder = std::move(folder);
    row.subject = std::move(subject);
    row.failure_reason = reason;
    row.detail = std::move(detail);
    rows_.push_back(std::move(row));
    ++failed_;
}

void SaveReport::TurnSavedRowIntoFailure(SaveReportRow& row, SaveFailureReason reason, const std::string& detail) {
    row.outcome = SaveOutcome::kFailed;
    row.failure_reason = reason;
    row.detail = detail;
    row.file.clear();
    if (!row.read_in_part.empty()) --read_in_part_;
    row.read_in_part.clear();
    --saved_;
    ++failed_;
}

std::size_t SaveReport::RevokeSaved(const std::string& folder, std::size_t count, SaveFailureReason reason,
                                    const std::string& detail) {
    std::size_t turned = 0;
    for (auto row = rows_.rbegin(); row != rows_.rend() && turned < count; ++row) {
        if (row->outcome != SaveOutcome::kSaved || row->folder != folder) continue;
        TurnSavedRowIntoFailure(*row, reason, detail);
        ++turned;
    }
    return turned;
}

std::size_t SaveReport::RevokeSavedFromEnd(const std::string& folder, std::span<const std::size_t> positions,
                                           SaveFailureReason reason, const std::string& detail) {
    if (positions.empty()) return 0;
    const std::size_t deepest = *std::max_element(positions.begin(), positions.end());
    std::size_t turned = 0, position = 0;
    for (auto row = rows_.rbegin(); row != rows_.rend() && position < deepest; ++row) {
        if (row->outcome != SaveOutcome::kSaved || row->folder != folder) continue;
        ++position;
        if (std::find(positions.begin(), positions.end(), position) == positions.end()) continue;
        TurnSavedRowIntoFailure(*row, reason, detail);
        ++turned;
    }
    return turned;
}

std::string SaveHeadline(const SaveReport& report) {
    const std::string in_part = std::to_string(report.ReadInPartCount()) + " of them read in part";
    std::string saved = std::to_string(report.SavedCount()) + " item(s) saved";
    if (report.AllSaved()) {
        if (report.SavedCount() == 0) return "No item needed saving: every item was left out by the save's choices.";
        const std::string all = "All " + std::to_string(report.SavedCount()) + " item(s) were saved";
        return report.ReadInPartCount() == 0 ? all + " successfully." : all + ", " + in_part + ".";
    }
    if (report.ReadInPartCount() > 0) saved += " (" + in_part + ")";
    std::string line = "Not all items were saved: ";
    line += report.stopped ? "the save was stopped after " + saved : saved;
    if (report.FailedCount() > 0) line += ", " + std::to_string(report.FailedCount()) + " item(s) or folder(s) not saved";
    if (report.ended_early && !report.stopped) line += ", the save ended early";
    return line + ".";
}

void SaveReport::SetMessage(std::string text) {
    if (message_.empty()) message_ = std::move(text);
}

void SaveReport::Merge(const SaveReport& other) {
    rows_.insert(rows_.end(), other.rows_.begin(), other.rows_.end());
    saved_ += other.saved_;
    dropped_ += other.dropped_;
    failed_ += other.failed_;
    read_in_part_ += other.read_in_part_;
    if (message_.empty()) {
        message_ = other.message_;
    } else if (!other.message_.empty()) {
        message_ += "\n" + other.message_;
    }
    stopped = stopped || other.stopped;
    ended_early = ended_early || other.ended_early;
    stores.insert(stores.end(), other.stores.begin(), other.stores.end());
    output_folders.insert(output_folders.end(), other.output_folders.begin(), other.output_folders.end());
}

}  // namespace pst
