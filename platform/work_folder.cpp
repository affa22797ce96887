#include "platform/work_folder.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pst {
namespace {

// Our own folders are shallow; a deeper tree is not one we made.
constexpr int kMaxRemoveDepth = 64;

// Empties the folder open at dir_fd. Closes dir_fd.
bool RemoveContents(int dir_fd, int depth) {
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        return false;
    }
    bool ok = true;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    for (const std::string& name : names) {
        struct stat info {};
        if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            if (depth >= kMaxRemoveDepth) {
                ok = false;
                continue;
            }
            const int child = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || !RemoveContents(child, depth + 1) ||
                ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
                ok = false;
            }
        } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0) {
            ok = false;
        }
    }
    ::closedir(dir);
    return ok;
}

constexpr char kWorkEntryName[] = "pstrecovery-";
constexpr char kSpillFileEnding[] = ".spill";

// The process id in "pstrecovery-<pid>-...", or 0.
pid_t WorkEntryProcess(std::string_view name) {
    const std::string_view prefix = kWorkEntryName;
    if (!name.starts_with(prefix)) return 0;
    name.remove_prefix(prefix.size());
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9) return 0;
    pid_t pid = 0;
    for (const char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// Whether no process has the id (one of another user still counts as one).
bool ProcessIsGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::string WorkEntryPrefix() { return kWorkEntryName + std::to_string(::getpid()) + "-"; }

int RemoveStaleWorkFiles(const std::filesystem::path& folder) {
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return 0;
    DIR* listing = ::fdopendir(folder_fd);
    if (listing == nullptr) {
        ::close(folder_fd);
        return 0;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const pid_t pid = WorkEntryProcess(entry->d_name);
        if (pid != 0 && pid != ::getpid()) names.emplace_back(entry->d_name);
    }
    int removed = 0;
    for (const std::string& name : names) {
        struct stat info {};
        if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (info.st_uid != ::getuid() || !ProcessIsGone(WorkEntryProcess(name))) continue;
        if (S_ISDIR(info.st_mode)) {
            // Opened without following a link, and only while it is still
            // the folder looked at.
            const int child = ::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat opened {};
            if (child < 0) continue;
            if (::fstat(child, &opened) != 0 || opened.st_ino != info.st_ino || opened.st_dev != info.st_dev) {
                ::close(child);
                continue;
            }
            if (RemoveContents(child, 0) && ::unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR) == 0) ++removed;
        } else if (S_ISREG(info.st_mode) && name.ends_with(kSpillFileEnding)) {
            if (::unlinkat(folder_fd, name.c_str(), 0) == 0) ++removed;
        }
    }
    ::closedir(listing);
    return removed;
}

std::filesystem::path SystemTempFolder() {
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') {
        std::error_code error;
        if (std::filesystem::is_directory(tmpdir, error)) return tmpdir;
    }
    return "/tmp";
}

bool CreateDirectoryPath(const std::filesystem::path& folder) {
    if (folder.empty()) return false;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return std::filesystem::is_directory(folder, error);
}

bool RemoveTreeNoFollow(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return errno == ENOENT;
    if (!S_ISDIR(info.st_mode)) return false;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool emptied = RemoveContents(fd, 0);
    return ::rmdir(folder.c_str()) == 0 && emptied;
}

std::unique_ptr<WorkFolder> WorkFolder::Create(const std::filesystem::path& parent,
                                               std::error_code& error) {
    error.clear();
    const std::filesystem::path given = parent.empty() ? SystemTempFolder() : parent;
    if (!CreateDirectoryPath(given)) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return nullptr;
    }
    // The folder's path is whole and plain (no "." or ".."), whatever the
    // parent was called (a relative TMPDIR): the helpers that get it run
    // elsewhere and take only such a path.
    const std::filesystem::path base = std::filesystem::canonical(given, error);
    if (error) return nullptr;
    std::string pattern = (base / (WorkEntryPrefix() + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = std::error_code(errno, std::generic_category());
        return nullptr;
    }
    struct stat info {};
    if (::lstat(pattern.c_str(), &info) != 0) {
        error = std::error_code(errno, std::generic_category());
        return nullptr;
    }
    return std::unique_ptr<WorkFolder>(new WorkFolder(pattern, info.st_dev, info.st_ino));
}

WorkFolder::~WorkFolder() { Remove(); }

bool WorkFolder::Remove() {
    if (removed_) return false;
    removed_ = true;
    struct stat info {};
    if (::lstat(path_.c_str(), &info) != 0) return false;
    // Only the very folder this object made: not a link, not a replacement.
    if (!S_ISDIR(info.st_mode) || info.st_dev != device_ || info.st_ino != inode_) return false;
    return RemoveTreeNoFollow(path_);
}

}  // namespace pst
