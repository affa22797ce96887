#include "engine/range_crc_window.h"

#include <algorithm>
#include <cstring>

namespace pst {
namespace {

constexpr std::size_t kRingMask = RangeCrcWindow::kRingUnits - 1;

}  // namespace

void RangeCrcWindow::Restart(std::uint64_t offset) {
    first_unit_ = offset / kUnit;
    begin_unit_ = first_unit_;
    end_unit_ = first_unit_;
    end_prefix_ = CrcPrefix{};
    segments_[0] = {first_unit_, CrcPrefix{}};
    segment_count_ = 1;
}

void RangeCrcWindow::BeginSegment() {
    const Segment& current = segments_[(segment_count_ - 1) % kSegments];
    if (current.start_unit == end_unit_) return;  // empty: it begins here already
    const CrcPrefix base = StreamPrefix(end_unit_, current);
    segments_[segment_count_ % kSegments] = {end_unit_, base};
    ++segment_count_;
    end_prefix_ = CrcPrefix{};
    // A range may not begin in a segment that is no longer kept.
    if (segment_count_ > kSegments) {
        begin_unit_ = std::max(begin_unit_, segments_[(segment_count_ - kSegments) % kSegments].start_unit);
    }
}

void RangeCrcWindow::Advanced() {
    begin_unit_ = std::max(begin_unit_, end_unit_ > kHistoryUnits ? end_unit_ - kHistoryUnits : 0);
    begin_unit_ = std::max(begin_unit_, first_unit_);
}

void RangeCrcWindow::Feed(const std::uint8_t* data, std::size_t length) {
    std::size_t units = length / kUnit;
    while (units > 0) {
        const Segment& current = segments_[(segment_count_ - 1) % kSegments];
        if (end_unit_ - current.start_unit >= kFeedSegmentUnits) BeginSegment();
        const std::uint64_t in_segment = end_unit_ - segments_[(segment_count_ - 1) % kSegments].start_unit;
        // The ring slots after End() up to the ring's end, without wrapping,
        // and no further than the segment's end.
        const std::size_t slot = (end_unit_ + 1) & kRingMask;
        const std::size_t batch = std::min({units, kRingUnits - slot,
                                            static_cast<std::size_t>(kFeedSegmentUnits - in_segment)});
        AdvanceCrcPrefix(end_prefix_, data, batch, &prefixes_[slot]);
        end_unit_ += batch;
        Advanced();
        data += batch * kUnit;
        units -= batch;
    }
}

void RangeCrcWindow::FeedPrefixes(const CrcPrefix* prefixes, std::size_t units) {
    if (units == 0) return;
    BeginSegment();
    while (units > 0) {
        const std::size_t slot = (end_unit_ + 1) & kRingMask;
        const std::size_t batch = std::min(units, kRingUnits - slot);
        std::memcpy(&prefixes_[slot], prefixes, batch * sizeof(CrcPrefix));
        end_prefix_ = prefixes[batch - 1];
        end_unit_ += batch;
        Advanced();
        prefixes += batch;
        units -= batch;
    }
}

}  // namespace pst
