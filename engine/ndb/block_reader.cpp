// Reading blocks and data trees: one block by its BID, the data blocks of a
// data tree, and the first block of a node turned into the node's data.
#include <algorithm>

#include "engine/ndb/block_codec.h"
#include "platform/little_endian.h"
#include "engine/ndb/block_reader.h"
#include "engine/ndb/block_trailer.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ndb/btree_walker.h"
#include "engine/ndb/found_block_lookup.h"
#include "engine/ndb/heap_signature.h"
#include "platform/failure_reason.h"
#include "engine/ndb/pst_crc.h"

namespace pst {
namespace {

// A data tree has at most two levels (XXBLOCK over XBLOCKs over data blocks).
constexpr int kMaxTreeDepth = 2;

constexpr std::uint8_t kTreeBlockType = 0x01;

std::uint64_t Low32(std::uint64_t value) { return value & 0xFFFFFFFFull; }

// The child BIDs of a tree block, each taken only while it lies wholly inside
// the block; ANSI entries are 32-bit, others 64-bit.
std::vector<std::uint64_t> TreeEntries(std::span<const std::uint8_t> tree, bool ansi) {
    std::vector<std::uint64_t> children;
    if (tree.size() < 8) return children;
    const std::size_t count = ReadLe16(&tree[2]);
    const std::size_t width = ansi ? 4 : 8;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 8 + i * width;
        if (at > tree.size() || width > tree.size() - at) break;
        children.push_back(ansi ? ReadLe32(&tree[at]) : ReadLe64(&tree[at]));
    }
    return children;
}

std::vector<std::uint8_t> Inflate(const ReadingContext& context, std::span<const std::uint8_t> block) {
    return InflateBlock(block, MaxBlockDataSize(context.Rules()));
}

// A data block as the data it holds: decoded with the context's crypt method
// or, without one, inflated when zlib-compressed.
void DecodeDataBlock(const ReadingContext& context, std::uint64_t bid, std::vector<std::uint8_t>& block) {
    if (context.crypt_method != kCryptNone) {
        DecodeBlock(block.data(), block.size(), static_cast<std::uint32_t>(bid), context.crypt_method);
    } else if (block.size() > 3 && LooksZlibCompressed(block)) {
        block = Inflate(context, block);
    }
}

// A value's data read from a tree: the blocks taken so far, and whether the
// data was cut at a block whose bytes noise has changed (what follows it is
// left out: a value is kept whole up to the damage, never with other bytes
// in the place of the lost ones).
struct ValueTreeWalk {
    TreeBlockSet taken;
    bool cut = false;
};

ReadStatus ReadXBlockTree(ReadingContext& context, std::uint64_t bid, ByteSink& out, int depth, ValueTreeWalk& walk);

// The entries of a tree block. An entry that cannot be read, or whose bytes
// the sink refuses (a full disk, a value over its size limit), makes the
// tree damaged and adds nothing; the walk goes on with the next entry, or,
// with stop_on_error, ends there. A data block whose CRC fails cuts the
// value there; a sink that is full ends the walk.
ReadStatus WalkTreeEntries(ReadingContext& context, std::span<const std::uint8_t> tree, ByteSink& out, int depth,
                           bool stop_on_error, ValueTreeWalk& walk) {
    ReadStatus status = ReadStatus::Found();
    const std::uint8_t level = tree.size() > 1 ? tree[1] : 0;
    for (std::uint64_t entry : TreeEntries(tree, context.IsAnsi())) {
        if (walk.cut || out.Full()) return status;
        const std::uint64_t child = Low32(entry);
        try {
            if (level == 1) {
                const std::uint64_t lookup = child & ~1ull;
                std::vector<std::uint8_t> block;
                const ReadStatus read = ReadCheckedTreeBlock(context, lookup, walk.taken, block);
                status.AddPart(read);
                if (read.Damage() == ReadDamage::kChecksumMismatch) {
                    walk.cut = true;
                    return status;
                }
                if (!read.IsFound()) continue;
                DecodeDataBlock(context, lookup, block);
                out.Append(block);
            } else if (depth < kMaxTreeDepth) {
                status.AddPart(ReadXBlockTree(context, child, out, depth + 1, walk));
            }
        } catch (const std::exception& failure) {
            RethrowOutOfMemory(failure);
            status.MarkDamaged(ReadDamage::kMissingBlock);
            if (stop_on_error) return status;
        }
    }
    return status;
}

ReadStatus ReadXBlockTree(ReadingContext& context, std::uint64_t bid, ByteSink& out, int depth, ValueTreeWalk& walk) {
    std::vector<std::uint8_t> block;
    const ReadStatus read = ReadCheckedTreeBlock(context, bid, walk.taken, block);
    if (read.Damage() == ReadDamage::kChecksumMismatch) walk.cut = true;
    if (!read.IsFound()) return read;
    if (!block.empty() && block[0] == kTreeBlockType) {
        return WalkTreeEntries(context, block, out, depth, false, walk);
    }
    if (context.crypt_method != kCryptNone) {
        DecodeBlock(block.data(), block.size(), static_cast<std::uint32_t>(bid), context.crypt_method);
        out.Append(block);
        return read;
    }
    if (block.size() > 3 && LooksZlibCompressed(block)) {
        std::vector<std::uint8_t> inflated = Inflate(context, block);
        if (!inflated.empty() && inflated[0] == kTreeBlockType) {
            return WalkTreeEntries(context, inflated, out, depth, true, walk);
        }
        out.Append(inflated);
        return read;
    }
    out.Append(block);
    return read;
}

void SetCrypt(ReadingContext& context, std::uint32_t method) { context.crypt_method = method; }

bool DetectNodeEncoding(ReadingContext& context, std::vector<std::uint8_t>& data, std::uint32_t key) {
    if (data.size() < 3) return false;
    if (data[2] == kHeapSignature) {
        SetCrypt(context, kCryptNone);
        return true;
    }
    for (std::uint32_t method : {std::uint32_t{kCryptPermute}, std::uint32_t{kCryptCyclic}}) {
        // Both methods decode byte by byte from the start, so the first
        // three bytes decoded alone tell whether the whole would be a heap.
        std::uint8_t start[3] = {data[0], data[1], data[2]};
        DecodeBlock(start, sizeof start, key, method);
        if (start[2] == kHeapSignature) {
            DecodeBlock(data.data(), data.size(), key, method);
            SetCrypt(context, method);
            return true;
        }
    }
    return false;
}

// Where a block lies, when it can be read: found, at most 64 KiB, starting
// below the end of the file.
ReadStatus LocateBlock(ReadingContext& context, std::uint64_t bid, std::uint64_t& offset, std::uint64_t& size) {
    const ReadStatus found = FindBlock(context, bid, offset, size);
    if (!found.IsFound()) return found;
    if (size > kMaxBlockSize) return ReadStatus::Damaged(ReadDamage::kBlockTooLarge);
    if (offset >= context.source_file.Size()) return ReadStatus::Damaged(ReadDamage::kBlockPastEnd);
    return found;
}

// True when the file's writer is known to end its blocks with trailers: the
// whole-file scan found blocks by them.
bool FileKeepsTrailers(const ReadingContext& context) {
    return context.found_block_fallback && context.found_blocks != nullptr && context.found_blocks->GetCount() > 0;
}

// True unless the bytes read (a whole block's data) differ from the CRC
// stored in the trailer that names them (its size and BID), or the trailer no
// longer names them in a file whose blocks have trailers (noise has hit the
// block's end). A stored CRC of 0 (some writers leave it so) says nothing of
// the data, nor does a missing trailer in a file where none was found.
bool StoredCrcHolds(ReadingContext& context, std::uint64_t bid, const std::optional<StoredBlockTrailer>& trailer,
                    std::span<const std::uint8_t> bytes) {
    if (!trailer) return true;
    if (trailer->size != bytes.size() || (trailer->bid & ~std::uint64_t{1}) != (bid & ~std::uint64_t{1})) {
        return !FileKeepsTrailers(context);
    }
    return trailer->crc == 0 || PstCrc32(0, bytes.data(), static_cast<std::uint32_t>(bytes.size())) == trailer->crc;
}

bool StoredCrcHoldsAt(ReadingContext& context, std::uint64_t bid, std::uint64_t offset,
                      std::span<const std::uint8_t> bytes) {
    return StoredCrcHolds(context, bid, ReadStoredBlockTrailer(context.source_file, context.Rules(), offset, bytes.size()),
                          bytes);
}

// CheckBlockCrc with the trailer stored after the bytes already read.
ReadStatus CheckReadBlockCrc(ReadingContext& context, std::uint64_t bid, std::uint64_t offset,
                             const std::optional<StoredBlockTrailer>& trailer, std::vector<std::uint8_t>& bytes) {
    if (StoredCrcHolds(context, bid, trailer, bytes)) return ReadStatus::Found();
    if (context.found_block_fallback && context.found_blocks != nullptr) {
        std::vector<std::uint64_t> offsets, sizes;
        context.found_blocks->CollectAll(bid, offsets, sizes, nullptr);
        // Copies of one block hold the same data: a few are tried, not every
        // copy a hostile file repeats.
        constexpr std::size_t kCopiesReadAtMost = 4;
        for (std::size_t k = 0, tried = 0; k < offsets.size() && tried < kCopiesReadAtMost; ++k) {
            if (offsets[k] == offset || sizes[k] != bytes.size()) continue;
            ++tried;
            std::vector<std::uint8_t> copy(bytes.size());
            if (context.source_file.ReadZeroFilled(offsets[k], copy) != copy.size()) continue;
            if (!StoredCrcHoldsAt(context, bid, offsets[k], copy)) continue;
            bytes.swap(copy);
            return ReadStatus::Found();
        }
    }
    // A freed block whose place a later block took: its bytes are that
    // block's, and reading them under this BID would give another node's data.
    if (LaterBlockWrittenOver(context.source_file, context.Rules(), offset, bytes.size(), bid)) {
        bytes.clear();
        return ReadStatus::Absent();
    }
    return ReadStatus::Damaged(ReadDamage::kChecksumMismatch);
}

}  // namespace

