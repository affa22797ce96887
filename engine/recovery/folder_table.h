// The session's folder list: every folder shown in the tree, existing, found
// by the whole-file scan, synthesised or orphan. Entries are only appended
// (the orphan pseudo folder may be taken off the tail again), so an index
// stays valid for the session's life.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ndb/node_ids.h"
#include "platform/folder_tree_model.h"

namespace pst {

// The orphan folders' pseudo NID (the store's fixed folders are in
// node_ids.h).
inline constexpr std::uint64_t kNidOrphanFolders = 1;  // also "All Emails"

struct FolderEntry {
    std::string display_name;
    std::string container_class;
    std::uint64_t nid = 0;
    std::uint64_t parent_nid = 0;  // 0: none
    std::int32_t item_count = 0;
    TreeItem tree_item = kNoTreeItem;  // kNoTreeItem while the folder is not shown
};

class FolderTable {
public:
    void Append(FolderEntry entry);
    void PopBack();

    std::size_t Size() const { return entries_.size(); }
    bool Empty() const { return entries_.empty(); }
    FolderEntry& operator[](std::size_t i) { return entries_[i]; }
    const FolderEntry& operator[](std::size_t i) const { return entries_[i]; }
    const std::vector<FolderEntry>& Entries() const { return entries_; }

    // True when some entry has this NID.
    bool HasNid(std::uint64_t nid) const { return by_nid_.count(nid) != 0; }
    // The index of the first entry with this NID, or -1.
    long FirstWithNid(std::uint64_t nid) const;

    // Sets an entry's tree item, keeping the reverse index in step.
    void SetTreeItem(std::size_t i, TreeItem item);
    // The index of the first entry showing this tree item, or -1.
    long FindTreeItem(TreeItem item) const;

private:
    std::vector<FolderEntry> entries_;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_nid_;
    std::unordered_map<TreeItem, std::vector<std::size_t>> by_item_;
};

// The folder view's image code for a container class: the first of
// "IPF.NOTE" 10, "IPF.TASK" 8, "IPF.CONTACT" 11, "IPF.APPOINT" 1,
// "IPF.STICKY" 5, "IPF.JOURNA" 4 found in the upper-cased class; else 10.
int FolderTypeFromClass(const std::string& container_class);

}  // namespace pst
