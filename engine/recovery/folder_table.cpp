/*
 * Keeps the session's folder entries in a vector, with two reverse indexes from NID and from tree
 * item to the entry indexes that carry them. Append and PopBack only add or remove at the tail and
 * keep both indexes in step. SetTreeItem is the one place an entry's tree item changes. Each index
 * list stays in ascending order, so the lookups answer with the lowest index, or -1.
 */
#include "engine/recovery/folder_table.h"
#include "platform/ascii_text.h"

#include <algorithm>

namespace pst {
namespace {

// Removes every occurrence of value, not only the first.
void Erase(std::vector<std::size_t>& list, std::size_t value) {
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

}  // namespace

void FolderTable::Append(FolderEntry entry) {
    const std::size_t index = entries_.size();
    // Indexes grow with each append, so the NID's list stays ascending and its front is the first
    // entry.
    by_nid_[entry.nid].push_back(index);
    if (entry.tree_item != kNoTreeItem) by_item_[entry.tree_item].push_back(index);
    entries_.push_back(std::move(entry));
}

void FolderTable::PopBack() {
    if (entries_.empty()) return;
    const std::size_t index = entries_.size() - 1;
    const FolderEntry& last = entries_.back();
    auto nids = by_nid_.find(last.nid);
    Erase(nids->second, index);
    if (nids->second.empty()) by_nid_.erase(nids);
    // Going through SetTreeItem drops the entry from by_item_; it must run before pop_back because
    // it reads entries_[index].
    SetTreeItem(index, kNoTreeItem);
    entries_.pop_back();
}

long FolderTable::FirstWithNid(std::uint64_t nid) const {
    auto it = by_nid_.find(nid);
    return it == by_nid_.end() ? -1 : static_cast<long>(it->second.front());
}

void FolderTable::SetTreeItem(std::size_t i, TreeItem item) {
    FolderEntry& entry = entries_[i];
    if (entry.tree_item != kNoTreeItem) {
        auto it = by_item_.find(entry.tree_item);
        if (it != by_item_.end()) {
            Erase(it->second, i);
            if (it->second.empty()) by_item_.erase(it);
        }
    }
    entry.tree_item = item;
    if (item != kNoTreeItem) {
        auto& list = by_item_[item];
        // Inserting at lower_bound keeps the list ascending, e.g. [2, 7] plus 4 gives [2, 4, 7],
        // so front() is the lowest index.
        list.insert(std::lower_bound(list.begin(), list.end(), i), i);
    }
}

long FolderTable::FindTreeItem(TreeItem item) const {
    auto it = by_item_.find(item);
    return it == by_item_.end() || it->second.empty() ? -1 : static_cast<long>(it->second.front());
}

int FolderTypeFromClass(const std::string& container_class) {
    static const std::pair<const char*, int> kCodes[] = {
        {"IPF.NOTE", 10}, {"IPF.TASK", 8}, {"IPF.CONTACT", 11},
        {"IPF.APPOINT", 1}, {"IPF.STICKY", 5}, {"IPF.JOURNA", 4},
    };
    const std::string upper = AsciiUppered(container_class);
    for (const auto& [text, code] : kCodes) {
        // Substring match in table order: "ipf.note.x" upper-cases to "IPF.NOTE.X" and gives 10.
        // An empty or unmatched class falls through to 10.
        if (upper.find(text) != std::string::npos) return code;
    }
    return 10;
}

}  // namespace pst