namespace {

// Reads size bytes at offset and, in the same read, the padding after them
// and the trailer; the trailer is given when the file holds it whole (as
// ReadStoredBlockTrailer would read it on its own).
void ReadBlockBytesAndTrailer(ReadingContext& context, std::uint64_t offset, std::uint64_t size,
                              std::vector<std::uint8_t>& bytes, std::optional<StoredBlockTrailer>& trailer) {
    trailer.reset();
    if (size == 0 || size > kMaxBlockSize || offset > UINT64_MAX - 2 * kMaxBlockSize) {
        bytes.resize(static_cast<std::size_t>(size));
        context.source_file.ReadZeroFilled(offset, bytes);
        return;
    }
    const std::uint64_t span = BlockSpan(context.Rules(), size);
    bytes.resize(static_cast<std::size_t>(span));
    if (context.source_file.ReadZeroFilled(offset, bytes) == bytes.size()) {
        trailer = ParseStoredBlockTrailer(context.Rules(), bytes);
    }
    bytes.resize(static_cast<std::size_t>(size));
}

}  // namespace

ReadStatus CheckBlockCrc(ReadingContext& context, std::uint64_t bid, std::uint64_t offset,
                         std::vector<std::uint8_t>& bytes) {
    return CheckReadBlockCrc(context, bid, offset,
                             ReadStoredBlockTrailer(context.source_file, context.Rules(), offset, bytes.size()), bytes);
}

