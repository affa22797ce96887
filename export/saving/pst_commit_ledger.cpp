#include "export/saving/pst_commit_ledger.h"

#include <algorithm>

namespace pst {

void PstCommitLedger::BeginStore(const std::filesystem::path& path) {
    path_ = path;
    held_.clear();
    taken_ = reported_ = committed_ = 0;
    full_ = false;
    full_reason_.clear();
}

void PstCommitLedger::ItemTaken(std::string folder, std::string subject, std::string read_in_part) {
    held_.push_back({std::move(folder), std::move(subject), std::move(read_in_part)});
    ++taken_;
}

void PstCommitLedger::Committed(const EngineStoreCommitReply& reply) {
    // A commit never holds fewer items than the one before.
    committed_ = std::max(committed_, reply.items);
    if (reply.state != EngineCommitState::kCommitted) {
        full_ = true;
        full_reason_ = reply.reason;
    }
    // The file was never whole and the engine removed it: nothing is left
    // to settle, and a later file of that name is none of this one's.
    if (reply.state == EngineCommitState::kRemoved) path_.clear();
}

void PstCommitLedger::ReportCommitted(SaveReport& report) {
    while (!held_.empty() && reported_ < std::min(committed_, taken_)) {
        report.AddSaved(std::move(held_.front().folder), std::move(held_.front().subject), {},
                        std::move(held_.front().read_in_part));
        held_.pop_front();
        ++reported_;
    }
}

void PstCommitLedger::LoseUncommitted(SaveReport& report, SaveFailureReason reason, const std::string& detail) {
    ReportCommitted(report);
    while (!held_.empty()) {
        report.AddFailed(std::move(held_.front().folder), std::move(held_.front().subject), reason, detail);
        held_.pop_front();
        ++reported_;
    }
}

std::string PstCommitLedger::RepairAfterEngineEnd(SaveReport& report, const std::string& detail,
                                                  writer::CommitState* state_found) {
    std::string sentence;
    if (!path_.empty()) {
        std::string why;
        std::uint64_t held = 0;
        std::error_code missing;
        // A file the engine removed itself before it could tell so is gone already.
        const bool gone = std::filesystem::symlink_status(path_, missing).type() == std::filesystem::file_type::not_found;
        const writer::CommitState state =
            gone ? writer::CommitState::kNoCommit : writer::TruncateToLastCommit(path_, why, &held);
        if (state_found != nullptr) *state_found = state;
        const std::string name = path_.string();
        switch (state) {
            case writer::CommitState::kWhole:
            case writer::CommitState::kCutBack:
                // The file's last commit may be later than the last one the
                // engine told of (it ended before it could): what the file
                // holds is saved.
                committed_ = held;
                sentence = "The PST file " + name + " holds the " + std::to_string(std::min(committed_, taken_)) +
                           " item(s) saved before the engine process ended.";
                break;
            case writer::CommitState::kNoCommit: {
                std::error_code error;
                std::filesystem::remove(path_, error);
                committed_ = 0;
                path_.clear();
                sentence = "The PST file " + name + " was never complete and was removed.";
                break;
            }
            case writer::CommitState::kFailed:
                sentence = "The PST file " + name + " could not be checked: " + why;
                break;
        }
    }
    LoseUncommitted(report, SaveFailureReason::kEngineGone, detail);
    return sentence;
}

}  // namespace pst
