#include "tools/pst_engine/engine_input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pst::engine_process {

std::optional<std::string> ReadEngineInputFile(const std::filesystem::path& path, std::uintmax_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && static_cast<std::uintmax_t>(status.st_size) <= limit) {
        std::string content(static_cast<std::size_t>(status.st_size), '\0');
        std::size_t done = 0;
        bool failed = false;
        while (done < content.size()) {
            const ssize_t got = ::read(fd, content.data() + done, content.size() - done);
            if (got < 0 && errno == EINTR) continue;
            // A file cut shorter while it was read is refused as unreadable.
            if (got <= 0) {
                failed = true;
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        if (!failed) bytes = std::move(content);
    }
    ::close(fd);
    return bytes;
}

}  // namespace pst::engine_process
