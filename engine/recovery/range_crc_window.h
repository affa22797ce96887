// CRCs of ranges of a stream that is read once from front to back, answered
// without reading the range again.
//
// The window keeps the CRC of the stream's prefix at every 64-byte boundary
// of the recent past (R(k) = PstCrc32(0, stream[first, k)), kept unreduced as
// a CrcPrefix). Because
// the CRC is linear, the CRC of a range [a, b) between two boundaries is
// R(b) ^ R(a) advanced over b - a zero bytes: one multiplication, however long
// the range (engine/ndb/crc_fold.h). The whole-file scan checks the CRC of a candidate block at
// almost every slot of every page; with the window each byte of the file goes
// through the CRC once instead of once per candidate that covers it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/ndb/crc_fold.h"

namespace pst {

class RangeCrcWindow {
public:
    static constexpr std::size_t kUnit = 64;
    // Boundaries kept: a range may start up to kHistoryUnits units before
    // End() (256 KiB less one unit).
    static constexpr std::size_t kRingUnits = kMaxCrcRangeUnits;
    static constexpr std::size_t kHistoryUnits = kRingUnits - 1;

    RangeCrcWindow() = default;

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
    bool RangeCrc(std::uint64_t begin, std::uint64_t end, const std::uint8_t* tail, std::uint32_t& crc) const {
        const std::uint64_t whole_end = end - end % kUnit;
        if (begin % kUnit != 0 || begin > end || begin < Begin() || whole_end > End()) return false;
        const std::uint64_t a = begin / kUnit;
        const std::uint64_t b = whole_end / kUnit;
        crc = CrcOfRange(prefixes_[a % kRingUnits], prefixes_[b % kRingUnits], static_cast<std::size_t>(b - a),
                         tail, static_cast<std::size_t>(end - whole_end));
        return true;
    }

private:
    std::array<CrcPrefix, kRingUnits> prefixes_{};  // ring, indexed by unit number
    std::uint64_t first_unit_ = 0;                  // where the stream (re)started
    std::uint64_t begin_unit_ = 0;                  // the oldest boundary kept
    std::uint64_t end_unit_ = 0;
    CrcPrefix end_prefix_;                          // the prefix at End()
};

}  // namespace pst
