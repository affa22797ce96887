#include "platform/kept_work_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/positioned_io.h"

namespace pst {

KeptWorkFile::~KeptWorkFile() { Forget(); }

KeptWorkFile::KeptWorkFile(KeptWorkFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), length_(other.length_) {}

KeptWorkFile& KeptWorkFile::operator=(KeptWorkFile&& other) noexcept {
    if (this != &other) {
        Forget();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        length_ = other.length_;
    }
    return *this;
}

bool KeptWorkFile::Rewrite(std::string_view bytes) {
    if (fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return false;
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            Remove();
            return false;
        }
        length_ = static_cast<std::uint64_t>(info.st_size);
    }
    // No O_TRUNC and no cut to nothing first: ext4 writes a file cut to
    // nothing out when it is closed. Only what is left of longer old bytes
    // is cut (a truncation is journalled even when it cuts nothing).
    if (!WriteAllAt(fd_, bytes.data(), bytes.size(), 0)) {
        Remove();
        return false;
    }
    if (length_ > bytes.size() && ::ftruncate(fd_, static_cast<off_t>(bytes.size())) != 0) {
        Remove();
        return false;
    }
    length_ = bytes.size();
    return true;
}

void KeptWorkFile::Remove() {
    Forget();
    if (!path_.empty()) ::unlink(path_.c_str());
}

void KeptWorkFile::Forget() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    length_ = 0;
}

}  // namespace pst
