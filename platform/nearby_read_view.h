// Another source read through (it outlives the view), as ByteSourceView
// reads it, keeping the bytes around its last reads: the blocks of one item
// (its node's block, its subnode block, its recipient table) and the data
// blocks of an attachment are mostly written side by side, and reading each
// on its own cost a system call apiece.
//
// A small read that falls near the one before it (within a quarter of a
// window) reads the whole window around it instead (mostly ahead of it, a little
// behind), and the reads after it that lie inside that window are copied
// from memory. A read far from the one before reads just its own bytes, and
// so does a near one after a window that served no read: a file whose
// blocks lie scattered is read about as before. Whole-page reads (the
// B-trees' pages) go on to the source, whose page cache the readers share;
// so do reads of more than a few blocks. A view is one thread's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/byte_source.h"

namespace pst {

class NearbyReadView final : public ByteSource {
public:
    // The bytes one window holds, of them before the read that made it,
    // and the largest read that makes one.
    static constexpr std::size_t kWindowBytes = 64u << 10;
    static constexpr std::size_t kBehindBytes = 8u << 10;
    static constexpr std::size_t kLargestNearbyRead = 16u << 10;
    // A read this close to the last one that missed the window is near it.
    static constexpr std::size_t kNearBytes = 16u << 10;

    explicit NearbyReadView(ByteSource& source) : source_(source) {}

    std::uint64_t Size() const override { return source_.Size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
    std::size_t ReadGatherAt(std::uint64_t offset, std::span<const std::span<std::uint8_t>> buffers) override {
        return source_.ReadGatherAt(offset, buffers);
    }

    // The reads that went to the source (tests and benchmarks).
    std::uint64_t SourceReads() const { return source_reads_; }

private:
    ByteSource& source_;
    std::unique_ptr<std::uint8_t[]> window_;
    std::uint64_t window_start_ = 0;
    std::size_t window_bytes_ = 0;  // held, from window_start_ on
    // Reads the window served since it was read.
    std::size_t window_hits_ = 0;
    // Where the last read that missed the window began.
    std::optional<std::uint64_t> last_miss_;
    std::uint64_t source_reads_ = 0;
};

}  // namespace pst
