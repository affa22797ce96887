// The items the engine process took for its PST file, held back from the
// report until a commit of the file holds them: the engine counts the items
// each commit holds (kEngineReplyStoreCommit in
// export/engine_client/engine_protocol.h), and only those are reported as
// saved. When the file ends otherwise (a failed write cut it
// back, the engine died, the close failed) the items after the last commit
// are reported as not saved, each with the reason, and the file is cut back
// to its last commit (or removed when it never had one) so that what is on
// the disk is what the report says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>

#include "export/engine_client/engine_protocol.h"
#include "export/saving/save_report.h"
#include "writer/ndb_writer.h"

namespace pst {

class PstCommitLedger {
public:
    // A new file of the engine (the earlier one was settled when its engine
    // was closed).
    void BeginStore(const std::filesystem::path& path);
    // The engine took an item for the current file (read_in_part: what was
    // lost when only part of it could be read).
    void ItemTaken(std::string folder, std::string subject, std::string read_in_part = {});
    // What a commit reply says; items it holds are reported as saved.
    void Committed(const EngineStoreCommitReply& reply);
    // Reports the items a commit holds and that were not reported yet.
    void ReportCommitted(SaveReport& report);
    // The file will hold nothing more: the items it took after its last
    // commit are reported as not saved with reason and detail.
    void LoseUncommitted(SaveReport& report, SaveFailureReason reason, const std::string& detail);
    // After the engine went away: cuts the file back to its last commit
    // (removes it when it has none, and forgets it), reports the items that
    // commit holds, counted in the file (the engine may have died before
    // telling of it), and loses the items after it. Returns a sentence for
    // the user about the file; empty when there is no file. state, when
    // given, gets what the file was found to be.
    std::string RepairAfterEngineEnd(SaveReport& report, const std::string& detail,
                                     writer::CommitState* state = nullptr);

    const std::filesystem::path& StorePath() const { return path_; }
    bool HasStore() const { return !path_.empty(); }
    // The file takes no more items (a write failed); why.
    bool StoreFull() const { return full_; }
    const std::string& FullReason() const { return full_reason_; }
    std::uint64_t CommittedItems() const { return committed_; }
    // Items taken that no commit holds yet.
    std::size_t Uncommitted() const { return held_.size(); }

private:
    struct HeldItem {
        std::string folder;
        std::string subject;
        std::string read_in_part;
    };
    std::filesystem::path path_;
    std::deque<HeldItem> held_;      // taken, not yet reported
    std::uint64_t taken_ = 0;        // items of this file taken so far
    std::uint64_t reported_ = 0;     // of those, reported (saved or lost)
    std::uint64_t committed_ = 0;    // items the last commit holds
    bool full_ = false;
    std::string full_reason_;
};

}  // namespace pst
