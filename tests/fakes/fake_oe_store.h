// An in-memory Outlook Express store for the tests of the save's store
// logic: it records every folder, every piece written and every commit and
// read mark, and fails where a test tells it to.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/oe_store.h"

namespace pst {

class FakeOeStore final : public OeStore {
public:
    struct Folder {
        OeFolderId id = 0;
        OeFolderId parent = 0;
        std::string name;
    };
    struct Message {
        OeFolderId folder = 0;
        OeMessageId id = 0;
        std::string bytes;
        bool read = true;
    };

    // Scripted failures.
    bool fail_initialize = false;
    bool fail_listing = false;
    std::set<std::string> refuse_folder_names;  // CreateFolder fails for these
    std::optional<int> fail_write_number;       // the n-th Write (from 1) of a stream fails
    bool fail_commit = false;
    bool fail_mark = false;
    bool fail_flush = false;

    // What happened.
    bool initialized = false;
    std::vector<Folder> folders;             // in creation order
    std::vector<Message> messages;           // committed messages
    std::vector<std::size_t> write_sizes;    // every Write's size, across streams
    std::vector<OeFolderId> opened;          // OpenFolder calls
    int streams_created = 0;
    int flushes = 0;

    void AddFolder(OeFolderId id, OeFolderId parent, std::string name);
    std::vector<const Message*> MessagesIn(OeFolderId folder) const;

    bool Initialize() override;
    std::optional<std::vector<OeFolderProps>> SubFolders(OeFolderId parent) override;
    std::optional<OeFolderId> CreateFolder(OeFolderId parent, std::string_view name) override;
    std::optional<OeFolderProps> FolderProps(OeFolderId id) override;
    std::unique_ptr<OeStoreFolder> OpenFolder(OeFolderId id) override;
    bool Flush() override;
    const std::string& LastError() const override { return error_; }

private:
    OeFolderId next_id_ = 100;
    std::string error_;
};

}  // namespace pst