ReadStatus ReadBlockAtWithCrc(ReadingContext& context, std::uint64_t bid, std::uint64_t offset, std::uint64_t size,
                              std::vector<std::uint8_t>& bytes) {
    std::optional<StoredBlockTrailer> trailer;
    ReadBlockBytesAndTrailer(context, offset, size, bytes, trailer);
    return CheckReadBlockCrc(context, bid, offset, trailer, bytes);
}

namespace {

// Reads the block the B-tree (or the scan's found blocks) places at offset;
// with taken, a block a tree has already given is refused. With trailer, the
// block is read with its trailer in one read (the data, the padding to the
// end of its last slot and the trailer), and the trailer is given when the
// file holds it whole.
ReadStatus ReadLocatedBlock(ReadingContext& context, std::uint64_t bid, TreeBlockSet* taken,
                            std::vector<std::uint8_t>& bytes, std::uint64_t& offset,
                            std::optional<StoredBlockTrailer>* trailer = nullptr) {
    std::uint64_t size = 0;
    const ReadStatus located = LocateBlock(context, bid, offset, size);
    if (!located.IsFound()) return located;
    if (taken != nullptr && !taken->Take(offset, size)) return ReadStatus::Damaged(ReadDamage::kBlockRepeated);
    if (trailer == nullptr) {
        bytes.resize(static_cast<std::size_t>(size));
        context.source_file.ReadZeroFilled(offset, bytes);
        return located;
    }
    ReadBlockBytesAndTrailer(context, offset, size, bytes, *trailer);
    return located;
}

// ReadLocatedBlock with the CRC check.
ReadStatus ReadLocatedCheckedBlock(ReadingContext& context, std::uint64_t bid, TreeBlockSet* taken,
                                   std::vector<std::uint8_t>& bytes) {
    std::uint64_t offset = 0;
    std::optional<StoredBlockTrailer> trailer;
    const ReadStatus read = ReadLocatedBlock(context, bid, taken, bytes, offset, &trailer);
    if (!read.IsFound()) return read;
    return CheckReadBlockCrc(context, bid, offset, trailer, bytes);
}

}  // namespace

