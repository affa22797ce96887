// The whole-file scan for lost and deleted items: the source file is read once,
// sequentially, in 64 KiB chunks; every chunk is cut into pages and every page
// is classified by its page type. Node B-tree leaf pages, current or stale,
// give up their folder and message nodes; block B-tree and map pages give
// nothing; every other page goes to the orphan block search, and so does a
// B-tree or map page that blocks have been written over.
//
// Reading and checking overlap: while one chunk is checked, a helper thread
// reads the next ones (ChunkReadAhead). Everything else, the lists included,
// stays on the caller's thread, and the chunks are checked in file order.
// (Working out the CRC prefixes of each chunk on the helper thread as it
// reads was tried: the reads then reach this thread later, and the whole
// scan took longer.)
//
// Memory is fixed: the read-ahead's ring of chunk buffers (4 MiB) and
// one CRC window (64 KiB) per scan, plus the lists' own buffers and the
// index of the blocks found.
//
// A candidate block's bytes lie in the chunk that holds its trailer and at
// most the chunk before it (a block, trailer and all, is at most a chunk
// and one slot long), so the scan holds both (ScanView). The CRC tests of candidates are answered from
// them: candidates overlap, each byte of a data page being covered by a
// dozen of them where it is covered at all, so the CRC of the file's prefix
// is kept at every 64-byte boundary of the stretches they cover and each
// candidate's CRC costs one multiplication (engine/recovery/scan_view.h).

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/recovery/chunk_read_ahead.h"
#include "engine/recovery/deleted_item_scanner.h"
#include "platform/little_endian.h"
#include "engine/ndb/page_layout.h"
#include "engine/ndb/pst_crc.h"

