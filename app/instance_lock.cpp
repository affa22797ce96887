#include "app/instance_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include <wx/defs.h>
#include <wx/string.h>
#include <wx/snglinst.h>

#include "platform/work_folder.h"

namespace pst {

std::filesystem::path UserRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    if (runtime != nullptr && runtime[0] == '/' && std::filesystem::is_directory(runtime, error)) return runtime;
    // No runtime folder: a folder of this user's own, not shared with others.
    const std::filesystem::path folder = SystemTempFolder() / ("pst-recovery-" + std::to_string(::getuid()));
    ::mkdir(folder.c_str(), 0700);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()) return folder;
    // Someone else's folder or a link: fall back to the home folder.
    const char* home = std::getenv("HOME");
    return home != nullptr ? std::filesystem::path(home) : SystemTempFolder();
}

InstanceLock::InstanceLock() : folder_(UserRuntimeFolder()) {
    checker_ = std::make_unique<wxSingleInstanceChecker>();
    checker_->Create("pst-recovery.lock", wxString::FromUTF8(folder_.string()));
}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::IsAnotherRunning() const { return checker_->IsAnotherRunning(); }

}  // namespace pst
