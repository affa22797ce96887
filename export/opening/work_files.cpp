#include "export/opening/work_files.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/filetime.h"
#include "platform/work_folder.h"

namespace pst {
namespace {

// The folder at path, made with mode 0700 when missing (and create is set);
// empty when it is not a real folder owned by this user.
std::filesystem::path PrivateFolder(const std::filesystem::path& path, bool create = true) {
    if (create) ::mkdir(path.c_str(), 0700);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {};
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return {};
    return path;
}

// The runtime folder's exchange folder (empty without a runtime folder), and
// the one in the temporary folder.
std::filesystem::path RuntimeExchangeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        std::error_code error;
        if (std::filesystem::is_directory(runtime, error)) return std::filesystem::path(runtime) / "pst-recovery";
    }
    return {};
}

std::filesystem::path TempExchangeFolder() { return SystemTempFolder() / ("pst-recovery-" + std::to_string(::getuid())); }

}  // namespace

std::filesystem::path GetEngineExchangeFolder() {
    if (const auto runtime = RuntimeExchangeFolder(); !runtime.empty()) {
        if (auto folder = PrivateFolder(runtime); !folder.empty()) return folder;
    }
    return PrivateFolder(TempExchangeFolder());
}

int RemoveStaleSessionFiles() {
    int removed = RemoveStaleWorkFiles(SystemTempFolder());
    // Either exchange folder, where there is one: none is made for this.
    for (const std::filesystem::path& folder : {RuntimeExchangeFolder(), TempExchangeFolder()}) {
        if (!folder.empty() && !PrivateFolder(folder, false).empty()) removed += RemoveStaleWorkFiles(folder);
    }
    return removed;
}

bool DeleteDirectoryTree(const std::filesystem::path& folder) {
    if (folder.empty()) return false;
    return RemoveTreeNoFollow(folder);
}

namespace {

// Deletes the entries of an open listing (read from where it stands) but
// those named in keep; folders go with everything in them, links as links.
void DeleteListedEntries(DIR* listing, const std::filesystem::path& folder, std::span<const std::string> keep) {
    // One pass over the entries, files deleted by their name in the folder
    // without a look at each first.
    const int folder_fd = ::dirfd(listing);
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            is_folder = ::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        // A link is deleted as a link, never followed.
        if (is_folder) {
            folders.emplace_back(name);
        } else {
            ::unlinkat(folder_fd, entry->d_name, 0);
        }
    }
    for (const std::string& name : folders) RemoveTreeNoFollow(folder / name);
}

}  // namespace

void EmptyFolder(const std::filesystem::path& folder, std::span<const std::string> keep) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;
    DeleteListedEntries(listing, folder, keep);
    ::closedir(listing);
}

FolderEmptier::~FolderEmptier() { Close(); }

void FolderEmptier::Close() {
    if (listing_ != nullptr) ::closedir(listing_);
    listing_ = nullptr;
    folder_.clear();
}

void FolderEmptier::Empty(const std::filesystem::path& folder, std::span<const std::string> keep) {
    if (listing_ != nullptr && folder == folder_) {
        // Read again from the start: the listing then shows the folder as
        // it is now, as a new one would.
        ::rewinddir(listing_);
    } else {
        Close();
        listing_ = ::opendir(folder.c_str());
        if (listing_ == nullptr) return;
        folder_ = folder;
    }
    DeleteListedEntries(listing_, folder, keep);
}

TempFileGuard::~TempFileGuard() {
    if (path_.empty()) return;
    std::error_code error;
    std::filesystem::remove(path_, error);
}

OleDateTime DateFromFileTime(std::uint64_t filetime) {
    const auto local = FileTimeToLocal(filetime);
    if (!local) return {};
    return OleDateTime::FromParts(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour,
                                  local->tm_min, local->tm_sec);
}

}  // namespace pst