namespace pst {
namespace {

// The progress bar and the detail line are updated every this many chunks.
constexpr std::uint64_t kProgressEveryChunks = 20;
std::string ProgressText(std::uint64_t done, std::uint64_t total) {
    return "Processing : " + std::to_string(done) + " of " + std::to_string(total);
}

}  // namespace

void CDeletedItemScanner::ScanFile() {
    ScanFileChunks();
    // Few blocks are found after the scan: the index's runs on disk are
    // merged into one (the read-ahead's ring is gone by now).
    found_blocks.PackIndex();
}

void CDeletedItemScanner::ScanFileChunks() {
    if (!reader_.source_file.IsOpen()) return;

    const std::uint64_t file_size = reader_.source_file.Size();
    const std::uint64_t whole_chunks = file_size / kChunkSize;
    const std::uint64_t remainder = file_size % kChunkSize;
    const std::uint64_t page_size = PageReadSize(reader_.is_4k);

    auto view = std::make_unique<ScanView>();
    scan_view_ = view.get();
    // Copies recorded before this scan (by an earlier one, or a snapshot)
    // are not compared with the ones it finds.
    folder_block_copies.ForgetCopies();
    struct EndView {
        ScanView*& view;
        ~EndView() { view = nullptr; }
    } end_view{scan_view_};

    // The chunks in file order: each whole chunk whose poll lets the scan go
    // on (its progress shown first), then the part after the last whole
    // chunk, which is scanned even after a stop. A chunk's poll comes before
    // the chunk is read, so no chunk is read after a stop.
    struct Chunk {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    std::uint64_t next_whole = 0;
    bool stopped = false;
    bool remainder_taken = false;
    const auto take_next = [&](Chunk& chunk) {
        if (!stopped && next_whole < whole_chunks) {
            const std::uint64_t j = next_whole;
            if (PollAbort(reader_.abort_poll)) {
                stopped = true;
            } else {
                if (j % kProgressEveryChunks == 0 && progress != nullptr) {
                    progress->SetPercent(static_cast<int>(j * 100 / whole_chunks));
                    progress->SetDetailLine(ProgressText(j * kChunkSize, whole_chunks * kChunkSize));
                }
                ++next_whole;
                chunk = {j * kChunkSize, kChunkSize};
                return true;
            }
        }
        if (remainder != 0 && !remainder_taken) {
            remainder_taken = true;
            chunk = {file_size - remainder, remainder};
            return true;
        }
        return false;
    };

    // Scans one chunk read into bytes (got bytes of it from the file, the
    // rest zeros); the chunk before it stays held (the read-ahead keeps its
    // buffer), for the candidate blocks that begin in it. A chunk of which
    // nothing could be read is skipped; of a short read only the pages that
    // hold bytes of the file are scanned.
    ScanView::Piece before;
    const auto scan_read_chunk = [&](const std::uint8_t* bytes, const Chunk& at, std::uint64_t got) {
        const ScanView::Piece current{bytes, at.offset, got};
        view->Hold(before, current);
        before = current;
        if (got == 0) return;
        const std::uint64_t pages_read = (got + page_size - 1) / page_size * page_size;
        ScanChunk(bytes, std::min(at.length, pages_read), at.offset);
    };

    if (whole_chunks + (remainder != 0 ? 1 : 0) <= 1) {
        // One read has nothing to overlap with: it is made on this thread,
        // with no helper thread and no ring of buffers.
        Chunk only;
        if (!take_next(only)) return;
        std::vector<std::uint8_t> buffer(kChunkSize);
        std::uint8_t* const bytes = buffer.data();
        const std::uint64_t got =
            reader_.source_file.ReadZeroFilled(only.offset, {bytes, static_cast<std::size_t>(only.length)});
        scan_read_chunk(bytes, only, got);
        return;
    }

    ChunkReadAhead read_ahead(reader_.source_file, source_lock_, kChunkSize);

    // The helper thread reads the queued chunks while this thread checks the
    // ones read before. The queue is topped up once a batch's worth of room
    // is free, so the helper thread is woken once per batch, not per chunk.
    std::deque<Chunk> queued;
    const auto top_up = [&] {
        if (read_ahead.Room() < ChunkReadAhead::kBatch) return;
        Chunk chunk;
        while (read_ahead.Room() > 0 && take_next(chunk)) {
            read_ahead.Queue(chunk.offset, static_cast<std::size_t>(chunk.length));
            queued.push_back(chunk);
        }
    };
    top_up();
    while (!queued.empty()) {
        const ChunkReadAhead::Chunk read = read_ahead.Take();
        const Chunk at = queued.front();
        queued.pop_front();
        top_up();
        scan_read_chunk(read.bytes, at, read.got);
    }
}

void CDeletedItemScanner::ScanChunk(const std::uint8_t* buffer, std::uint64_t length, std::uint64_t offset) {
    if (buffer == nullptr) return;
    const std::uint64_t page_size = PageReadSize(reader_.is_4k);
    // A chunk whose end does not fit in 64 bits lies past any file.
    if (offset > UINT64_MAX - length) return;
    for (std::uint64_t at = 0; page_size <= length - at; at += page_size) {
        current_page_offset = offset + at;
        ScanPage(buffer + at, page_size);
    }
}

void CDeletedItemScanner::ScanPage(const std::uint8_t* page, std::uint64_t page_size) {
    if (page == nullptr) return;
    const std::span<const std::uint8_t> bytes(page, static_cast<std::size_t>(page_size));
    ScanNbtLeafPage(bytes);
    // A B-tree or map page gives no blocks, unless blocks have been written
    // over part of it.
    if (IsWholeIndexPage(bytes, Rules())) return;
    ScanBlockTrailers(page, page_size);
}

void CDeletedItemScanner::ScanNbtLeafPage(std::span<const std::uint8_t> page) {
    const PageRules rules = Rules();
    BTreePageInfo info;
    if (!AcceptBTreePage(page, rules, kPageTypeNbt, PageCheck::Found, info) || info.level != 0) return;
    // Every slot of the entry area, which ends where the trailer's cEnt
    // begins (an accepted page has a non-zero cbEnt), except on 4K pages.
    const std::size_t slot_count =
        rules == PageRules::FourK ? info.count : BTreePageLayoutFor(rules).count_offset / info.entry_size;

    NbtEntry previous;  // four zero values
    for (std::size_t i = 0; i < slot_count; ++i) {
        const NbtEntry node = ReadNbtLeafEntry(page, rules, info, i);
        if (node == previous) continue;
        previous = node;
        const std::uint32_t type = NidType(static_cast<std::uint32_t>(node.nid));
        if (type == kNidTypeNormalFolder) {
            folders.Append(node.nid, node.bid_data, node.bid_sub, node.parent_nid, 1);
            folder_block_copies.Watch(node.bid_data);
        } else if (type == kNidTypeNormalMessage) {
            messages.Append(node.nid, node.bid_data, node.bid_sub, node.parent_nid, 1);
        } else {
            if (type == kNidTypeContentsTable && node.bid_data != 0) NoteContentsTable(node);
            if (node.bid_sub != 0) other_subnode_trees.AppendU64(node.bid_sub);
        }
    }
}

void CDeletedItemScanner::NoteContentsTable(const NbtEntry& node) {
    const auto at = contents_tables.find(node.nid);
    if (at == contents_tables.end()) {
        if (contents_tables.size() < kMaxFoundContentsTables) contents_tables.emplace(node.nid, FoundTableNode{node.bid_data, node.bid_sub});
    } else if (node.bid_data > at->second.bid_data) {
        at->second = {node.bid_data, node.bid_sub};  // BIDs only grow: the newer node
    }
}

}  // namespace pst
