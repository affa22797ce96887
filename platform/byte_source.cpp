#include "platform/byte_source.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace pst {

std::size_t ByteSource::ReadZeroFilled(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    // A read leaves the bytes past its count untouched, so only those are
    // zeroed: the whole-file scan reads every byte of the file through here.
    const std::size_t got = std::min(ReadAt(offset, buffer), buffer.size());
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got), buffer.end(), std::uint8_t{0});
    return got;
}

std::size_t ByteSource::ReadGatherAt(std::uint64_t offset, std::span<const std::span<std::uint8_t>> buffers) {
    std::size_t done = 0;
    for (const std::span<std::uint8_t> buffer : buffers) {
        if (offset > UINT64_MAX - done) break;
        const std::size_t got = std::min(ReadAt(offset + done, buffer), buffer.size());
        done += got;
        if (got < buffer.size()) break;
    }
    return done;
}

std::unique_ptr<FileByteSource> FileByteSource::Open(const std::filesystem::path& path,
                                                     std::error_code& error) {
    error.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        error = std::make_error_code(std::errc::is_a_directory);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileByteSource>(new FileByteSource(fd));
}

FileByteSource::~FileByteSource() { ::close(fd_); }

std::uint64_t FileByteSource::Size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || info.st_size < 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

std::size_t FileByteSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    // pread takes a signed offset: anything above its range is past any real file.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::uint64_t at = offset + done;
        if (at > static_cast<std::uint64_t>(INT64_MAX)) break;
        ssize_t got = ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::size_t FileByteSource::ReadGatherAt(std::uint64_t offset,
                                         std::span<const std::span<std::uint8_t>> buffers) {
    // preadv takes at most IOV_MAX pieces; more are rare enough to read one
    // by one.
    if (buffers.size() > IOV_MAX) return ByteSource::ReadGatherAt(offset, buffers);
    std::vector<iovec> pieces;
    pieces.reserve(buffers.size());
    std::size_t total = 0;
    for (const std::span<std::uint8_t> buffer : buffers) {
        if (buffer.empty()) continue;
        pieces.push_back({buffer.data(), buffer.size()});
        total += buffer.size();
    }
    std::size_t done = 0;
    std::size_t first = 0;  // the first piece not yet filled
    while (done < total && first < pieces.size()) {
        const std::uint64_t at = offset + done;
        if (offset > static_cast<std::uint64_t>(INT64_MAX) || at > static_cast<std::uint64_t>(INT64_MAX)) break;
        const ssize_t got = ::preadv(fd_, pieces.data() + first, static_cast<int>(pieces.size() - first),
                                     static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
        // A short read goes on after the bytes it gave.
        std::size_t left = static_cast<std::size_t>(got);
        while (first < pieces.size() && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
        if (left > 0) {
            pieces[first].iov_base = static_cast<std::uint8_t*>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
    }
    return done;
}

std::size_t MemoryByteSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    // An empty buffer may have no storage at all: nothing is copied then.
    if (buffer.empty() || offset >= bytes_.size()) return 0;
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>(buffer.size(), bytes_.size() - offset));
    std::memcpy(buffer.data(), bytes_.data() + offset, count);
    return count;
}

}  // namespace pst
