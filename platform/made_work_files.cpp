/*
 * Deletes by name the paths an opening noted, skipping any whose file name is listed in keep, and
 * removes a noted folder as a whole tree when unlink refuses it.
 */
#include "platform/made_work_files.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <unistd.h>

#include "platform/work_folder.h"

namespace pst {

MadeWorkFiles::~MadeWorkFiles() { DeleteAll(); }

void MadeWorkFiles::Note(std::filesystem::path path) {
    if (!path.empty()) paths_.push_back(std::move(path));
}

void MadeWorkFiles::DeleteAll(std::span<const std::string> keep) {
    for (const std::filesystem::path& path : paths_) {
        // Only the file name is compared, so one kept name spares every noted path ending in it.
        if (!keep.empty() && std::find(keep.begin(), keep.end(), path.filename().string()) != keep.end()) continue;
        // unlink takes a file or a link; a folder answers EISDIR.
        if (::unlink(path.c_str()) != 0 && errno == EISDIR) RemoveTreeNoFollow(path);
    }
    // Kept and failed entries are forgotten too, so a later call never deletes them.
    paths_.clear();
}

}  // namespace pst