ReadStatus ReadBlock(ReadingContext& context, std::uint64_t bid, std::vector<std::uint8_t>& bytes) {
    std::uint64_t offset = 0;
    return ReadLocatedBlock(context, bid, nullptr, bytes, offset);
}

ReadStatus ReadTreeBlock(ReadingContext& context, std::uint64_t bid, TreeBlockSet& taken,
                         std::vector<std::uint8_t>& bytes) {
    std::uint64_t offset = 0;
    return ReadLocatedBlock(context, bid, &taken, bytes, offset);
}

ReadStatus ReadCheckedBlock(ReadingContext& context, std::uint64_t bid, std::vector<std::uint8_t>& bytes) {
    return ReadLocatedCheckedBlock(context, bid, nullptr, bytes);
}

ReadStatus ReadCheckedTreeBlock(ReadingContext& context, std::uint64_t bid, TreeBlockSet& taken,
                                std::vector<std::uint8_t>& bytes) {
    return ReadLocatedCheckedBlock(context, bid, &taken, bytes);
}

ReadStatus ReadDataBlock(ReadingContext& context, std::uint64_t bid, ByteSink& out) {
    const std::uint64_t lookup = Low32(bid) & ~1ull;
    std::vector<std::uint8_t> block;
    const ReadStatus read = ReadCheckedBlock(context, lookup, block);
    if (!read.IsFound()) return read;
    DecodeDataBlock(context, lookup, block);
    out.Append(block);
    return read;
}

ReadStatus ReadXBlockTree(ReadingContext& context, std::uint64_t bid, ByteSink& out) {
    // Every physical block is read once per tree: a block named again (by
    // itself, an ancestor, another entry or another BID) adds nothing. So the
    // output is bounded by the file's bytes, each inflated at most to what
    // one block holds.
    ValueTreeWalk walk;
    return ReadXBlockTree(context, bid, out, 0, walk);
}

