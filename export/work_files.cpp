#include "export/work_files.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/filetime.h"
#include "platform/work_folder.h"

namespace pst {
namespace {

// The folder at path, made with mode 0700 when missing; empty when it is
// not a real folder owned by this user.
std::filesystem::path PrivateFolder(const std::filesystem::path& path) {
    ::mkdir(path.c_str(), 0700);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {};
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return {};
    return path;
}

}  // namespace

std::filesystem::path GetEngineExchangeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        std::error_code error;
        if (std::filesystem::is_directory(runtime, error)) {
            if (auto folder = PrivateFolder(std::filesystem::path(runtime) / "pst-recovery"); !folder.empty()) {
                return folder;
            }
        }
    }
    return PrivateFolder(SystemTempFolder() / ("pst-recovery-" + std::to_string(::getuid())));
}

bool DeleteDirectoryTree(const std::filesystem::path& folder) {
    if (folder.empty()) return false;
    return RemoveTreeNoFollow(folder);
}

void EmptyFolder(const std::filesystem::path& folder, std::span<const std::string> keep) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return;
    std::vector<std::filesystem::path> entries;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        if (std::find(keep.begin(), keep.end(), it->path().filename().string()) != keep.end()) continue;
        entries.push_back(it->path());
    }
    for (const auto& entry : entries) {
        if (std::filesystem::is_directory(std::filesystem::symlink_status(entry, error))) {
            RemoveTreeNoFollow(entry);
        } else {
            std::filesystem::remove(entry, error);
        }
    }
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
