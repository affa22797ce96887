/*
 * Keeps at most one PstWriter at a time and follows it through three states: a claimed empty file
 * (claimed_), a made file (writer_), and a file abandoned after a failed write (broken_). Open is
 * Claim followed by Begin. SelectFolder and AddMessage need a writer that has not broken. Begin,
 * CommitIfDue, GiveUp and Close record each commit or cut-back in news_, which TakeCommitNews
 * hands out once. The destructor calls Close, so a claimed file that was never made is unlinked,
 * and an open file is closed with its pending items committed.
 */
#include "tools/pst_engine/pst_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/failure_reason.h"

namespace pst::engine_process {

namespace fs = std::filesystem;

// Code 1, and every value outside 2 to 6 (including 0 and negative codes), gives Mail.
writer::FolderKind FolderKindOfCode(std::int32_t code) {
    switch (code) {
        case 2: return writer::FolderKind::Tasks;
        case 3: return writer::FolderKind::Contacts;
        case 4: return writer::FolderKind::Calendar;
        case 5: return writer::FolderKind::Notes;
        case 6: return writer::FolderKind::Journal;
        default: return writer::FolderKind::Mail;
    }
}

std::vector<writer::FolderLevel> FolderLevelsOf(const std::string& path) {
    std::vector<writer::FolderLevel> levels;
    for (EngineFolderLevel& level : DecodeEngineFolderPath(path)) levels.push_back({std::move(level.name), level.occurrence});
    return levels;
}

// Only the last dot starts the extension: ("a.b.pst", 2) gives "a.b_2.pst", and ("README", 3)
// gives "README_3". A dot at position 0 is not an extension, so (".pst", 2) gives ".pst_2".
std::string NumberedPstName(const std::string& wish, int attempt) {
    if (attempt <= 1) return wish;
    const std::size_t dot = wish.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? wish : wish.substr(0, dot);
    const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : wish.substr(dot);
    return stem + "_" + std::to_string(attempt) + extension;
}

PstOutput::~PstOutput() {
    std::string ignored;
    Close(ignored);
}

bool PstOutput::Open(const fs::path& folder, const std::string& wished_name, std::string& error) {
    return Claim(folder, wished_name, error) && Begin(error);
}

bool PstOutput::Claim(const fs::path& folder, const std::string& wished_name, std::string& error) {
    // An old file that did not close cleanly is as complete as it gets; the
    // new one starts anyway.
    Close(error);
    // Close's error about the old file is dropped, so a successful claim returns with an empty
    // error.
    error.clear();
    // Claim a free name first, so that no existing file is replaced and a
    // second engine writing into the same folder cannot take the same name.
    for (int attempt = 1; attempt <= kMaxPstNameTries; ++attempt) {
        const std::string name = NumberedPstName(wished_name, attempt);
        const fs::path candidate = folder / name;
        // With O_EXCL, creation fails with EEXIST whenever the name is already taken. EEXIST is
        // the only error that moves on to the next number; any other error ends the claim.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            error = "The folder " + folder.string() + " cannot be written: " + std::string(std::strerror(errno));
            return false;
        }
        ::close(fd);
        const std::size_t dot = name.rfind('.');
        path_ = candidate;
        // The store name is the claimed name without its last extension, so "Out_2.pst" becomes
        // "Out_2".
        store_name_ = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        claimed_ = true;
        return true;
    }
    error = "no free name for the PST file";
    return false;
}

bool PstOutput::Begin(std::string& error) {
    if (!claimed_) {
        error = "no name was claimed for the PST file";
        return false;
    }
    // Cleared before the attempt: on failure the file is unlinked here, so Close must not treat it
    // as claimed again.
    claimed_ = false;
    try {
        writer_ = std::make_unique<writer::PstWriter>(path_, store_name_, clock_);
    } catch (const std::exception& failure) {
        // Never committed: no reader may take it for a file.
        ::unlink(path_.c_str());
        error = FailureReason(failure);
        EngineStoreCommitReply news;
        news.state = EngineCommitState::kRemoved;
        news.reason = "the PST file " + path_.string() + " could not be made and was removed: " + error;
        news_ = news;
        return false;
    }
    // A new file starts with no selected folder and none of the previous file's failure.
    // NoteCommit then posts the first commit's counts.
    folder_.reset();
    broken_ = false;
    broken_reason_.clear();
    NoteCommit();
    return true;
}

