// What the whole-file scan holds of the file while it checks a chunk: the
// chunk's bytes and those of the chunk before it, and the CRCs of the ranges
// that candidate blocks ask about, answered from those bytes.
//
// The CRC of a range comes from a RangeCrcWindow fed only where candidates
// ask: most slots of a data page take no CRC test (their trailer's size,
// signature or BID settles them), and the ranges of the others cover from
// a seventh of a file (4 KiB pages of mostly compressed data) to nearly all
// of it. A range that begins inside the stretch the window has
// fed, or a little after its end, is answered by feeding the window on to
// the range's end; any other range starts the window again at its own
// beginning. Each byte is then fed about once, and only where some
// candidate needs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/recovery/range_crc_window.h"

namespace pst {

class ScanView {
public:
    // A gap of at most this many bytes between the window's end and a range
    // is fed through rather than starting again: ranges come close together
    // in data pages, and a new start costs the ranges that would reach back
    // over it.
    static constexpr std::uint64_t kBridgeBytes = 16384;

    // Bytes of the file that the scan holds: file byte p, for
    // offset <= p < offset + length, is bytes[p - offset].
    struct Piece {
        const std::uint8_t* bytes = nullptr;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    // The chunk now checked, and the one before it: before counts only when
    // it ends where current begins. Both must stay valid until the next call
    // (the read-ahead keeps the two buffers taken last).
    void Hold(Piece before, Piece current);

    // True when every byte of [offset, offset + length) is held.
    bool Holds(std::uint64_t offset, std::uint64_t length) const;
    // Copies the held bytes at offset into out; false, out untouched, when
    // not all are held.
    bool Copy(std::uint64_t offset, std::span<std::uint8_t> out) const;

    // PstCrc32(0, file[begin, end)) from the held bytes, begin on a 64-byte
    // boundary. False when the bytes are not all held (or the range is
    // longer than the window reaches: kHistoryUnits units).
    bool RangeCrc(std::uint64_t begin, std::uint64_t end, std::uint32_t& crc);

private:
    // The piece that holds file byte offset, or null.
    const Piece* PieceAt(std::uint64_t offset) const;
    // Feeds the window the held bytes from its end up to end (a unit
    // boundary; all held).
    void FeedTo(std::uint64_t end);

    Piece before_;
    Piece current_;
    RangeCrcWindow window_;
};

}  // namespace pst
