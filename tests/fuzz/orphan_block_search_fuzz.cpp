// The orphan block search: every trailer slot of a page examined, the input
// being both the page and the source file (so the CRC test of a slot reads
// the same bytes); or the input scanned as one chunk of the whole-file scan,
// page by page (node B-tree leaf pages give their nodes, other pages go to
// the orphan block search). The first blocks found are then checked as the
// block reader checks a found copy: its trailer's CRC, or a later block
// written over it.
//
// Input: a flag byte, then the page or chunk. Bits 0-1 the reading: 0 ANSI,
// 1 Unicode, 2 4K, 3 ANSI on 4096-byte pages; bit 2 scan as a chunk; bit 3
// a 64-bit page offset follows the flag byte (the file still starts with the
// page).
#include <cstdint>
#include <vector>

#include "engine/recovery/deleted_item_scanner.h"
#include "engine/ndb/block_reader.h"
#include "engine/ndb/block_trailer.h"
#include "engine/ndb/page_layout.h"
#include "engine/ndb/pst_crc.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

namespace {

// The found blocks one input checks as the block reader does at most.
constexpr std::size_t kFoundBlocksChecked = 32;

// A found copy checked against its trailer: whole when the CRC the trailer
// stores holds; else damaged with the bytes as read, or, when a later block
// took its place, absent with no bytes.
void CheckFoundCopy(ReadingContext& context, std::uint64_t bid, std::uint64_t offset, std::uint16_t size) {
    std::vector<std::uint8_t> bytes(size);
    (void)context.source_file.ReadZeroFilled(offset, bytes);
    const std::vector<std::uint8_t> read = bytes;
    const auto trailer = ReadStoredBlockTrailer(context.source_file, context.Rules(), offset, size);
    const bool crc_holds = trailer && trailer->size == size && (trailer->bid & ~1ull) == (bid & ~1ull) &&
                           PstCrc32(0, read.data(), size) == trailer->crc;
    const bool written_over = LaterBlockWrittenOver(context.source_file, context.Rules(), offset, size, bid);
    const ReadStatus status = CheckBlockCrc(context, bid, offset, bytes);
    if (crc_holds) FUZZ_CHECK(status.IsFound() && bytes == read);
    if (status.IsAbsent()) FUZZ_CHECK(written_over && bytes.empty());
    if (status.IsDamaged()) FUZZ_CHECK(status.Damage() == ReadDamage::kChecksumMismatch && bytes == read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
    const std::uint64_t page_offset = (flags & 8) ? input.U64() : 0;
    const std::vector<std::uint8_t> page = input.RestCopy();
    {
        fuzz::ScratchFolder();
        ReadingContext context;
        context.source_file.Attach(std::make_unique<MemoryByteSource>(page));
        context.format_kind = (flags & 3) == 0 || (flags & 3) == 3 ? 1 : 0;
        context.is_4k = (flags & 3) >= 2;
        CDeletedItemScanner scanner(context);
        if (flags & 4) {
            scanner.ScanChunk(page.data(), page.size(), page_offset);
        } else {
            scanner.current_page_offset = page_offset;
            scanner.ScanBlockTrailers(page.data(), page.size());
        }

        const PageRules rules = context.Rules();
        const BlockTrailerLayout& layout = BlockTrailerLayoutFor(rules);
        CFoundBlockLists& found = scanner.found_blocks;
        std::size_t checked = 0;
        FUZZ_CHECK(found.id.GetCount() == found.GetCount() && found.offset.GetCount() == found.GetCount() &&
                   found.size.GetCount() == found.GetCount());
        found.BeginRead();
        std::uint64_t bid = 0, offset = 0;
        std::uint16_t block_size = 0;
        while (found.GetNext(bid, offset, block_size)) {
            FUZZ_CHECK(block_size != 0);
            // The block's trailer ends in the last slot the block fills, a slot
            // of the bytes scanned (the block may start in an earlier page).
            const std::uint64_t end = offset + block_size + layout.trailer_length;
            FUZZ_CHECK(end > page_offset && end - page_offset <= page.size());
            std::uint64_t first_offset = 0, first_size = 0;
            FUZZ_CHECK(scanner.FindFoundBlock(bid, first_offset, first_size));
            if (checked < kFoundBlocksChecked) {
                ++checked;
                CheckFoundCopy(context, bid, offset, block_size);
            }
        }
        const std::uint64_t folders = scanner.folders.GetCount();
        const std::uint64_t messages = scanner.messages.GetCount();
        FUZZ_CHECK((flags & 4) != 0 || (folders == 0 && messages == 0));
    }
    fuzz::ExpectScratchEmpty();
    return 0;
}
