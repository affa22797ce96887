// The open source file of a recovery session.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/byte_source.h"
#include "platform/nearby_read_view.h"

namespace pst {

class CSourceFileHandle {
public:
    CSourceFileHandle() = default;
    virtual ~CSourceFileHandle() = default;
    CSourceFileHandle(const CSourceFileHandle&) = delete;
    CSourceFileHandle& operator=(const CSourceFileHandle&) = delete;

    void Attach(std::unique_ptr<ByteSource> source) {
        nearby_.reset();
        source_ = std::move(source);
    }
    // Closes the file; closing a closed handle does nothing.
    void Close() {
        nearby_.reset();
        source_.reset();
    }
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
        if (nearby_) return nearby_->ReadZeroFilled(offset, buffer);
        return source_->ReadZeroFilled(offset, buffer);
    }

    // While on, reads through the handle keep the bytes around the last
    // ones (platform/nearby_read_view.h), for one thread's pass over many
    // blocks that mostly lie side by side; turned off, every read goes to
    // the file again. Source() is the file itself either way.
    void ReadNearby(bool on) {
        nearby_.reset();
        if (on && source_) nearby_ = std::make_unique<NearbyReadView>(*source_);
    }

    ByteSource* Source() { return source_.get(); }

private:
    std::unique_ptr<ByteSource> source_;
    std::unique_ptr<NearbyReadView> nearby_;
};

// Reads through a handle nearby while it lives.
class NearbyReads {
public:
    explicit NearbyReads(CSourceFileHandle& file) : file_(file) { file_.ReadNearby(true); }
    ~NearbyReads() { file_.ReadNearby(false); }
    NearbyReads(const NearbyReads&) = delete;
    NearbyReads& operator=(const NearbyReads&) = delete;

private:
    CSourceFileHandle& file_;
};

}  // namespace pst
