// The bytes the whole-file scan holds and the CRCs of candidate blocks
// answered from them: chunks of the input held one after another as the scan
// holds them, and ranges asked with rising ends. Every range whose bytes are
// held must be answered with the plain CRC of its bytes (and copied as they
// are); every other range must be refused.
//
// Input: a byte whose low 4 bits give the chunk length (64 to 1024 bytes) and
// whose bit 4 makes one chunk a short read, the short chunk's number and
// length (two bytes), the number of ranges (a byte), four bytes per range
// (a 16-bit step of its end, a 16-bit length whose top bit keeps the
// beginning off a 64-byte boundary), then the file.
#include <cstdint>
#include <vector>

#include "engine/ndb/pst_crc.h"
#include "engine/recovery/scan_view.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
    const std::uint64_t chunk = 64 * (1 + (flags & 15));
    const bool has_short = (flags & 16) != 0;
    const std::uint64_t short_chunk = input.Byte();
    const std::uint64_t short_length = input.Byte() % chunk;
    const std::size_t range_count = input.Byte();
    struct Range {
        std::uint16_t step;
        std::uint16_t length;
    };
    std::vector<Range> ranges(range_count);
    for (Range& r : ranges) {
        r.step = input.U16();
        r.length = input.U16();
    }
    const std::vector<std::uint8_t> file = input.RestCopy();
    if (file.empty()) return 0;

    // The piece the scan holds for chunk j: short when the read was.
    const auto piece = [&](std::uint64_t j) {
        const std::uint64_t offset = j * chunk;
        std::uint64_t length = std::min<std::uint64_t>(chunk, file.size() - offset);
        if (has_short && j == short_chunk) length = std::min(length, short_length);
        return ScanView::Piece{file.data() + offset, offset, length};
    };
    const std::uint64_t chunks = (file.size() + chunk - 1) / chunk;

    ScanView view;
    std::uint64_t j = 0;
    ScanView::Piece before{};
    ScanView::Piece current = piece(0);
    view.Hold(before, current);
    std::uint64_t end = 0;
    for (const Range& r : ranges) {
        end += 1 + r.step % 2048;
        while (end > (j + 1) * chunk && j + 1 < chunks) {
            before = current;
            current = piece(++j);
            view.Hold(before, current);
        }
        if (end > file.size()) break;
        const std::uint64_t length = 1 + (r.length & 0x7FFF) % (2 * chunk + 128);
        if (length > end) continue;
        std::uint64_t begin = end - length;
        if ((r.length & 0x8000) == 0) begin -= begin % 64;

        const bool before_counts = before.length == chunk && before.offset + chunk == current.offset;
        const std::uint64_t first_held = before_counts ? before.offset : current.offset;
        const bool held = begin >= first_held && end <= current.offset + current.length && current.length != 0;
        std::uint32_t crc = 0;
        const bool answered = view.RangeCrc(begin, end, crc);
        FUZZ_CHECK(answered == (held && begin % 64 == 0));
        if (answered) FUZZ_CHECK(crc == PstCrc32(0, file.data() + begin, static_cast<std::uint32_t>(end - begin)));
        std::vector<std::uint8_t> copy(end - begin);
        FUZZ_CHECK(view.Copy(begin, copy) == held);
        if (held) FUZZ_CHECK(std::equal(copy.begin(), copy.end(), file.begin() + static_cast<std::ptrdiff_t>(begin)));
    }
    return 0;
}
