// Lists the folders of an Outlook Express store as a tree for the folder
// picker: each folder becomes an item holding its folder id. The store is
// outside input (a folder the user points at): the walk visits each folder
// once and stops at a bounded depth, so a damaged folder list cannot hold it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/folder_tree_model.h"
#include "platform/oe_store.h"

namespace pst {

inline constexpr int kOeFolderImage = 3;
inline constexpr int kMaxOeFolderDepth = 64;

inline constexpr const char* kOeInitFailedText = "Unable to initialize oe instance";
inline constexpr const char* kOeCreateFailedText = "Unable to create oe instance";
inline constexpr const char* kOeOpenFailedText = "Fail to create oe instance";

// The program's Outlook Express store in folder, opened to be read only (a
// folder without a store lists as an empty store), for the picker to list.
std::unique_ptr<OeStore> OpenOeStoreToList(const std::filesystem::path& folder);
// The name the picker shows above a store's folders ("Outlook Express").
const char* OeStoreRootName();

// Where the lister puts the folders: the picker's tree control, or a
// recording fake in the tests.
class OeFolderTreeSink {
public:
    virtual ~OeFolderTreeSink() = default;
    // Adds a folder as the last child of parent (kTreeRoot for the top);
    // the new item's id.
    virtual TreeItem AddFolder(TreeItem parent, std::string_view name, int image, OeFolderId folder) = 0;
};

class COeFolderLister {
public:
    // The lister uses the store; the caller owns it.
    explicit COeFolderLister(OeStore& store);
    ~COeFolderLister();

    // Opens the store for the given tree. False, with the error text set,
    // when the store cannot be opened.
    bool Initialize(OeFolderTreeSink& tree);
    // Adds the sub-folders of folder (and theirs) below parent_item.
    void FillFolderTree(OeFolderId folder, TreeItem parent_item);

    void SetErrorText(std::string text) { error_text_ = std::move(text); }
    // The last error ("Fail to create oe instance" and the like); empty when
    // none.
    const std::string& ErrorText() const { return error_text_; }
    // The store's own reason for the last error.
    const std::string& ErrorReason() const { return error_reason_; }

private:
    OeStore& store_;
    OeFolderTreeSink* tree_ = nullptr;
    std::string error_text_;
    std::string error_reason_;
};

}  // namespace pst
