// Where readers append the bytes they produce: a value file in the work
// folder, or memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

namespace pst {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Appends at the end. A file sink throws std::system_error when the bytes
    // cannot be written.
    virtual void Append(std::span<const std::uint8_t> bytes) = 0;
    virtual std::uint64_t Size() const = 0;
    // A sink that wants no more bytes: a data tree's reader stops at the
    // next block (one that looks only at the data's first bytes).
    virtual bool Full() const { return false; }
};

class MemorySink final : public ByteSink {
public:
    void Append(std::span<const std::uint8_t> bytes) override {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    std::uint64_t Size() const override { return bytes_.size(); }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    std::vector<std::uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// A new file, created exclusively (an existing file or link of that name is
// an error, never overwritten), mode 0600.
class FileSink final : public ByteSink {
public:
    static std::unique_ptr<FileSink> Create(const std::filesystem::path& path, std::error_code& error);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    void Append(std::span<const std::uint8_t> bytes) override;
    std::uint64_t Size() const override { return size_; }
    const std::filesystem::path& Path() const { return path_; }

private:
    FileSink(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
};

}  // namespace pst
