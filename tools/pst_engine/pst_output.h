// The engine's output store: one new personal-folder file at a time in the
// output folder the program named, the folder later items go into, and the
// items themselves.
//
// The program sends the same file name again when it splits the output, so
// the name it asks for is only a wish: the file is created under the first of
// "NAME.PST", "NAME_2.PST", "NAME_3.PST" ... that does not exist yet, and an
// existing file is never replaced. The name is claimed (an empty file created
// exclusively) before anything is written, so that the engine can name the
// file to the program before it writes to it (Claim, then Begin). The file is
// committed when it is made, every few hundred items or seconds, and when it
// is closed (before the next one is opened and when the engine ends); each
// commit is news for the program (TakeCommitNews), which counts an item as
// saved only once a commit holds it. After a write error the file is cut back
// to its last commit (on a full disk, to a commit of the items written before
// the one that found no room: writer/pst_writer.h) and takes no more items; a
// file that never committed is removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "export/engine_client/engine_protocol.h"
#include "writer/out_message.h"
#include "writer/pst_writer.h"

namespace pst::engine_process {

// Tried names per open before giving up.
inline constexpr int kMaxPstNameTries = 10000;

// The folder kinds of command 1125: 1 mail (and anything unknown), 2 tasks,
// 3 contacts, 4 calendar, 5 notes, 6 journal.
writer::FolderKind FolderKindOfCode(std::int32_t code);

// A folder path as the program sends it ("Inbox\Projects\", each name and
// occurrence written as EncodeEngineFolderPath writes them) as its levels;
// empty levels are passed over.
std::vector<writer::FolderLevel> FolderLevelsOf(const std::string& path);

// "NAME.PST" for try 1, "NAME_<n>.PST" for try n (the extension as given,
// none when the name has none).
std::string NumberedPstName(const std::string& wish, int attempt);

class PstOutput {
public:
    // clock paces the files' commits (writer::PstWriter; the steady clock
    // unless given).
    explicit PstOutput(writer::PstWriter::Clock clock = {}) : clock_(std::move(clock)) {}
    ~PstOutput();
    PstOutput(const PstOutput&) = delete;
    PstOutput& operator=(const PstOutput&) = delete;

    // Closes any open file, then creates a new one in the folder (Claim,
    // then Begin). Nothing (with a reason) when no name is free or the file
    // cannot be made.
    bool Open(const std::filesystem::path& folder, const std::string& wished_name, std::string& error);
    // Closes any open file, then claims the first free name for the new
    // one: an empty file created exclusively (Path). Nothing (with a
    // reason) when no name is free or the folder cannot be written.
    bool Claim(const std::filesystem::path& folder, const std::string& wished_name, std::string& error);
    // Makes the claimed file a personal-folder file with its first commit.
    // A file that could not be made is removed, and the news says so.
    bool Begin(std::string& error);
    bool IsOpen() const { return writer_ != nullptr; }
    // The created (or claimed) file and its store's display name.
    const std::filesystem::path& Path() const { return path_; }
    const std::string& StoreName() const { return store_name_; }

    // Creates (or finds) the folder that later items go into.
    bool SelectFolder(const std::vector<writer::FolderLevel>& levels, writer::FolderKind kind, std::string& error);
    // Writes one message into the selected folder (the top of the personal
    // folders when none was selected). No commit is made: the item is
    // answered first (CommitIfDue).
    bool AddMessage(const writer::OutMessage& message, std::string& error);
    // Whether enough was added since the last commit for the next one.
    bool CommitDue() const;
    // Commits when one is due. A commit that fails ends the file, and its
    // news says which items the file holds.
    void CommitIfDue();
    // The size of the file when closed now.
    std::uint64_t Size() const;
    std::size_t MessageCount() const;

    // Commits what the file still lacks and closes it; true when there was
    // none open or it closed cleanly.
    bool Close(std::string& error);

    // What the file holds since the last commit or failure that was not
    // taken yet; nothing when there was none.
    std::optional<EngineStoreCommitReply> TakeCommitNews();

private:
    void NoteCommit();
    // After a failed write: the file is cut back to its last commit.
    void GiveUp(const std::string& why);
    // Why a folder, an item or the close is refused once a write failed: the
    // failed write's own cause, so a report names the full disk.
    std::string RefusalAfterFailedWrite() const;

    writer::PstWriter::Clock clock_;
    std::unique_ptr<writer::PstWriter> writer_;
    std::filesystem::path path_;
    std::string store_name_;
    bool claimed_ = false;  // path_ was claimed and is not made yet
    std::optional<std::uint32_t> folder_;
    bool broken_ = false;  // a write failed; no more items go in
    std::string broken_reason_;
    std::optional<EngineStoreCommitReply> news_;
};

}  // namespace pst::engine_process
