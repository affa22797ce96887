#include "platform/nameless_temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/work_folder.h"

namespace pst {

int OpenNamelessTempFile() {
    const std::filesystem::path folder = SystemTempFolder();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // File systems without nameless files: a new name, removed at once. The
    // name is one RemoveStaleWorkFiles clears should the process die
    // between the two calls.
    std::string pattern = (folder / (WorkEntryPrefix() + "XXXXXX.spill")).string();
    fd = ::mkostemps(pattern.data(), 6, O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.c_str());
    return fd;
}

}  // namespace pst
