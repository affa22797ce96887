// Another source read through (it outlives the view), as ByteSourceView
// reads it, keeping the bytes around its last reads: the blocks of one item
// (its node's block, its subnode block, its recipient table), the data
// blocks of an attachment and the B-tree leaf pages of blocks written one
// after another mostly lie side by side, and reading each on its own cost a
// system call apiece.
//
// A small read that falls near the one before it or the window (within a
// quarter of a window) reads the whole window around it instead (mostly ahead of it, a
// little behind; the other way round when the reads the last window served
// went backwards), and the reads after it that lie inside that window are
// copied from memory. A read far from the one before reads just its own
// bytes, and so does a near one after a window that served no read: a file
// whose blocks lie scattered is read about as before. Whole pages (the
// B-trees') have a window of their own: a page next to it or to one of the
// last few pages read (not the same one: a lookup reads the same root and inner
// pages every time, which the source's page cache keeps) reads the pages
// around it; other pages go on to the source. Reads of more than a few
// blocks go on to the source. A view is one thread's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/byte_source.h"

namespace pst {

class NearbyReadView final : public ByteSource {
public:
    // The bytes a window of blocks holds at least, at first and at most: a
    // window that served several reads makes the next one larger, one that
    // served one or none smaller, so that few bytes are read for nothing
    // (the opening workers take turns at the items, and each sees only
    // every few of them side by side). An eighth of it lies on the side
    // away from the way the reads go. The largest read that makes one.
    static constexpr std::size_t kSmallestWindowBytes = 8u << 10;
    static constexpr std::size_t kFirstWindowBytes = 16u << 10;
    static constexpr std::size_t kWindowBytes = 64u << 10;
    static constexpr std::size_t kLargestNearbyRead = 16u << 10;
    // A read this close to the last one that missed the window is near it.
    static constexpr std::size_t kNearBytes = 16u << 10;
    // A page this close to one of the last few read is near them.
    static constexpr std::size_t kNearPageBytes = 8u << 10;

    explicit NearbyReadView(ByteSource& source) : source_(source) {}

    std::uint64_t Size() const override { return source_.Size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
    std::size_t ReadGatherAt(std::uint64_t offset, std::span<const std::span<std::uint8_t>> buffers) override {
        return source_.ReadGatherAt(offset, buffers);
    }

    // The reads that went to the source (tests and benchmarks).
    std::uint64_t SourceReads() const { return source_reads_; }

private:
    // Bytes of the source held in memory.
    struct Window {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::uint64_t start = 0;
        std::size_t size = 0;  // held, from start on
        // Where the read that made it began, and the reads it served
        // before and after that one.
        std::uint64_t origin = 0;
        std::size_t hits_behind = 0;
        std::size_t hits_ahead = 0;
        // The bytes of the reads it served, the one that made it included.
        std::size_t hit_bytes = 0;
        // The way the reads went in the last window that served any.
        bool backwards = false;
        // The bytes the next window reads.
        std::size_t next_size = kFirstWindowBytes;

        bool Served() const { return size == 0 || hits_behind + hits_ahead > 0; }
        // Whether offset lies within reach of the bytes held.
        bool Near(std::uint64_t offset, std::uint64_t reach) const;
        // Copies the read from memory when the window holds all of it.
        bool Serve(std::uint64_t offset, std::span<std::uint8_t> buffer);
    };
    // Reads a window around the read at offset, and the read's bytes from it.
    std::size_t ReadWindow(Window& window, std::uint64_t offset, std::span<std::uint8_t> buffer);
    std::size_t ReadPage(std::uint64_t offset, std::span<std::uint8_t> buffer);
    std::size_t ReadSource(std::uint64_t offset, std::span<std::uint8_t> buffer) {
        ++source_reads_;
        return source_.ReadAt(offset, buffer);
    }

    ByteSource& source_;
    Window blocks_;
    Window pages_;
    // Where the last read of blocks that missed the window began, and the
    // last few pages that missed theirs.
    std::optional<std::uint64_t> last_miss_;
    std::array<std::uint64_t, 4> last_pages_{};
    std::size_t pages_missed_ = 0;
    std::uint64_t source_reads_ = 0;
};

}  // namespace pst