ReadStatus ReadNodeData(ReadingContext& context, std::vector<std::uint8_t>& data, std::uint64_t bid,
                        CDataBlockMap* map) {
    if (data.size() < 2) return ReadStatus::Damaged(ReadDamage::kNotHeap);
    const std::uint32_t key = static_cast<std::uint32_t>(bid);
    if (LooksZlibCompressed(data)) {
        data = Inflate(context, data);
        return ReadStatus::Found();
    }
    if (DetectNodeEncoding(context, data, key)) return ReadStatus::Found();

    // A data tree: join its data blocks.
    if (data.size() <= 8 || data[0] != kTreeBlockType || (data[1] != 1 && data[1] != 2) ||
        ReadLe16(&data[2]) == 0) {
        return ReadStatus::Damaged(ReadDamage::kNotHeap);
    }
    ReadStatus status = ReadStatus::Found();
    // Each physical block joins the node once: a tree that names one block
    // many times (under one BID or many, directly or through many XBLOCKs)
    // would otherwise make millions of reads out of a few kilobytes. The
    // joined data is bounded by the file's bytes, each inflated at most to
    // what one block holds.
    const bool ansi = context.IsAnsi();
    TreeBlockSet taken;
    std::vector<std::uint64_t> leaves;
    PageSet listed;
    const auto list = [&](std::span<const std::uint8_t> tree) {
        for (std::uint64_t leaf : TreeEntries(tree, ansi)) {
            if (listed.insert(leaf).second) leaves.push_back(leaf);
        }
    };
    if (data[1] == 1) {
        list(data);
    } else {
        // An XXBLOCK: its entries are XBLOCKs, whose entries are the data blocks.
        for (std::uint64_t xblock : TreeEntries(data, ansi)) {
            std::vector<std::uint8_t> inner;
            const ReadStatus read = ReadTreeBlock(context, xblock, taken, inner);
            status.AddPart(read);
            if (!read.IsFound()) continue;
            if (inner.size() <= 8 || inner[0] != kTreeBlockType || inner[1] != 1) {
                status.MarkDamaged(ReadDamage::kMissingBlock);
                continue;
            }
            list(inner);
        }
    }
    if (leaves.empty()) {
        status.MarkDamaged(ReadDamage::kMissingBlock);
        return status;
    }

    // Each block is decoded with its own BID as the cyclic key, or inflated on
    // its own; the encoding is learnt from the first block read.
    std::vector<std::uint8_t> joined;
    bool first = true;
    bool detected = false;
    for (std::uint64_t leaf : leaves) {
        std::vector<std::uint8_t> block;
        // A block noise has hit is joined as it is: the heap's reading
        // keeps what still validates.
        const ReadStatus read = ReadCheckedTreeBlock(context, leaf, taken, block);
        status.AddPart(read);
        if (!read.IsFound() && read.Damage() != ReadDamage::kChecksumMismatch) continue;
        if (LooksZlibCompressed(block)) {
            block = Inflate(context, block);
        } else if (first) {
            detected = DetectNodeEncoding(context, block, static_cast<std::uint32_t>(leaf));
        } else if (detected) {
            DecodeBlock(block.data(), block.size(), static_cast<std::uint32_t>(leaf), context.crypt_method);
        }
        first = false;
        // Block starts are 32-bit in the heap's map; a node never comes near.
        if (joined.size() + block.size() > UINT32_MAX) {
            status.MarkDamaged(ReadDamage::kBlockTooLarge);
            break;
        }
        if (map) {
            map->starts.push_back(static_cast<std::uint32_t>(joined.size()));
            map->sizes.push_back(static_cast<std::uint32_t>(block.size()));
        }
        joined.insert(joined.end(), block.begin(), block.end());
    }
    if (!joined.empty()) data.swap(joined);
    return status;
}

}  // namespace pst
