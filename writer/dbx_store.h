// The program's Outlook Express store: a folder holding Folders.dbx (every
// folder's id, parent, name and message file) and one message file per
// folder, in the DBX format that mail clients and converters read.
//
// A store that already exists is opened and extended: folders are added to
// its folder list and messages to the end of their folder's file; nothing
// already in it is rewritten. Messages are written to the file in 512-byte
// blocks through a buffer of a quarter of a megabyte, so memory does not grow
// with their size; while the disk has room to spare, a committed message's
// bytes wait there for the next ones (dbx::DbxFile::RoomToWait), and a write
// that then fails loses the messages that waited: the folder counts them
// (OeStoreFolder::TakeMessagesLost).
//
// A store told to CloseFoldersInBackground closes a folder file let go by
// ReleaseFolder on a thread of its own (writer/dbx_folder_closer.h), with
// the other files let go by then, in the same order as Flush: the file's messages and index reach the disk, then
// the folder list takes its counts, then the file's header points to the
// index. A new folder's record waits in the folder list until that thread
// writes the list, after the folder's file has reached the disk; a new
// store's first folder list reaches the disk on that thread as well. A
// folder let go with nothing written into it is closed at once. Flush waits
// for every folder let go. A crash at any point leaves every file with a
// header that points to an index on the disk: the one before or the new one.
//
// Names: the folder list keeps a name in the system's ANSI code page
// (platform/system_code_page.h) when every character fits there, otherwise
// in UTF-8 (a valid UTF-8 name with other than ASCII
// characters is read back as UTF-8). Message file names are UTF-8, made safe
// for the file system and unique in the folder without regard to case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/oe_store.h"
#include "writer/dbx_file.h"
#include "writer/dbx_folder_closer.h"

namespace pst {

inline constexpr const char* kDbxFolderListName = "Folders.dbx";
inline constexpr const char* kDbxRootFolderName = "Outlook Express";

enum class DbxStoreMode {
    ReadWrite,  // creates the store folder and its folder list when missing
    ReadOnly,   // lists what is there; a folder without a store is an empty store
};

class DbxStore final : public OeStore {
public:
    explicit DbxStore(std::filesystem::path folder, DbxStoreMode mode = DbxStoreMode::ReadWrite);
    ~DbxStore() override;

    bool Initialize() override;
    std::optional<std::vector<OeFolderProps>> SubFolders(OeFolderId parent) override;
    std::optional<OeFolderId> CreateFolder(OeFolderId parent, std::string_view name) override;
    std::optional<OeFolderProps> FolderProps(OeFolderId id) override;
    std::unique_ptr<OeStoreFolder> OpenFolder(OeFolderId id) override;
    bool Flush() override;
    const std::string& LastError() const override { return error_; }
    std::optional<OeFolderRelease> ReleaseFolder(std::unique_ptr<OeStoreFolder> folder,
                                                 std::uint64_t ticket) override;
    std::vector<OeFolderRelease> TakeFolderReleases(bool wait) override;

    // Folders let go by ReleaseFolder are closed on a thread of the store's
    // own (call before Initialize). Otherwise ReleaseFolder closes at once.
    void CloseFoldersInBackground() { background_ = true; }

    // The message file of a folder (for tests and reports).
    std::optional<std::filesystem::path> FolderFile(OeFolderId id) const;

    struct FolderRecord {
        OeFolderId id = 0;
        OeFolderId parent = dbx::kNoParent;
        std::string name;       // UTF-8
        std::string file_name;  // the message file in the store folder; empty for the root
        std::uint32_t message_count = 0;
        std::uint32_t unread_count = 0;
        std::uint32_t info_offset = 0;  // the folder info in Folders.dbx
        std::uint8_t changes = 0;
    };
    // The state of an open message file, shared by the folder objects of one
    // folder.
    struct OpenFile;

private:
    friend class DbxStoreFolder;
    bool Fail(std::string text);
    bool LoadFolderList();
    // These two answer why they failed, or nothing; the folder list's lock
    // is held.
    std::optional<std::string> WriteFolderInfo(FolderRecord& record);
    std::optional<std::string> FlushFolderList();
    std::optional<std::string> NewFileName(std::string_view folder_name);
    // The folder list's index: the newest record of every folder.
    void SetFolderListValues();
    bool FlushOpenFile(OpenFile& file);
    // Writes a folder file's index, then its counts into the folder list,
    // then switches the file's header to the index; why it failed, or
    // nothing. Take the folder list's lock themselves; CloseInBackground is
    // the closing thread's, for every file let go since it last ran, with
    // the waits for the disk shared: why each failed, or nothing.
    std::optional<std::string> WriteOpenFile(OpenFile& file);
    std::vector<std::optional<std::string>> CloseInBackground(const std::vector<OpenFile*>& files);
    // The folder list written by the closing thread, the lock let go while
    // the disk takes it, so the save can go on making folders.
    std::optional<std::string> FlushFolderListInSteps();
    // Its second half: the index written, the folders' new files and the
    // index reach the disk, then the header is switched to it and made
    // durable.
    std::optional<std::string> SettleFolderListIndex(const dbx::DbxFile::IndexSwitch& index,
                                                     const std::vector<std::filesystem::path>& new_files);
    void PostFolderListFlush();
    // After a commit: has the closing thread hand the file's newly written
    // megabytes to the disk.
    void AskWriteback(const std::shared_ptr<OpenFile>& file);

    std::filesystem::path folder_;
    DbxStoreMode mode_;
    bool initialized_ = false;
    bool flush_failed_ = false;  // a folder's index could not be written since the last Flush
    std::string error_;
    std::unique_ptr<dbx::DbxFile> folder_list_;
    std::map<OeFolderId, FolderRecord> folders_;
    std::vector<OeFolderId> order_;  // ids in folder-list order
    std::map<OeFolderId, std::weak_ptr<OpenFile>> open_files_;

    bool background_ = false;
    // Held over folders_, order_ and folder_list_ when the closing thread
    // exists; it touches nothing else of the store's.
    mutable std::mutex list_mutex_;
    std::vector<std::filesystem::path> new_files_;  // to reach the disk before the list names them
    bool list_flush_posted_ = false;
    std::set<OeFolderId> closing_;  // folders posted to the closing thread
    std::mutex released_mutex_;
    std::vector<OeFolderRelease> released_;
    std::vector<std::pair<std::shared_ptr<OpenFile>, std::uint64_t>> waiting_closings_;  // let go, with tickets
    // Last: it ends (running what was posted) before what it uses.
    std::unique_ptr<dbx::FolderCloser> closer_;
};

// A folder list's name bytes as text, and text as the bytes to store.
std::string DbxNameToUtf8(std::string_view stored);
std::string Utf8ToDbxName(std::string_view name);

}  // namespace pst
