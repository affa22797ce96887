// The Outlook Express message store as the save and the folder picker drive
// it: a tree of folders named by numeric ids (0 is the store's root), each
// folder taking messages as streams of their MIME bytes. The program's store
// is a folder of DBX files (writer/dbx_store.h); tests use an in-memory fake.
//
// Every call that can fail answers false or nothing and leaves the reason in
// LastError(); nothing here throws for a failure of the store.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pst {

using OeFolderId = std::uint32_t;
using OeMessageId = std::uint32_t;

// The store's root folder: the parent of the top-level folders.
inline constexpr OeFolderId kOeRootFolder = 0;

struct OeFolderProps {
    OeFolderId id = 0;
    std::string name;  // UTF-8
    std::uint32_t message_count = 0;
    std::uint32_t unread_count = 0;
};

// One message being written into a folder. Its bytes are kept only once the
// folder commits it; a stream released without a commit leaves nothing.
class OeMessageStream {
public:
    virtual ~OeMessageStream() = default;
    virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
    virtual const std::string& LastError() const = 0;
};

class OeStoreFolder {
public:
    virtual ~OeStoreFolder() = default;
    virtual OeFolderId Id() const = 0;
    // A new message stream; at most one is open per folder at a time.
    virtual std::unique_ptr<OeMessageStream> CreateStream() = 0;
    // Makes the stream's bytes a message of the folder (marked read, as a
    // store does for a message it receives); its id, or nothing.
    virtual std::optional<OeMessageId> CommitStream(OeMessageStream& stream) = 0;
    // Sets or clears the read mark of messages of this folder.
    virtual bool MarkMessagesAsRead(std::span<const OeMessageId> messages, bool read) = 0;
    virtual const std::string& LastError() const = 0;
    // A store may let committed messages' bytes wait in memory and write
    // several at once: the committed messages a failed write lost since the
    // last call (they are not in the folder), with why; 0 for a store that
    // writes each message as it is committed.
    virtual int TakeMessagesLost(std::string& reason) {
        reason.clear();
        return 0;
    }
};

// What came of letting a folder go (OeStore::ReleaseFolder): when not ok,
// the messages committed into it since it was opened are not in the store.
struct OeFolderRelease {
    std::uint64_t ticket = 0;  // the caller's number for the release
    bool ok = true;
    std::string error;
};

class OeStore {
public:
    virtual ~OeStore() = default;
    // Opens the store, creating an empty one where there is none.
    virtual bool Initialize() = 0;
    // The direct sub-folders of a folder, in the store's order.
    virtual std::optional<std::vector<OeFolderProps>> SubFolders(OeFolderId parent) = 0;
    // Makes a sub-folder (names are matched case-sensitively: "inbox" beside
    // "Inbox" is a second folder); its id, or nothing.
    virtual std::optional<OeFolderId> CreateFolder(OeFolderId parent, std::string_view name) = 0;
    virtual std::optional<OeFolderProps> FolderProps(OeFolderId id) = 0;
    virtual std::unique_ptr<OeStoreFolder> OpenFolder(OeFolderId id) = 0;
    // Writes everything still held back (indexes, counts) to the store.
    virtual bool Flush() = 0;
    // Lets a folder go, writing back what it holds as Flush does. Its
    // outcome, or nothing when the store does that writing in the
    // background: the outcome then comes from a later TakeFolderReleases
    // under the caller's ticket.
    virtual std::optional<OeFolderRelease> ReleaseFolder(std::unique_ptr<OeStoreFolder> folder, std::uint64_t ticket) {
        const bool ok = Flush();
        folder.reset();
        return OeFolderRelease{ticket, ok, ok ? std::string() : LastError()};
    }
    // The outcomes of background releases finished by now; with wait, of
    // every release made so far.
    virtual std::vector<OeFolderRelease> TakeFolderReleases(bool wait) {
        (void)wait;
        return {};
    }
    virtual const std::string& LastError() const = 0;
};

}  // namespace pst
