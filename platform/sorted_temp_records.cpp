#include "platform/sorted_temp_records.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/nameless_temp_file.h"
#include "platform/positioned_io.h"

namespace pst {

TempRecordFile::TempRecordFile(const char* what, DiskRefusal refusal)
    : fd_(OpenNamelessTempFile()), what_(what), refusal_(refusal) {
    if (fd_ < 0 && refusal_ == DiskRefusal::kThrow) Fail("create", errno);
}

TempRecordFile::~TempRecordFile() {
    if (fd_ >= 0) ::close(fd_);
}

void TempRecordFile::Fail(const char* doing, int error) const {
    throw std::system_error(error != 0 ? error : EIO, std::generic_category(),
                            std::string("cannot ") + doing + " the temporary file of " + what_);
}

void TempRecordFile::MoveToMemory() {
    memory_.resize(static_cast<std::size_t>(size_));
    if (size_ != 0 && !ReadAllAt(fd_, memory_.data(), memory_.size(), 0)) Fail("read", errno);
    ::close(fd_);
    fd_ = -1;
}

void TempRecordFile::WriteAt(const void* bytes, std::size_t size, std::uint64_t offset) {
    if (fd_ >= 0) {
        if (WriteAllAt(fd_, bytes, size, offset)) {
            size_ = std::max(size_, offset + size);
            return;
        }
        if (refusal_ == DiskRefusal::kThrow) Fail("write", errno);
        MoveToMemory();
    }
    if (offset + size > memory_.size()) memory_.resize(static_cast<std::size_t>(offset + size));
    std::memcpy(memory_.data() + offset, bytes, size);
    size_ = std::max(size_, offset + size);
}

void TempRecordFile::ReadAt(void* bytes, std::size_t size, std::uint64_t offset) const {
    if (fd_ < 0) {
        if (offset > memory_.size() || size > memory_.size() - offset) Fail("read", EIO);
        std::memcpy(bytes, memory_.data() + offset, size);
        return;
    }
    if (!ReadAllAt(fd_, bytes, size, offset)) Fail("read", errno);
}

}  // namespace pst
