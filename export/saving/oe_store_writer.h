// Saving recovered mail into an Outlook Express store: one store for the
// whole save, the checked folder's path made as a chain of store folders
// below the folder the user picked (existing folders of the same name are
// reused, so two saves fill the same folders), and each message streamed in
// 512-byte pieces into the current folder, committed and marked unread.
//
// Nothing is lost silently: a store that cannot be opened, a folder that
// cannot be made (its messages are counted as failed, never filed into its
// parent) and a message that cannot be written are all in the report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_source.h"
#include "platform/oe_store.h"

namespace pst {

// Messages are copied into the store in pieces of this size.
inline constexpr std::size_t kOeMessagePieceSize = 512;

// Folder paths as the save names them: levels each followed by '\'.
// The number of levels of "Inbox\Sub\" is 2; a path that begins with '\'
// has none.
int CountPathLevels(std::string_view path);
// The name of level i (from 0); empty when the path has fewer levels.
std::string GetPathLevel(std::string_view path, int level);
// The path up to and including level i, without its closing '\'.
std::string GetPathPrefix(std::string_view path, int level);

struct OeFailureRecord {
    std::string folder;  // the folder path (levels joined by '\')
    std::string what;    // "open store", "create folder", "open folder", "save message", "mark unread", "write index",
                         // "write messages"
    std::string reason;
    // "write index": the messages of the folder that were committed but are
    // not in the store, as its index could not be written; "write messages":
    // the messages saved before (counted saved until then) whose bytes a
    // failed write of the store lost.
    int messages_lost = 0;
    // The caller's name of the folder those messages were saved from (given
    // to CreateOeFolderPath): a store writing indexes in the background
    // reports such a failure while a later folder is being filled.
    std::string label;
};

struct OeSaveReport {
    bool store_open = false;
    std::string message;  // why the save could not start
    int folders_created = 0;
    int folders_failed = 0;
    int messages_saved = 0;
    int messages_failed = 0;
    std::vector<OeFailureRecord> failures;
};

class OeStoreWriter {
public:
    explicit OeStoreWriter(OeStore& store);
    ~OeStoreWriter();
    OeStoreWriter(const OeStoreWriter&) = delete;
    OeStoreWriter& operator=(const OeStoreWriter&) = delete;

    // Opens the store. False, with the report's message set, when it cannot.
    bool CreateOeStore();

    // Finds or makes each level below parent and opens the last one as the
    // current folder (the parent itself for a path with no level). False
    // when a level cannot be made or the folder cannot be opened: there is
    // then no current folder and the folder's messages count as failed.
    // label is the caller's name of the folder's messages (OeFailureRecord).
    bool CreateOeFolderPath(std::string_view folder_path, OeFolderId parent);
    bool CreateOeFolderPath(const std::vector<std::string>& levels, OeFolderId parent, std::string label = {});

    // The id of parent's sub-folder named exactly name (case-sensitive), or
    // 0 when there is none.
    OeFolderId FindOeSubFolder(std::string_view name, OeFolderId parent);
    // The new sub-folder's id, or nothing (counted in the report).
    std::optional<OeFolderId> CreateOeSubFolder(std::string_view name, OeFolderId parent);
    // Makes id the current folder (releasing the previous one).
    bool OpenOeFolder(OeFolderId id);

    // Streams a message file into the current folder in pieces of
    // kOeMessagePieceSize, commits it unless a piece failed, and marks it
    // unread. False (counted as failed, with the reason) when the message
    // was not saved.
    bool OePutMessage(const std::filesystem::path& message_file);
    bool OePutMessage(ByteSource& message);
    // The same for a message in memory: the pieces are written straight
    // from it.
    bool OePutMessage(std::span<const std::uint8_t> message);

    // Writes what the store still holds back and releases the current
    // folder. False when the store could not write it (in the report).
    bool Close();

    bool HasCurrentFolder() const { return current_ != nullptr; }
    const OeSaveReport& Report() const { return report_; }

private:
    // Opens a stream in the current folder, lets write fill it (a failure's
    // reason ends the message uncommitted), commits it and marks it unread.
    bool PutMessagePieces(const std::function<std::optional<std::string>(OeMessageStream&)>& write);
    // Takes the messages the current folder's store lost in a failed write
    // out of the saved ones, as a "write messages" failure.
    void CountLostMessages();
    void Fail(std::string what, std::string reason);
    bool ReleaseCurrent();
    // Takes the outcomes of folders let go (all of them when wait): a folder
    // whose index could not be written loses the messages saved into it.
    bool CollectReleases(bool wait);
    void CountRelease(const OeFolderRelease& outcome);

    OeStore& store_;
    bool open_ = false;
    std::unique_ptr<OeStoreFolder> current_;
    std::string current_path_;  // for the report
    // Set when the current folder chain could not be made: the reason its
    // messages fail.
    std::string folder_failure_;
    int pending_ = 0;  // messages of the current folder not yet in its written index
    std::string current_label_;
    // Folders let go whose outcome the store has not given yet.
    struct Release {
        std::uint64_t ticket = 0;
        std::string path;
        std::string label;
        int messages = 0;
    };
    std::vector<Release> releases_;
    std::uint64_t next_ticket_ = 0;
    OeSaveReport report_;
};

}  // namespace pst
