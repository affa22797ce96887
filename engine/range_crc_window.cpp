/*
 * Keeps, for a stream fed forward in 64-byte units, a ring of relative CRC prefixes at unit
 * boundaries and a smaller ring of segment bases, so that RangeCrc answers any range in reach from
 * stored prefixes alone. Feed writes the relative prefixes through AdvanceCrcPrefixRuns and calls
 * CloseSegment at each segment end to derive the next base. RangeCrc and TruePrefix only read.
 * Restart resets the entries that lookups at the first boundary read.
 */
#include "engine/range_crc_window.h"

#include <algorithm>
#include <array>

namespace pst {

RangeCrcWindow::RangeCrcWindow() : prefixes_(kRingUnits), bases_(kBaseRing) { Restart(0); }

void RangeCrcWindow::Restart(std::uint64_t offset) {
    first_unit_ = offset / kUnit;
    begin_unit_ = first_unit_;
    end_unit_ = first_unit_;
    open_relative_ = CrcPrefix{};
    // Zeroed so that a range starting at the stream's first boundary reads the empty prefix there.
    Relative(first_unit_) = CrcPrefix{};
    Base(SegmentOf(first_unit_)) = CrcPrefix{};
}

void RangeCrcWindow::CloseSegment() {
    const std::uint64_t segment = SegmentOf(end_unit_);
    // The length counts from first_unit_ when the stream restarted inside this segment: with
    // first_unit_ 300, closing at 512 joins over 212 units, not 256.
    const std::uint64_t length = end_unit_ - SegmentStart(segment);
    Base(segment + 1) = JoinCrcPrefixes(Base(segment), static_cast<std::size_t>(length), open_relative_);
    open_relative_ = CrcPrefix{};
}

void RangeCrcWindow::Feed(const std::uint8_t* data, std::size_t length) {
    std::size_t units = length / kUnit;
    while (units > 0) {
        const std::size_t into_segment = static_cast<std::size_t>(end_unit_ % kSegmentUnits);
        // With end_unit_ 300 and 1000 units, this branch feeds 212 units up to boundary 512 and
        // that segment is closed. Later passes take whole segments in the other branch.
        if (into_segment != 0 || units < kSegmentUnits) {
            // The rest of the open segment, or the start of one that this
            // feed does not fill: one chain.
            const std::size_t batch = std::min(units, kSegmentUnits - into_segment);
            CrcPrefixRun run{&open_relative_, data, &Relative(end_unit_ + 1)};
            AdvanceCrcPrefixRuns(&run, 1, batch);
            end_unit_ += batch;
            data += batch * kUnit;
            units -= batch;
        } else {
            // Whole segments, side by side, each from the empty prefix; their
            // bases follow one another afterwards.
            const std::size_t count = std::min(units / kSegmentUnits, kMaxCrcPrefixRuns);
            std::array<CrcPrefix, kMaxCrcPrefixRuns> ends{};
            std::array<CrcPrefixRun, kMaxCrcPrefixRuns> runs{};
            for (std::size_t r = 0; r < count; ++r) {
                // Each run starts from the empty prefix in ends[r] and writes its boundaries'
                // relative prefixes from the slot after its segment's start.
                runs[r] = {&ends[r], data + r * kSegmentUnits * kUnit, &Relative(end_unit_ + r * kSegmentUnits + 1)};
            }
            AdvanceCrcPrefixRuns(runs.data(), count, kSegmentUnits);
            for (std::size_t r = 0; r < count; ++r) {
                end_unit_ += kSegmentUnits;
                open_relative_ = ends[r];
                // The last segment is closed by the check below, since end_unit_ then sits on a
                // segment boundary.
                if (r + 1 < count) CloseSegment();
            }
            data += count * kSegmentUnits * kUnit;
            units -= count * kSegmentUnits;
        }
        if (end_unit_ % kSegmentUnits == 0) CloseSegment();
    }
    // The ring holds kRingUnits boundaries, so only the newest kHistoryUnits + 1 stay reachable,
    // and none before the restart point.
    begin_unit_ = std::max(first_unit_, end_unit_ > kHistoryUnits ? end_unit_ - kHistoryUnits : 0);
}

CrcPrefix RangeCrcWindow::TruePrefix(std::uint64_t unit) const {
    const std::uint64_t segment = SegmentOf(unit);
    // The relative prefix covers unit - SegmentStart units after the segment's start, so the base
    // is moved on by that many units.
    return JoinCrcPrefixes(Base(segment), static_cast<std::size_t>(unit - SegmentStart(segment)), Relative(unit));
}

bool RangeCrcWindow::RangeCrc(std::uint64_t begin, std::uint64_t end, const std::uint8_t* tail,
                              std::uint32_t& crc) const {
    // For end 1000, whole_end is 960, and the 40 bytes at tail finish the CRC.
    const std::uint64_t whole_end = end - end % kUnit;
    if (begin % kUnit != 0 || begin > end || begin < Begin() || whole_end > End()) return false;
    const std::uint64_t a = begin / kUnit;
    const std::uint64_t b = whole_end / kUnit;
    const auto units = static_cast<std::size_t>(b - a);
    const auto tail_length = static_cast<std::size_t>(end - whole_end);
    const std::uint64_t segment_a = SegmentOf(a);
    const std::uint64_t segment_b = SegmentOf(b);
    if (segment_a == segment_b) {
        // Both boundaries share a base, which cancels, so the relative prefixes suffice.
        crc = CrcOfRange(Relative(a), Relative(b), units, tail, tail_length);
    } else if (segment_a + 1 == segment_b) {
        // The base of b's segment is a's base moved on plus the relative
        // prefix at the boundary between them; a's base cancels as above, so
        // only that boundary's prefix is added back at b.
        const std::uint64_t between = SegmentStart(segment_b);
        const CrcPrefix at_b =
            JoinCrcPrefixes(Relative(between), static_cast<std::size_t>(b - between), Relative(b));
        crc = CrcOfRange(Relative(a), at_b, units, tail, tail_length);
    } else {
        // When the boundaries are further apart, both true prefixes are rebuilt from their own
        // bases.
        crc = CrcOfRange(TruePrefix(a), TruePrefix(b), units, tail, tail_length);
    }
    return true;
}

}  // namespace pst
