// The open source file of a recovery session.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/byte_source.h"

namespace pst {

class CSourceFileHandle {
public:
    CSourceFileHandle() = default;
    virtual ~CSourceFileHandle() = default;
    CSourceFileHandle(const CSourceFileHandle&) = delete;
    CSourceFileHandle& operator=(const CSourceFileHandle&) = delete;

    void Attach(std::unique_ptr<ByteSource> source) { source_ = std::move(source); }
    // Closes the file; closing a closed handle does nothing.
    void Close() { source_.reset(); }
    bool IsOpen() const { return source_ != nullptr; }

    // The file size, asked of the open file each time; 0 when closed.
    std::uint64_t Size() const { return source_ ? source_->Size() : 0; }

    // One read into a zero-filled buffer: bytes past the end read as zero.
    // Returns the number of bytes read from the file.
    std::size_t ReadZeroFilled(std::uint64_t offset, std::span<std::uint8_t> buffer) {
        if (!source_) {
            std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
            return 0;
        }
        return source_->ReadZeroFilled(offset, buffer);
    }

    ByteSource* Source() { return source_.get(); }

private:
    std::unique_ptr<ByteSource> source_;
};

}  // namespace pst
