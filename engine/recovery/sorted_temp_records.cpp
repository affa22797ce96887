/*
 * Wraps a nameless temporary file descriptor, closed on destruction, with positioned reads and
 * writes of whole buffers that throw std::system_error naming what the file holds.
 */
#include "engine/recovery/sorted_temp_records.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/nameless_temp_file.h"
#include "platform/positioned_io.h"

namespace pst {

TempRecordFile::TempRecordFile(const char* what) : fd_(OpenNamelessTempFile()), what_(what) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), std::string("cannot create the temporary file of ") + what_);
}

TempRecordFile::~TempRecordFile() {
    // Only a descriptor that was opened is closed.
    if (fd_ >= 0) ::close(fd_);
}

void TempRecordFile::WriteAt(const void* bytes, std::size_t size, std::uint64_t offset) {
    if (!WriteAllAt(fd_, bytes, size, offset)) {
        throw std::system_error(errno, std::generic_category(), std::string("cannot write the temporary file of ") + what_);
    }
}

void TempRecordFile::ReadAt(void* bytes, std::size_t size, std::uint64_t offset) const {
    if (!ReadAllAt(fd_, bytes, size, offset)) {
        // ReadAllAt may fail without setting errno, so EIO is reported then and the error code is
        // never zero.
        const int error = errno != 0 ? errno : EIO;
        throw std::system_error(error, std::generic_category(), std::string("cannot read the temporary file of ") + what_);
    }
}

}  // namespace pst
