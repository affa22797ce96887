/*
 * Turns the session's folder table and tree into output names: a folder's path levels, walked up
 * from the folder to a stop folder, the output PST name, a folder kind code and sanitised
 * directory levels. FolderDirectoryNamer keeps a tree of nodes, one per directory it has given
 * out, rooted at nodes_[0]. Each call to Assign walks a path down from that root. A level reuses
 * the child already made for the same tree item, or else gets a new child whose name is unique
 * among its siblings. The nodes persist across calls, so one namer serves a whole save.
 */
#include "export/saving/save_naming.h"

#include <array>

#include "engine/recovery/folder_table.h"
#include "engine/session/pst_recovery.h"
#include "platform/ascii_text.h"
#include "platform/safe_file_name.h"

namespace pst {
namespace {

// Folder trees are shallow; this only bounds a damaged tree model.
constexpr int kMaxFolderDepth = 4096;

const FolderEntry* EntryOf(const CPstRecovery& session, TreeItem item) {
    // A negative index means no folder-table row shows the item; otherwise it addresses
    // session.folders directly.
    const long index = session.FindTreeItemIndex(item);
    if (index < 0) return nullptr;
    return &session.folders[static_cast<std::size_t>(index)];
}

void ReplaceEvery(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so the replacement is never scanned again:
    // "A.OST.OST" becomes "A.PST.PST".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::string GetFolderNameByItem(const CPstRecovery& session, TreeItem item) {
    const FolderEntry* entry = EntryOf(session, item);
    return entry != nullptr ? entry->display_name : std::string();
}

std::string GetFolderClassByItem(const CPstRecovery& session, TreeItem item) {
    const FolderEntry* entry = EntryOf(session, item);
    return entry != nullptr ? entry->container_class : std::string();
}

FolderPath GetFolderPath(const CPstRecovery& session, TreeItem item, const std::string& folder_root) {
    const std::string stop_folder = AsciiUppered(folder_root);
    FolderPath path;
    path.levels.push_back(GetFolderNameByItem(session, item));
    path.items.push_back(item);
    // Without a tree model, only the folder's own level is returned.
    if (session.FolderTree() == nullptr) return path;
    const FolderTreeModel& tree = *session.FolderTree();
    TreeItem parent = tree.GetParent(item);
    // The depth bound ends a parent chain that loops, after kMaxFolderDepth steps.
    for (int depth = 0; depth < kMaxFolderDepth && parent != kNoTreeItem && parent != kTreeRoot; ++depth) {
        const std::string name = GetFolderNameByItem(session, parent);
        // An ancestor without a name is skipped, but the walk goes on above it.
        if (!name.empty()) {
            const std::string upper = AsciiUppered(name);
            if (upper == "IPM_SUBTREE" || upper == "TOP OF PERSONAL FOLDERS" || upper == "TOP OF OUTLOOK DATA FILE" ||
                (!stop_folder.empty() && upper == stop_folder)) {
                break;
            }
            // Inserting at the front keeps the levels top-down, with each level's tree item at the
            // same index in items.
            path.levels.insert(path.levels.begin(), name);
            path.items.insert(path.items.begin(), parent);
        }
        parent = tree.GetParent(parent);
    }
    return path;
}

std::string JoinFolderPath(const std::vector<std::string>& levels) {
    std::string joined;
    for (const std::string& level : levels) joined += level + "\\";
    return joined;
}

std::string GetOutputPstName(const std::string& source_path, const std::string& prefix) {
    const std::size_t slash = source_path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? source_path : source_path.substr(slash + 1);
    std::erase(name, '\\');
    name = AsciiUppered(name);
    // The name was upper-cased first, so the match ignores case: "mail.ost" becomes "MAIL.PST".
    ReplaceEvery(name, ".OST", ".PST");
    ReplaceEvery(name, ".NST", ".PST");
    // The name is a file's name on disk: sanitised as a folder level is.
    return SanitizeFolderLevel(prefix + name);
}

std::int32_t GetFolderKind(const std::string& container_class) {
    static constexpr std::array<std::pair<const char*, std::int32_t>, 6> kKinds{{
        {"IPF.NOTE", 1}, {"IPF.TASK", 2}, {"IPF.CONTACT", 3}, {"IPF.APPOINT", 4}, {"IPF.STICKY", 5}, {"IPF.JOURNA", 6},
    }};
    const std::string upper = AsciiUppered(container_class);
    // This is a substring match in array order, and the first hit wins: "IPF.APPOINTMENT" gives 4,
    // and "IPF.JOURNAL" matches "IPF.JOURNA" for 6. An unmatched class falls through to 1.
    for (const auto& [text, kind] : kKinds) {
        if (upper.find(text) != std::string::npos) return kind;
    }
    return 1;
}

void MakeValidFileName(std::string& name) {
    for (char& c : name) {
        switch (c) {
            case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|': c = '_'; break;
            default: break;
        }
    }
}

std::string SanitizeFolderLevel(std::string_view name) {
    std::string level(name);
    MakeValidFileName(level);
    for (char& c : level) {
        if (c == '\\') c = '_';
    }
    auto trim_tail = [](std::string& text) {
        while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    };
    // Trailing dots and blanks are trimmed both before and after SafeFileName, so its result ends
    // with neither.
    trim_tail(level);
    level = SafeFileName(level);
    trim_tail(level);
    return level.empty() ? std::string("_") : level;
}

std::size_t Utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Continuation bytes (10xxxxxx) add no unit. A lead byte of 0xF0 or above starts a
        // four-byte sequence that needs a surrogate pair: "a€😀" counts 1+1+2 = 4.
        if ((byte & 0xC0) == 0x80) continue;
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

std::vector<std::string> FolderDirectoryNamer::Assign(const FolderPath& path, std::vector<std::uint32_t>* occurrences) {
    std::vector<std::string> names;
    if (occurrences != nullptr) occurrences->clear();
    std::size_t node = 0;
    for (std::size_t i = 0; i < path.levels.size(); ++i) {
        // A level without a tree item gets kNoTreeItem, which Child never matches, so that level
        // always gets a new node.
        const TreeItem item = i < path.items.size() ? path.items[i] : kNoTreeItem;
        node = Child(node, item, path.levels[i]);
        names.push_back(nodes_[node].name);
        if (occurrences != nullptr) occurrences->push_back(nodes_[node].occurrence);
    }
    return names;
}

std::size_t FolderDirectoryNamer::Child(std::size_t parent, TreeItem item, const std::string& name) {
    // The same tree item under the same parent always maps back to the directory it got first.
    if (const auto found = nodes_[parent].by_item.find(item); item != kNoTreeItem && found != nodes_[parent].by_item.end()) {
        return found->second;
    }
    const std::string level = SanitizeFolderLevel(name);
    std::string directory = level;
    // Suffixes are tried from 2 upward, compared upper-cased: with "Inbox" and "INBOX (2)" taken,
    // "inbox" becomes "inbox (3)".
    for (int n = 2; nodes_[parent].taken.count(AsciiUppered(directory)) != 0; ++n) {
        directory = level + " (" + std::to_string(n) + ")";
    }
    nodes_[parent].taken.emplace(AsciiUppered(directory), 1);
    // The new node's index is taken before push_back; because the vector may reallocate,
    // nodes_[parent] is indexed again rather than held by reference.
    const std::size_t child = nodes_.size();
    Node node;
    node.name = directory;
    // Occurrences are counted by the unsanitised upper-cased name, so "a:b" and "a?b" count
    // separately although both become "a_b".
    node.occurrence = ++nodes_[parent].named[AsciiUppered(name)];
    nodes_.push_back(std::move(node));
    nodes_[parent].by_item.emplace(item, child);
    nodes_[parent].children.push_back(child);
    return child;
}

}  // namespace pst
