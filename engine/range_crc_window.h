// CRCs of ranges of a stream that is read once from front to back, answered
// without reading the range again.
//
// The window keeps the CRC of the stream's prefix at every 64-byte boundary
// of the recent past, kept unreduced as a CrcPrefix. Because the CRC is
// linear, the CRC of a range [a, b) between two boundaries is R(b) ^ R(a)
// advanced over b - a zero bytes: one multiplication, however long the range
// (engine/crc_fold.h). The whole-file scan checks the CRC of a candidate block
// at almost every slot of every page; with the window each byte of the file
// goes through the CRC once instead of once per candidate that covers it.
//
// Working out the prefixes is one chain of dependent products, and its
// latency, not the products themselves, bounds how fast one chain goes. The
// stream is therefore cut into segments of kSegmentUnits units, and the
// prefixes within a segment are kept relative to the segment's start (the CRC
// of the segment's bytes before the boundary): the segments' chains are
// independent and are worked out side by side. A segment's base, the true
// prefix at its start, joins it to the stream. Two boundaries of one segment
// share its base, which cancels in R(b) ^ R(a) moved on; for boundaries of
// two segments the bases are added back first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/crc_fold.h"
#include "platform/large_buffer.h"

namespace pst {

class RangeCrcWindow {
public:
    static constexpr std::size_t kUnit = 64;
    // Boundaries kept: a range may start up to kHistoryUnits units before
    // End() (256 KiB less one unit).
    static constexpr std::size_t kRingUnits = kMaxCrcRangeUnits;
    static constexpr std::size_t kHistoryUnits = kRingUnits - 1;
    // Segments start at the multiples of this many units (and where the
    // stream restarts); a 64 KiB chunk holds four.
    static constexpr std::size_t kSegmentUnits = 256;

    RangeCrcWindow();

    // Forgets what was fed; the stream goes on at offset (rounded down to a
    // unit boundary), and no range before it can be answered.
    void Restart(std::uint64_t offset);

    // Feeds the next whole units of the stream (length / kUnit units from
    // data; a partial unit at the end is ignored). The first unit goes at
    // End().
    void Feed(const std::uint8_t* data, std::size_t length);

    // The boundaries whose registers are kept: [Begin(), End()].
    std::uint64_t Begin() const { return begin_unit_ * kUnit; }
    std::uint64_t End() const { return end_unit_ * kUnit; }

    // PstCrc32(0, stream[begin, end)) for a unit boundary begin <= end, when
    // begin and the last unit boundary at or before end lie within
    // [Begin(), End()]. The bytes from that boundary up to end (fewer than a
    // unit; they need not have been fed) are at tail. False when the range
    // is out of reach.
    bool RangeCrc(std::uint64_t begin, std::uint64_t end, const std::uint8_t* tail, std::uint32_t& crc) const;

private:
    static constexpr std::size_t kBaseRing = 2 * kRingUnits / kSegmentUnits;

    // Boundary k's relative prefix is kept in slot (k - 1) mod kRingUnits, so
    // that the boundaries after a segment's start fill whole slots in a row.
    CrcPrefix& Relative(std::uint64_t unit) { return prefixes_[(unit - 1) % kRingUnits]; }
    const CrcPrefix& Relative(std::uint64_t unit) const { return prefixes_[(unit - 1) % kRingUnits]; }
    // The segment a boundary belongs to: the one it ends, or for the
    // stream's first boundary the one it starts.
    std::uint64_t SegmentOf(std::uint64_t unit) const {
        return unit == first_unit_ ? unit / kSegmentUnits : (unit - 1) / kSegmentUnits;
    }
    std::uint64_t SegmentStart(std::uint64_t segment) const {
        return segment * kSegmentUnits > first_unit_ ? segment * kSegmentUnits : first_unit_;
    }
    CrcPrefix& Base(std::uint64_t segment) { return bases_[segment % kBaseRing]; }
    const CrcPrefix& Base(std::uint64_t segment) const { return bases_[segment % kBaseRing]; }
    // The true prefix at a kept boundary.
    CrcPrefix TruePrefix(std::uint64_t unit) const;
    // Ends the segment that ends at end_unit_: the next one's base.
    void CloseSegment();

    // Ring of relative prefixes (256 KiB): from the large-buffer pool, so
    // that filling it costs no page faults.
    std::vector<CrcPrefix, LargeBufferAllocator<CrcPrefix>> prefixes_;
    std::vector<CrcPrefix> bases_;
    std::uint64_t first_unit_ = 0;  // where the stream (re)started
    std::uint64_t begin_unit_ = 0;  // the oldest boundary kept
    std::uint64_t end_unit_ = 0;
    CrcPrefix open_relative_;       // the relative prefix at End()
};

}  // namespace pst
