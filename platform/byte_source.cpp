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
    const std::uint64_t size = info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size);
    return std::unique_ptr<FileByteSource>(new FileByteSource(fd, size));
}

FileByteSource::~FileByteSource() { ::close(fd_); }

std::uint64_t FileByteSource::Size() const { return size_.load(std::memory_order_relaxed); }

void FileByteSource::NoteReadEnd(std::uint64_t offset, std::size_t count, bool at_end) {
    // A read that got nothing says only that the end is not after offset.
    if (count == 0) return;
    const std::uint64_t end = offset + count;
    if (at_end || end > size_.load(std::memory_order_relaxed)) size_.store(end, std::memory_order_relaxed);
}

FileByteSource::CacheSet* FileByteSource::PageSet(std::uint64_t offset, std::size_t size) {
    if ((size != 512 && size != 4096) || offset % 512 != 0) return nullptr;
    // Fibonacci hashing: the top bits of the page number times 2^64/phi.
    const std::uint64_t hashed = (offset / 512) * 0x9E3779B97F4A7C15ull;
    return &cache_[static_cast<std::size_t>(hashed >> (64 - kCacheSetBits))];
}

void FileByteSource::KeepPage(CacheSet& set, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    const std::unique_lock lock(set.mutex);
    CachedPage* victim = &set.pages[0];
    for (CachedPage& page : set.pages) {
        if (page.size == bytes.size() && page.offset == offset) return;
        if (page.last_use.load(std::memory_order_relaxed) < victim->last_use.load(std::memory_order_relaxed)) {
            victim = &page;
        }
    }
    if (victim->capacity < bytes.size()) {
        victim->bytes = std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size());
        victim->capacity = bytes.size();
    }
    std::memcpy(victim->bytes.get(), bytes.data(), bytes.size());
    victim->offset = offset;
    victim->size = bytes.size();
    victim->last_use.store(set.uses.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

std::size_t FileByteSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    CacheSet* set = PageSet(offset, buffer.size());
    if (set == nullptr) return ReadFile(offset, buffer);
    {
        const std::shared_lock lock(set->mutex);
        for (CachedPage& page : set->pages) {
            if (page.size == buffer.size() && page.offset == offset) {
                std::memcpy(buffer.data(), page.bytes.get(), buffer.size());
                page.last_use.store(set->uses.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
                return buffer.size();
            }
        }
    }
    // Two threads missing the same page both read it; the second keeps
    // nothing new.
    const std::size_t got = ReadFile(offset, buffer);
    if (got == buffer.size()) KeepPage(*set, offset, buffer);
    return got;
}

std::size_t FileByteSource::ReadFile(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    // pread takes a signed offset: anything above its range is past any real file.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    std::size_t done = 0;
    bool at_end = false;
    while (done < buffer.size()) {
        const std::uint64_t at = offset + done;
        if (at > static_cast<std::uint64_t>(INT64_MAX)) break;
        ssize_t got = ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        at_end = got == 0;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    NoteReadEnd(offset, done, at_end);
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
    bool at_end = false;
    std::size_t first = 0;  // the first piece not yet filled
    while (done < total && first < pieces.size()) {
        const std::uint64_t at = offset + done;
        if (offset > static_cast<std::uint64_t>(INT64_MAX) || at > static_cast<std::uint64_t>(INT64_MAX)) break;
        const ssize_t got = ::preadv(fd_, pieces.data() + first, static_cast<int>(pieces.size() - first),
                                     static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        at_end = got == 0;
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
    NoteReadEnd(offset, done, at_end);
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
