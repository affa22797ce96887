/*
 * Keeps the CRC prefix at each recent 64-byte boundary of a stream in a ring: Restart sets the
 * start, and Feed appends whole units and moves Begin() forward so that RangeCrc reads only slots
 * not yet overwritten.
 */
#include "engine/recovery/range_crc_window.h"

#include <algorithm>

namespace pst {
namespace {

constexpr std::size_t kRingMask = RangeCrcWindow::kRingUnits - 1;

}  // namespace

void RangeCrcWindow::Restart(std::uint64_t offset) {
    first_unit_ = offset / kUnit;
    begin_unit_ = first_unit_;
    end_unit_ = first_unit_;
    end_prefix_ = CrcPrefix{};
    // The empty prefix stored at the start slot lets a range that begins at the restart offset be
    // answered.
    prefixes_[end_unit_ & kRingMask] = end_prefix_;
}

void RangeCrcWindow::Feed(const std::uint8_t* data, std::size_t length) {
    std::size_t units = length / kUnit;
    while (units > 0) {
        // The ring slots after End() up to the ring's end, without wrapping.
        const std::size_t slot = (end_unit_ + 1) & kRingMask;
        // The batch stops at the ring's end, so AdvanceCrcPrefix writes to consecutive slots.
        const std::size_t batch = std::min(units, kRingUnits - slot);
        AdvanceCrcPrefix(end_prefix_, data, batch, &prefixes_[slot]);
        end_unit_ += batch;
        // Begin() stays one unit short of a full ring, because the slot for end_unit_ is the one
        // that held end_unit_ - kRingUnits.
        begin_unit_ = std::max(first_unit_, end_unit_ > kHistoryUnits ? end_unit_ - kHistoryUnits : 0);
        data += batch * kUnit;
        units -= batch;
    }
}

}  // namespace pst
