#include "platform/nearby_read_view.h"

#include <algorithm>
#include <cstring>

namespace pst {

std::size_t NearbyReadView::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    if (window_bytes_ > 0 && offset >= window_start_ && buffer.size() <= window_bytes_ &&
        offset - window_start_ <= window_bytes_ - buffer.size()) {
        std::memcpy(buffer.data(), window_.get() + (offset - window_start_), buffer.size());
        ++window_hits_;
        return buffer.size();
    }
    const bool whole_page = (buffer.size() == 512 || buffer.size() == 4096) && offset % 512 == 0;
    const bool near =
        last_miss_ && (offset > *last_miss_ ? offset - *last_miss_ : *last_miss_ - offset) < kNearBytes;
    const bool window_served = window_bytes_ == 0 || window_hits_ > 0;
    if (!whole_page) last_miss_ = offset;
    if (whole_page || buffer.empty() || buffer.size() > kLargestNearbyRead || !near || !window_served) {
        // A near read after a window that served nothing reads alone, and
        // the next one may read a window again.
        if (!whole_page && near) window_bytes_ = 0;
        ++source_reads_;
        return source_.ReadAt(offset, buffer);
    }
    if (!window_) window_ = std::make_unique_for_overwrite<std::uint8_t[]>(kWindowBytes);
    const std::uint64_t start = offset > kBehindBytes ? (offset - kBehindBytes) & ~std::uint64_t{511} : 0;
    ++source_reads_;
    window_bytes_ = source_.ReadAt(start, {window_.get(), kWindowBytes});
    window_start_ = start;
    window_hits_ = 0;
    // The window holds the read unless the end of the source cut it short.
    if (offset - start > window_bytes_) return 0;
    const std::size_t got = std::min(buffer.size(), static_cast<std::size_t>(window_bytes_ - (offset - start)));
    std::memcpy(buffer.data(), window_.get() + (offset - start), got);
    return got;
}

}  // namespace pst
