#include "export/opening/work_files.h"

#include <cstdlib>
#include <string>
#include <system_error>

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
