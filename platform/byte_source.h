// Bounded random-access reading of bytes, from a file or from memory.
//
// Every reader of the source file goes through a ByteSource so that the same
// parser runs on a real file in production and on a byte array in a test.
// A read never returns garbage: past the end of the source it returns fewer
// bytes (or none), and the caller decides what the missing bytes count as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

namespace pst {

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // The current size in bytes, asked anew on every call.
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
    explicit FileByteSource(int fd) : fd_(fd) {}
    int fd_;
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
