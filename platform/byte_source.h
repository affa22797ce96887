// Bounded random-access reading of bytes, from a file or from memory.
//
// Every reader of the source file goes through a ByteSource so that the same
// parser runs on a real file in production and on a byte array in a test.
// A read never returns garbage: past the end of the source it returns fewer
// bytes (or none), and the caller decides what the missing bytes count as.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <system_error>
#include <vector>

namespace pst {

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // The size in bytes (a file's as its reads last found it).
    virtual std::uint64_t Size() const = 0;

    // Reads up to buffer.size() bytes starting at offset. Returns the number of
    // bytes read: fewer than asked past the end of the source, 0 on an error or
    // at or past the end. Bytes of the buffer beyond the count are untouched.
    virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;

    // Reads into a zero-filled buffer: bytes past the end of the source read as 0.
    // Returns the number of bytes actually read from the source.
    std::size_t ReadZeroFilled(std::uint64_t offset, std::span<std::uint8_t> buffer);

    // Reads the bytes from offset on into the buffers one after another, as
    // ReadAt would into one buffer of their joint size: returns the number of
    // bytes read, counted across the buffers; bytes beyond it are untouched.
    // A file does it with one system call; the default reads buffer by
    // buffer and stops at the first that is not filled.
    virtual std::size_t ReadGatherAt(std::uint64_t offset, std::span<const std::span<std::uint8_t>> buffers);
};

// A read-only file. The descriptor is closed with the object.
//
// Reads of one whole page (512 or 4096 bytes at a multiple of 512) are kept
// in a small cache: opening an item looks its blocks up from the B-tree
// roots down, through the same few pages every time. Only reads that got
// the whole page are kept, and the pages are those of this open file. The
// cache is set-associative, its set chosen by a hash of the page's place
// (B-tree pages a fixed distance apart must not push each other out), and
// each set has its own lock, shared to look and copy and never held over a
// read of the file: the opening workers read the same source.
//
// The size is the file's when it was opened, corrected by every read that
// finds the end elsewhere (a file that grew or shrank since): every block
// read asks for the size, and asking the system each time would cost a call.
class FileByteSource final : public ByteSource {
public:
    static std::unique_ptr<FileByteSource> Open(const std::filesystem::path& path,
                                                std::error_code& error);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;

    std::uint64_t Size() const override;
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
    std::size_t ReadGatherAt(std::uint64_t offset, std::span<const std::span<std::uint8_t>> buffers) override;

private:
    struct CachedPage {
        std::uint64_t offset = 0;
        std::size_t size = 0;  // 0: empty
        // Set under the set's shared lock by every thread that finds it.
        std::atomic<std::uint64_t> last_use{0};
        // As large as the largest page the slot has held: 512-byte pages
        // take no more.
        std::size_t capacity = 0;
        std::unique_ptr<std::uint8_t[]> bytes;
    };
    static constexpr std::size_t kPagesPerSet = 4;
    static constexpr std::size_t kCacheSetBits = 6;
    // Threads that find a page share the lock (every opening reads the
    // same root pages); only keeping a page takes it alone.
    struct CacheSet {
        std::shared_mutex mutex;
        std::atomic<std::uint64_t> uses{0};  // the clock of last_use
        std::array<CachedPage, kPagesPerSet> pages;
    };

    FileByteSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::size_t ReadFile(std::uint64_t offset, std::span<std::uint8_t> buffer);
    // Corrects the size after a read from offset that got count bytes and,
    // with at_end, found the end of the file right after them.
    void NoteReadEnd(std::uint64_t offset, std::size_t count, bool at_end);
    // The cache set of a whole-page read; null for any other read.
    CacheSet* PageSet(std::uint64_t offset, std::size_t size);
    // Keeps a page just read in its set, in the place of the one used least
    // lately (unless another thread has kept it meanwhile).
    static void KeepPage(CacheSet& set, std::uint64_t offset, std::span<const std::uint8_t> bytes);

    int fd_;
    std::array<CacheSet, std::size_t{1} << kCacheSetBits> cache_;
    // Atomic: the read-ahead thread reads the same source.
    std::atomic<std::uint64_t> size_;
};

// Another source read through, never owned (it outlives the view): a second
// reader of one open file, as each reading context of a save reads the
// session's. A file may be read through views from several threads at once.
class ByteSourceView final : public ByteSource {
public:
    explicit ByteSourceView(ByteSource& source) : source_(source) {}

    std::uint64_t Size() const override { return source_.Size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        return source_.ReadAt(offset, buffer);
    }
    std::size_t ReadGatherAt(std::uint64_t offset, std::span<const std::span<std::uint8_t>> buffers) override {
        return source_.ReadGatherAt(offset, buffers);
    }

private:
    ByteSource& source_;
};

// An in-memory byte array (tests, fuzzing, decoded data).
class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::uint64_t Size() const override { return bytes_.size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override;

    std::vector<std::uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace pst
