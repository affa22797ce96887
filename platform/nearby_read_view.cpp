#include "platform/nearby_read_view.h"

#include <algorithm>
#include <cstring>

namespace pst {
namespace {

std::uint64_t Distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

bool NearbyReadView::Window::Near(std::uint64_t offset, std::uint64_t reach) const {
    if (size == 0) return false;
    if (offset < start) return start - offset < reach;
    return offset - start < size + reach;
}

bool NearbyReadView::Window::Serve(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    if (size == 0 || offset < start || buffer.size() > size || offset - start > size - buffer.size()) return false;
    std::memcpy(buffer.data(), bytes.get() + (offset - start), buffer.size());
    ++(offset < origin ? hits_behind : hits_ahead);
    hit_bytes += buffer.size();
    return true;
}

std::size_t NearbyReadView::ReadWindow(Window& window, std::uint64_t offset, std::span<std::uint8_t> buffer) {
    if (!window.bytes) window.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kWindowBytes);
    const std::size_t served = window.hits_behind + window.hits_ahead;
    if (window.size > 0) {
        // Counted in reads and in bytes (the read that made it too): an
        // attachment's data blocks are a few to a window.
        const bool most_used = window.hit_bytes >= window.size / 2;
        if (served >= 4 || most_used) window.next_size = std::min(window.next_size * 2, kWindowBytes);
        if (served <= 1 && !most_used) window.next_size = std::max(window.next_size / 2, kSmallestWindowBytes);
    }
    // Mostly ahead of the read, or behind it when the reads served by the
    // last window went that way.
    if (served > 0) window.backwards = window.hits_behind > window.hits_ahead;
    // Room for the read four times over, so that it lies inside the window
    // whichever way the window leans and the next reads of its size (the
    // blocks after it) do too.
    std::size_t capacity = window.next_size;
    while (capacity < 4 * buffer.size() && capacity < kWindowBytes) capacity *= 2;
    const std::uint64_t behind = capacity / 8;
    const std::uint64_t lead = window.backwards ? capacity - behind - buffer.size() : behind;
    const std::uint64_t start = offset > lead ? (offset - lead) & ~std::uint64_t{511} : 0;
    window.size = ReadSource(start, {window.bytes.get(), capacity});
    window.start = start;
    window.origin = offset;
    window.hits_behind = 0;
    window.hits_ahead = 0;
    window.hit_bytes = 0;
    // The window holds the read unless the end of the source cut it short.
    if (offset - start > window.size) return 0;
    const std::size_t got = std::min(buffer.size(), static_cast<std::size_t>(window.size - (offset - start)));
    window.hit_bytes = got;
    std::memcpy(buffer.data(), window.bytes.get() + (offset - start), got);
    return got;
}

std::size_t NearbyReadView::ReadPage(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    if (pages_.Serve(offset, buffer)) return buffer.size();
    const auto remembered =
        std::span(last_pages_).first(std::min(pages_missed_, last_pages_.size()));
    bool near = false, again = false;
    for (const std::uint64_t page : remembered) {
        const std::uint64_t apart = Distance(offset, page);
        again = again || apart == 0;
        near = near || apart < kNearPageBytes;
    }
    // A page read again (a root, an inner page) keeps its one place among
    // the last few, and the source's page cache gives it.
    if (again) return ReadSource(offset, buffer);
    last_pages_[pages_missed_++ % last_pages_.size()] = offset;
    near = near || pages_.Near(offset, kNearPageBytes);
    if (!near || !pages_.Served()) {
        if (near) pages_.size = 0;
        return ReadSource(offset, buffer);
    }
    return ReadWindow(pages_, offset, buffer);
}

std::size_t NearbyReadView::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    if ((buffer.size() == 512 || buffer.size() == 4096) && offset % 512 == 0) return ReadPage(offset, buffer);
    if (blocks_.Serve(offset, buffer)) return buffer.size();
    const bool near = (last_miss_ && Distance(offset, *last_miss_) < kNearBytes) || blocks_.Near(offset, kNearBytes);
    last_miss_ = offset;
    if (buffer.empty() || buffer.size() > kLargestNearbyRead || !near || !blocks_.Served()) {
        // A near read after a window that served nothing reads alone, and
        // the next one may read a window again.
        if (near) blocks_.size = 0;
        return ReadSource(offset, buffer);
    }
    return ReadWindow(blocks_, offset, buffer);
}

}  // namespace pst
