// The names a save gives its output: the relative path of a folder (as
// levels, joined at the edge), the output PST name, the folder kind code
// the engine process takes, and the sanitising of names read from a file
// before they become a directory, an MBOX file or an engine path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder_tree_model.h"

namespace pst {

class CPstRecovery;

// The folder's display name in the folder table (first row showing the tree
// item), or its container class; empty when no row shows it.
std::string GetFolderNameByItem(const CPstRecovery& session, TreeItem item);
std::string GetFolderClassByItem(const CPstRecovery& session, TreeItem item);

// The levels of the folder's path from just below the stop folder down to
// the folder itself: its own name last, every ancestor with a name above it
// up to (not including) "IPM_SUBTREE", "TOP OF PERSONAL FOLDERS", "TOP OF
// OUTLOOK DATA FILE" or the stop folder (folder_root, compared upper-cased).
// Ancestors without a folder-table name (the file's root item) are passed
// over. Names are not sanitised here.
struct FolderPath {
    std::vector<std::string> levels;  // from the top down
    std::vector<TreeItem> items;      // the tree item of each level
};
FolderPath GetFolderPath(const CPstRecovery& session, TreeItem item, const std::string& folder_root);
// The levels joined by '\', each followed by one ("Inbox\Projects\").
std::string JoinFolderPath(const std::vector<std::string>& levels);

// The source's file name (after its last '/' or '\'), upper-cased, with
// every ".OST" and then every ".NST" made ".PST", behind the prefix; the
// whole sanitised as a folder level (SanitizeFolderLevel): no control
// character, separator or leading dot.
std::string GetOutputPstName(const std::string& source_path, const std::string& prefix);

// The engine's folder kind of a container class: 1 mail and anything else,
// 2 tasks, 3 contacts, 4 calendar, 5 sticky notes, 6 journal.
std::int32_t GetFolderKind(const std::string& container_class);

// Each of / : * ? " < > | becomes '_' (the backslash stays).
void MakeValidFileName(std::string& name);

// One level of an output path from a name read from a file: MakeValidFileName,
// then the backslash, control characters and bytes that are not UTF-8 become
// '_', trailing dots and blanks go, leading dots become '_', and the result
// is cut to a safe length. A name left empty (or "." / "..") becomes "_".
// Never a separator, never a step out of the folder it is put in, never a
// hidden entry.
std::string SanitizeFolderLevel(std::string_view name);

// The longest output path, in UTF-16 units, a folder may have (output folder
// plus relative folder path).
inline constexpr std::size_t kMaxFolderPathUnits = 245;
// The length of a path in UTF-16 units.
std::size_t Utf16Length(std::string_view text);

// Gives every saved folder its own relative directory within one save:
// sanitised levels, and a level that another folder of the same parent
// already took gets " (2)", " (3)", ... (compared without regard to ASCII
// case).
class FolderDirectoryNamer {
public:
    // The directory levels of the folder: each level sanitised, each tree
    // item of the path keeping the directory it was given first. With
    // occurrences, also which of its parent's folders of its own unsanitised
    // name (compared without ASCII case) each level is, 1 for the first.
    std::vector<std::string> Assign(const FolderPath& path, std::vector<std::uint32_t>* occurrences = nullptr);

private:
    struct Node {
        std::string name;
        std::uint32_t occurrence = 1;
        std::map<std::string, int> taken;            // upper-cased child names
        std::map<std::string, std::uint32_t> named;  // upper-cased unsanitised child names: how many
        std::map<TreeItem, std::size_t> by_item;
        std::vector<std::size_t> children;
    };
    std::size_t Child(std::size_t parent, TreeItem item, const std::string& name);
    std::vector<Node> nodes_{Node{}};
};

}  // namespace pst
