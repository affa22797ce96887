#include "engine/recovery/scan_view.h"

#include <algorithm>

namespace pst {
namespace {

constexpr std::uint64_t kUnit = RangeCrcWindow::kUnit;

bool PieceHolds(const ScanView::Piece& piece, std::uint64_t offset) {
    return piece.length != 0 && offset >= piece.offset && offset - piece.offset < piece.length;
}

std::uint64_t PieceEnd(const ScanView::Piece& piece) { return piece.offset + piece.length; }

}  // namespace

void ScanView::Hold(Piece before, Piece current) {
    // A piece whose end would not fit in 64 bits holds nothing.
    if (current.offset > UINT64_MAX - current.length) current = {};
    const bool adjacent = before.length != 0 && current.length != 0 && before.offset <= current.offset &&
                          current.offset - before.offset == before.length;
    before_ = adjacent ? before : Piece{};
    current_ = current;
}

const ScanView::Piece* ScanView::PieceAt(std::uint64_t offset) const {
    if (PieceHolds(current_, offset)) return &current_;
    if (PieceHolds(before_, offset)) return &before_;
    return nullptr;
}

bool ScanView::Holds(std::uint64_t offset, std::uint64_t length) const {
    if (length == 0 || offset > UINT64_MAX - length) return false;
    const std::uint64_t end = offset + length;
    // The two pieces are one stretch of the file when before is held.
    const std::uint64_t first = before_.length != 0 ? before_.offset : current_.offset;
    return current_.length != 0 && offset >= first && end <= PieceEnd(current_);
}

bool ScanView::Copy(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (out.empty()) return true;
    if (!Holds(offset, out.size())) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        const Piece* piece = PieceAt(offset + done);
        const std::uint64_t at = offset + done - piece->offset;
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, piece->length - at));
        std::copy_n(piece->bytes + at, take, out.begin() + static_cast<std::ptrdiff_t>(done));
        done += take;
    }
    return true;
}

void ScanView::FeedTo(std::uint64_t end) {
    while (window_.End() < end) {
        const std::uint64_t from = window_.End();
        const Piece* piece = PieceAt(from);
        // The caller holds every byte up to end; should one be missing, the
        // window stops short and the range is refused.
        if (piece == nullptr) return;
        // Pieces begin and end on unit boundaries, short reads aside: a
        // partial unit at a piece's end is not fed, and the loop stops.
        const std::uint64_t upto = std::min(end, PieceEnd(*piece));
        window_.Feed(piece->bytes + (from - piece->offset), static_cast<std::size_t>(upto - from));
        if (window_.End() == from) return;
    }
}

bool ScanView::RangeCrc(std::uint64_t begin, std::uint64_t end, std::uint32_t& crc) {
    if (begin % kUnit != 0 || end <= begin || !Holds(begin, end - begin)) return false;
    const std::uint64_t whole_end = end - end % kUnit;
    // Whether the window's prefixes can be fed on to this range: they reach
    // back to its beginning, or stop a little before it with the bytes
    // between held.
    const std::uint64_t window_end = window_.End();
    const bool goes_on = begin >= window_.Begin() &&
                         (begin <= window_end ||
                          (begin - window_end <= kBridgeBytes && Holds(window_end, begin - window_end)));
    if (!goes_on) window_.Restart(begin);
    FeedTo(whole_end);
    const Piece* tail_piece = end > whole_end ? PieceAt(whole_end) : nullptr;
    const std::uint8_t* tail = tail_piece != nullptr ? tail_piece->bytes + (whole_end - tail_piece->offset) : nullptr;
    return window_.RangeCrc(begin, end, tail, crc);
}

}  // namespace pst
