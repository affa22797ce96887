#include "platform/positioned_io.h"

#include <cerrno>
#include <unistd.h>

namespace pst {

bool ReadAllAt(int fd, void* bytes, std::size_t size, std::uint64_t offset) {
    auto* to = static_cast<unsigned char*>(bytes);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, to + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) errno = 0;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteAllAt(int fd, const void* bytes, std::size_t size, std::uint64_t offset, std::size_t* written) {
    const auto* from = static_cast<const unsigned char*>(bytes);
    std::size_t done = 0;
    bool ok = true;
    while (done < size) {
        const ssize_t wrote = ::pwrite(fd, from + done, size - done, static_cast<off_t>(offset + done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote == 0) errno = ENOSPC;
        if (wrote <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (written != nullptr) *written = done;
    return ok;
}

}  // namespace pst
