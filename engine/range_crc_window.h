// CRCs of ranges of a stream that is read once from front to back, answered
// without reading the range again.
//
// The window keeps the CRC of the stream's prefix at every 64-byte boundary
// of the recent past (kept unreduced as a CrcPrefix). Because the CRC is
// linear, the CRC of a range [a, b) between two boundaries is R(b) ^ R(a)
// advanced over b - a zero bytes: one multiplication, however long the range
// (engine/crc_fold.h). The whole-file scan checks the CRC of a candidate
// block at almost every slot of every page; with the window each byte of the
// file goes through the CRC once instead of once per candidate that covers
// it.
//
// The stream is kept as segments: each boundary's prefix is that of the
// bytes from its segment's start (a segment's own prefixes need nothing from
// before it, so they can be worked out on another thread, each segment on
// its own), and each segment keeps the prefix of the whole stream at its
// start. A range within one segment is answered from the segment's prefixes
// alone; one that crosses segments moves both ends' prefixes to the whole
// stream's first (two more multiplications).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/crc_fold.h"

namespace pst {

class RangeCrcWindow {
public:
    static constexpr std::size_t kUnit = 64;
    // Boundaries kept: a range may start up to kHistoryUnits units before
    // End() (256 KiB less one unit).
    static constexpr std::size_t kRingUnits = kMaxCrcRangeUnits;
    static constexpr std::size_t kHistoryUnits = kRingUnits - 1;
    // Feed begins a new segment every this many units, so that moving a
    // prefix to the whole stream costs one multiplication.
    static constexpr std::size_t kFeedSegmentUnits = 1024;
    // Segments kept; ranges that begin in older ones are out of reach.
    static constexpr std::size_t kSegments = 16;

    RangeCrcWindow() = default;

    // Forgets what was fed; the stream goes on at offset (rounded down to a
    // unit boundary), and no range before it can be answered.
    void Restart(std::uint64_t offset);

    // Feeds the next whole units of the stream (length / kUnit units from
    // data; a partial unit at the end is ignored). The first unit goes at
    // End().
    void Feed(const std::uint8_t* data, std::size_t length);

    // Takes the next units of the stream from their prefixes, worked out
    // elsewhere: prefixes[k] is the prefix of the units from End() up to and
    // including unit k alone (AdvanceCrcPrefix from an empty prefix). They
    // become a segment of their own.
    void FeedPrefixes(const CrcPrefix* prefixes, std::size_t units);

    // The boundaries whose registers are kept: [Begin(), End()].
    std::uint64_t Begin() const { return begin_unit_ * kUnit; }
    std::uint64_t End() const { return end_unit_ * kUnit; }

    // PstCrc32(0, stream[begin, end)) for a unit boundary begin <= end, when
    // begin and the last unit boundary at or before end lie within
    // [Begin(), End()]. The bytes from that boundary up to end (fewer than a
    // unit; they need not have been fed) are at tail. False when the range
    // is out of reach.
    bool RangeCrc(std::uint64_t begin, std::uint64_t end, const std::uint8_t* tail, std::uint32_t& crc) const {
        const std::uint64_t whole_end = end - end % kUnit;
        if (begin % kUnit != 0 || begin > end || begin < Begin() || whole_end > End()) return false;
        const std::uint64_t a = begin / kUnit;
        const std::uint64_t b = whole_end / kUnit;
        const Segment& of_b = SegmentOf(b);
        if (a >= of_b.start_unit) {
            crc = CrcOfRange(LocalPrefix(a, of_b), LocalPrefix(b, of_b), static_cast<std::size_t>(b - a), tail,
                             static_cast<std::size_t>(end - whole_end));
        } else {
            crc = CrcOfRange(StreamPrefix(a, SegmentOf(a)), StreamPrefix(b, of_b), static_cast<std::size_t>(b - a),
                             tail, static_cast<std::size_t>(end - whole_end));
        }
        return true;
    }

private:
    struct Segment {
        std::uint64_t start_unit = 0;
        CrcPrefix base;  // the whole stream's prefix at start_unit
    };

    // The segment that holds boundary unit (its start or a boundary after
    // it), for a unit within [begin_unit_, end_unit_].
    const Segment& SegmentOf(std::uint64_t unit) const {
        std::uint64_t k = segment_count_ - 1;
        while (segments_[k % kSegments].start_unit > unit) --k;
        return segments_[k % kSegments];
    }
    // The prefix at boundary unit of the bytes from the segment's start.
    CrcPrefix LocalPrefix(std::uint64_t unit, const Segment& segment) const {
        return unit == segment.start_unit ? CrcPrefix{} : prefixes_[unit % kRingUnits];
    }
    // The whole stream's prefix at boundary unit.
    CrcPrefix StreamPrefix(std::uint64_t unit, const Segment& segment) const {
        return XorCrcPrefix(MoveCrcPrefix(segment.base, static_cast<std::size_t>(unit - segment.start_unit)),
                            LocalPrefix(unit, segment));
    }
    // Begins a segment at End().
    void BeginSegment();
    void Advanced();  // end_unit_ moved on: the oldest boundary kept moves too

    std::array<CrcPrefix, kRingUnits> prefixes_{};  // ring, indexed by unit number
    std::array<Segment, kSegments> segments_{};     // ring, indexed by segment number
    std::uint64_t segment_count_ = 1;               // segments begun since the restart (segment 0: {0, empty})
    std::uint64_t first_unit_ = 0;                  // where the stream (re)started
    std::uint64_t begin_unit_ = 0;                  // the oldest boundary kept
    std::uint64_t end_unit_ = 0;
    CrcPrefix end_prefix_;                          // the current segment's prefix at End()
};

}  // namespace pst
