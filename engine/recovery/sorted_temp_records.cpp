#include "engine/recovery/sorted_temp_records.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/positioned_io.h"

namespace pst {
namespace {

// A nameless file of the system temporary folder; -1 (errno set) when none
// can be made.
int OpenSortedRecordsFile() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) {
        errno = error.value();
        return -1;
    }
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // File systems without nameless files: a new name, removed at once.
    std::string pattern = (folder / "pst-index-XXXXXX").string();
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.c_str());
    return fd;
}

}  // namespace

TempRecordFile::TempRecordFile(const char* what) : fd_(OpenSortedRecordsFile()), what_(what) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), std::string("cannot create the temporary file of ") + what_);
}

TempRecordFile::~TempRecordFile() {
    if (fd_ >= 0) ::close(fd_);
}

void TempRecordFile::WriteAt(const void* bytes, std::size_t size, std::uint64_t offset) {
    if (!WriteAllAt(fd_, bytes, size, offset)) {
        throw std::system_error(errno, std::generic_category(), std::string("cannot write the temporary file of ") + what_);
    }
}

void TempRecordFile::ReadAt(void* bytes, std::size_t size, std::uint64_t offset) const {
    if (!ReadAllAt(fd_, bytes, size, offset)) {
        const int error = errno != 0 ? errno : EIO;
        throw std::system_error(error, std::generic_category(), std::string("cannot read the temporary file of ") + what_);
    }
}

}  // namespace pst
