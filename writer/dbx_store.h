// The program's Outlook Express store: a folder holding Folders.dbx (every
// folder's id, parent, name and message file) and one message file per
// folder, in the DBX format that mail clients and converters read.
//
// A store that already exists is opened and extended: folders are added to
// its folder list and messages to the end of their folder's file; nothing
// already in it is rewritten. Messages are written straight to the file in
// 512-byte blocks, so memory does not grow with their size.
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
#include <string>
#include <vector>

#include "platform/oe_store.h"
#include "writer/dbx_file.h"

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
    bool WriteFolderInfo(FolderRecord& record);
    bool FlushFolderList();
    std::optional<std::string> NewFileName(std::string_view folder_name);
    bool FlushOpenFile(OpenFile& file);

    std::filesystem::path folder_;
    DbxStoreMode mode_;
    bool initialized_ = false;
    bool flush_failed_ = false;  // a folder's index could not be written since the last Flush
    std::string error_;
    std::unique_ptr<dbx::DbxFile> folder_list_;
    std::map<OeFolderId, FolderRecord> folders_;
    std::vector<OeFolderId> order_;  // ids in folder-list order
    std::map<OeFolderId, std::weak_ptr<OpenFile>> open_files_;
};

// A folder list's name bytes as text, and text as the bytes to store.
std::string DbxNameToUtf8(std::string_view stored);
std::string Utf8ToDbxName(std::string_view name);

}  // namespace pst