bool PstOutput::SelectFolder(const std::vector<writer::FolderLevel>& levels, writer::FolderKind kind,
                             std::string& error) {
    if (!writer_ || broken_) {
        error = writer_ ? RefusalAfterFailedWrite() : "a folder was selected with no PST open";
        return false;
    }
    try {
        folder_ = writer_->CreateFolderAt(levels, kind);
        return true;
    } catch (const std::exception& failure) {
        error = FailureReason(failure);
        return false;
    }
}

bool PstOutput::AddMessage(const writer::OutMessage& message, std::string& error) {
    if (!writer_ || broken_) {
        error = writer_ ? RefusalAfterFailedWrite() : "an item came with no PST open";
        return false;
    }
    try {
        // With no folder selected, the folder made from empty levels is kept in folder_, so later
        // messages reuse it.
        if (!folder_) folder_ = writer_->CreateFolder({}, writer::FolderKind::Mail);
        writer_->AddMessage(*folder_, message);
    } catch (const std::exception& failure) {
        error = FailureReason(failure);
        // A message the writer refused is that item's failure; a failed
        // write ends the file at its last commit (or the one that holds
        // the messages before the item).
        if (writer_->Failed()) GiveUp(error);
        return false;
    }
    return true;
}

bool PstOutput::CommitDue() const { return writer_ && !broken_ && writer_->CommitDue(); }

void PstOutput::CommitIfDue() {
    if (!CommitDue()) return;
    try {
        writer_->Commit();
        NoteCommit();
    } catch (const std::exception& failure) {
        GiveUp(FailureReason(failure));
    }
}

// Counts come from the writer's committed figures. After Abandon they describe what the cut-back
// file holds, and the state becomes kCutBack with the failure's reason.
void PstOutput::NoteCommit() {
    EngineStoreCommitReply news;
    news.items = writer_->CommittedMessageCount();
    news.size = writer_->CommittedSize();
    if (broken_) {
        news.state = EngineCommitState::kCutBack;
        news.reason = broken_reason_;
    }
    news_ = news;
}

void PstOutput::GiveUp(const std::string& why) {
    // Only the first failure of a file cuts it back and sets the reason.
    if (broken_) return;
    broken_ = true;
    broken_reason_ = why;
    std::string cut_error;
    // When the cut-back itself fails, its error is appended, so the news and later refusals carry
    // both causes.
    if (!writer_->Abandon(cut_error)) broken_reason_ += "; " + cut_error;
    NoteCommit();
}

std::string PstOutput::RefusalAfterFailedWrite() const {
    return "the PST file took no more items after a failed write (" + broken_reason_ + ")";
}

// The pending news is returned and cleared. News posted before the last one was taken replaces it.
std::optional<EngineStoreCommitReply> PstOutput::TakeCommitNews() { return std::exchange(news_, std::nullopt); }

std::uint64_t PstOutput::Size() const { return writer_ ? writer_->Size() : 0; }

std::size_t PstOutput::MessageCount() const { return writer_ ? writer_->MessageCount() : 0; }

bool PstOutput::Close(std::string& error) {
    if (std::exchange(claimed_, false)) {
        // Claimed and never made: the empty file is no output.
        ::unlink(path_.c_str());
    }
    if (!writer_) return true;
    folder_.reset();
    bool closed = true;
    if (broken_) {
        error = RefusalAfterFailedWrite();
        closed = false;
    } else {
        try {
            const std::size_t committed = writer_->CommittedMessageCount();
            writer_->Close();
            // News is posted only when closing committed more items, so a close with nothing new
            // repeats no commit.
            if (writer_->CommittedMessageCount() != committed) NoteCommit();
        } catch (const std::exception& failure) {
            error = FailureReason(failure);
            GiveUp(error);
            closed = false;
        }
    }
    // The writer is dropped on every path, even after a failed close, so IsOpen is false
    // afterwards and the destructor's Close does nothing more.
    writer_.reset();
    return closed;
}

}  // namespace pst::engine_process
