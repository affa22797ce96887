#include "writer/ndb_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/ndb/block_codec.h"
#include "platform/little_endian.h"
#include "engine/ndb/page_layout.h"
#include "engine/ndb/pst_crc.h"
#include "engine/ndb/source_header.h"

namespace pst::writer {
namespace {

constexpr std::size_t kPageSize = 512;
constexpr std::size_t kPageData = 496;  // bytes before the page trailer
constexpr std::size_t kBlockTrailer = 16;
constexpr std::size_t kUnitSize = 64;   // one allocation-map bit
constexpr std::uint64_t kUnitsPerInterval = kAMapInterval / kUnitSize;  // 3968
constexpr std::size_t kFlushSize = 1u << 20;

// Free maps and free page maps start once the header's own copies (128 bytes
// each) are used up.
constexpr std::uint64_t kFirstFMapInterval = 128;
constexpr std::uint64_t kIntervalsPerFMap = 496;
constexpr std::uint64_t kFirstFPMapInterval = 128 * 8 * 8;
constexpr std::uint64_t kIntervalsPerFPMap = 496 * 8 * 8;

constexpr std::uint8_t kBbtLeafMax = 20, kBbtEntrySize = 24;
constexpr std::uint8_t kNbtLeafMax = 15, kNbtEntrySize = 32;
constexpr std::uint8_t kIntermediateMax = 20, kIntermediateEntrySize = 24;

// Header fields of the Unicode layout.
namespace hdr {
constexpr std::size_t kMagic = 0, kCrcPartial = 4, kMagicClient = 8, kVersion = 10, kClientVersion = 12;
constexpr std::size_t kPlatformCreate = 14, kPlatformAccess = 15;
constexpr std::size_t kNextPageBid = 32, kUnique = 40, kNids = 44;
constexpr std::size_t kFileEof = 184, kAMapLast = 192, kAMapFree = 200, kPMapFree = 208;
constexpr std::size_t kNbtBid = 216, kNbtOffset = 224, kBbtBid = 232, kBbtOffset = 240, kAMapValid = 248;
constexpr std::size_t kFreeMaps = 256, kFreePageMaps = 384, kSentinel = 512, kCrypt = 513;
constexpr std::size_t kNextBid = 516, kCrcFull = 524, kSize = 564;
}  // namespace hdr

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

std::uint64_t IntervalStart(std::uint64_t index) { return kFirstAMapOffset + index * kAMapInterval; }

// Fills a map page's trailer: map pages carry their own offset as identifier
// and no signature.
void SealMapPage(std::vector<std::uint8_t>& page, std::uint8_t type, std::uint64_t offset, std::uint16_t sig = 0) {
    page[kPageData] = type;
    page[kPageData + 1] = type;
    WriteLe16(&page[kPageData + 2], sig);
    WriteLe32(&page[kPageData + 4], PstCrc32(0, page.data(), kPageData));
    WriteLe64(&page[kPageData + 8], offset);
}

}  // namespace

MapPages MapPagesOfInterval(std::uint64_t index) {
    MapPages pages;
    pages.amap = IntervalStart(index);
    std::uint64_t next = pages.amap + kPageSize;
    if (index % 8 == 0) {
        pages.pmap = next;
        next += kPageSize;
    }
    if (index >= kFirstFMapInterval && (index - kFirstFMapInterval) % kIntervalsPerFMap == 0) {
        pages.fmap = next;
        next += kPageSize;
    }
    if (index >= kFirstFPMapInterval && (index - kFirstFPMapInterval) % kIntervalsPerFPMap == 0) {
        pages.fpmap = next;
        next += kPageSize;
    }
    pages.data_start = next;
    return pages;
}

NdbWriter::NdbWriter(const std::filesystem::path& path) : path_(path) {
    // A link at the path is never followed (the engine claims the name with
    // an exclusive create first; the file it opens here must be that one).
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) throw WriteError("Unable to create " + path.string() + ": " + std::strerror(errno));
    for (auto& next : next_nid_index_) next = 0x400;
    // The header and the density list are written when the file is closed.
    buffer_.assign(kFirstAMapOffset, 0);
    end_ = kFirstAMapOffset;
    EnterInterval(0);
}

NdbWriter::~NdbWriter() {
    if (fd_ >= 0) ::close(fd_);
}

void NdbWriter::Emit(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    const std::uint64_t position = buffer_start_ + buffer_.size();
    if (offset < position) throw WriteError("internal error: output written out of order");
    buffer_.resize(buffer_.size() + (offset - position), 0);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    if (buffer_.size() >= kFlushSize) Flush();
}

void NdbWriter::Flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done,
                                   static_cast<off_t>(buffer_start_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw WriteError("Unable to write " + path_.string() + ": " + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
    buffer_start_ += buffer_.size();
    buffer_.clear();
}

void NdbWriter::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (offset + bytes.size() > buffer_start_) {
        // Still in the buffer: change it there.
        if (offset >= buffer_start_ && offset + bytes.size() <= buffer_start_ + buffer_.size()) {
            std::copy(bytes.begin(), bytes.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset - buffer_start_));
            return;
        }
        Flush();
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw WriteError("Unable to write " + path_.string() + ": " + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
}

void NdbWriter::EnterInterval(std::uint64_t index) {
    interval_ = index;
    amap_.assign(kPageData, 0);
    const MapPages pages = MapPagesOfInterval(index);
    MarkAllocated(pages.amap, pages.data_start - pages.amap);
    // The allocation map itself is written when the stretch is finished; the
    // page map (no longer consulted by readers) says every page is in use.
    std::vector<std::uint8_t> zero(kPageSize, 0);
    Emit(pages.amap, zero);
    if (pages.pmap != 0) {
        std::vector<std::uint8_t> pmap(kPageSize, 0xFF);
        SealMapPage(pmap, kPageTypePageMap, pages.pmap);
        Emit(pages.pmap, pmap);
    }
    if (pages.fmap != 0) Emit(pages.fmap, zero);
    if (pages.fpmap != 0) {
        std::vector<std::uint8_t> fpmap(kPageSize, 0);
        SealMapPage(fpmap, kPageTypeFreePageMap, pages.fpmap);
        Emit(pages.fpmap, fpmap);
    }
    end_ = pages.data_start;
}

void NdbWriter::MarkAllocated(std::uint64_t offset, std::uint64_t size) {
    const std::uint64_t start = IntervalStart(interval_);
    for (std::uint64_t unit = (offset - start) / kUnitSize; unit < (offset + size - start) / kUnitSize; ++unit) {
        amap_[unit / 8] |= static_cast<std::uint8_t>(0x80 >> (unit % 8));
    }
}

void NdbWriter::FinishInterval() {
    std::uint32_t free_units = 0;
    std::uint16_t longest = 0, run = 0;
    for (std::uint64_t unit = 0; unit < kUnitsPerInterval; ++unit) {
        if (amap_[unit / 8] & (0x80 >> (unit % 8))) {
            run = 0;
        } else {
            ++free_units;
            longest = std::max<std::uint16_t>(longest, ++run);
        }
    }
    free_units_.push_back(free_units);
    longest_free_.push_back(longest);
    std::vector<std::uint8_t> page = amap_;
    page.resize(kPageSize, 0);
    const std::uint64_t offset = IntervalStart(interval_);
    SealMapPage(page, kPageTypeAllocMap, offset);
    WriteAt(offset, page);
}

std::uint64_t NdbWriter::Allocate(std::uint64_t size, bool page) {
    std::uint64_t start = AlignUp(end_, page ? kPageSize : kUnitSize);
    if (start + size > IntervalStart(interval_ + 1)) {
        FinishInterval();
        EnterInterval(interval_ + 1);
        start = AlignUp(end_, page ? kPageSize : kUnitSize);
        if (start + size > IntervalStart(interval_ + 1)) throw WriteError("internal error: allocation too large");
    }
    MarkAllocated(start, size);
    end_ = start + size;
    return start;
}

std::uint64_t NdbWriter::WriteBlock(std::span<const std::uint8_t> data, bool internal) {
    if (data.size() > kMaxBlockData) throw WriteError("internal error: block too large");
    if (IsClosed()) throw WriteError("internal error: the file is closed");
    const std::uint64_t bid = next_bid_ | (internal ? kBidInternal : 0);
    next_bid_ += 4;
    const std::uint64_t total = AlignUp(data.size() + kBlockTrailer, kUnitSize);
    const std::uint64_t offset = Allocate(total, false);

    std::vector<std::uint8_t> block(total, 0);
    std::copy(data.begin(), data.end(), block.begin());
    if (!internal) EncodeBlock(block.data(), data.size(), static_cast<std::uint32_t>(bid), kCryptPermute);
    std::uint8_t* trailer = &block[total - kBlockTrailer];
    WriteLe16(trailer, static_cast<std::uint16_t>(data.size()));
    WriteLe16(trailer + 2, static_cast<std::uint16_t>(ComputeBlockSig64(offset, bid)));
    WriteLe32(trailer + 4, PstCrc32(0, block.data(), static_cast<std::uint32_t>(data.size())));
    WriteLe64(trailer + 8, bid);
    Emit(offset, block);
    blocks_.push_back({bid, offset, static_cast<std::uint16_t>(data.size())});
    return bid;
}

void NdbWriter::AddNode(std::uint32_t nid, std::uint64_t bid_data, std::uint64_t bid_sub, std::uint32_t parent_nid) {
    nodes_.push_back({nid, parent_nid, bid_data, bid_sub});
    NoteNidIndex(nid);
}

void NdbWriter::NoteNidIndex(std::uint32_t nid) {
    std::uint32_t& next = next_nid_index_[nid & 0x1F];
    next = std::max(next, (nid >> 5) + 1);
}

std::uint64_t NdbWriter::Size() const {
    if (IsClosed()) return closed_size_;
    const std::uint64_t leaves = (blocks_.size() + kBbtLeafMax - 1) / kBbtLeafMax +
                                 (nodes_.size() + kNbtLeafMax - 1) / kNbtLeafMax;
    const std::uint64_t pages = leaves + leaves / (kIntermediateMax - 1) + 4;
    const std::uint64_t estimate = AlignUp(end_, kPageSize) + pages * kPageSize;
    const std::uint64_t intervals = (estimate - kFirstAMapOffset + kAMapInterval - 1) / kAMapInterval;
    return IntervalStart(std::max<std::uint64_t>(intervals, interval_ + 1));
}

std::uint64_t NdbWriter::WritePage(std::vector<std::uint8_t>& page, std::uint8_t type, std::uint64_t bid) {
    const std::uint64_t offset = Allocate(kPageSize, true);
    page[kPageData] = type;
    page[kPageData + 1] = type;
    WriteLe16(&page[kPageData + 2], static_cast<std::uint16_t>(ComputeBlockSig64(offset, bid)));
    WriteLe32(&page[kPageData + 4], PstCrc32(0, page.data(), kPageData));
    WriteLe64(&page[kPageData + 8], bid);
    Emit(offset, page);
    return offset;
}

NdbWriter::BTreeRef NdbWriter::WriteBTree(bool blocks) {
    const std::uint8_t type = blocks ? kPageTypeBbt : kPageTypeNbt;
    const std::size_t count = blocks ? blocks_.size() : nodes_.size();
    const std::uint8_t leaf_max = blocks ? kBbtLeafMax : kNbtLeafMax;
    const std::uint8_t leaf_entry = blocks ? kBbtEntrySize : kNbtEntrySize;

    // Fills the count, maximum, entry size and level of a B-tree page.
    auto seal = [](std::vector<std::uint8_t>& page, std::size_t entries, std::uint8_t max, std::uint8_t size,
                   std::uint8_t level) {
        page[488] = static_cast<std::uint8_t>(entries);
        page[489] = max;
        page[490] = size;
        page[491] = level;
    };

    std::vector<BTreeRef> level_refs;
    std::size_t i = 0;
    do {
        std::vector<std::uint8_t> page(kPageSize, 0);
        const std::size_t n = std::min<std::size_t>(leaf_max, count - i);
        for (std::size_t k = 0; k < n; ++k) {
            std::uint8_t* entry = &page[k * leaf_entry];
            if (blocks) {
                const BlockEntry& b = blocks_[i + k];
                WriteLe64(entry, b.bid);
                WriteLe64(entry + 8, b.offset);
                WriteLe16(entry + 16, b.size);
                WriteLe16(entry + 18, 1);  // cRef: each block has one owner
            } else {
                const NodeEntry& node = nodes_[i + k];
                WriteLe64(entry, node.nid);
                WriteLe64(entry + 8, node.bid_data);
                WriteLe64(entry + 16, node.bid_sub);
                WriteLe32(entry + 24, node.parent);
            }
        }
        seal(page, n, leaf_max, leaf_entry, 0);
        const std::uint64_t key = n == 0 ? 0 : blocks ? blocks_[i].bid : nodes_[i].nid;
        const std::uint64_t bid = next_page_bid_++;
        level_refs.push_back({key, bid, WritePage(page, type, bid)});
        i += n;
    } while (i < count);

    for (std::uint8_t level = 1; level_refs.size() > 1; ++level) {
        std::vector<BTreeRef> upper;
        for (std::size_t at = 0; at < level_refs.size(); at += kIntermediateMax) {
            std::vector<std::uint8_t> page(kPageSize, 0);
            const std::size_t n = std::min<std::size_t>(kIntermediateMax, level_refs.size() - at);
            for (std::size_t k = 0; k < n; ++k) {
                std::uint8_t* entry = &page[k * kIntermediateEntrySize];
                WriteLe64(entry, level_refs[at + k].key);
                WriteLe64(entry + 8, level_refs[at + k].bid);
                WriteLe64(entry + 16, level_refs[at + k].offset);
            }
            seal(page, n, kIntermediateMax, kIntermediateEntrySize, level);
            const std::uint64_t bid = next_page_bid_++;
            upper.push_back({level_refs[at].key, bid, WritePage(page, type, bid)});
        }
        level_refs = std::move(upper);
    }
    return level_refs.front();
}

void NdbWriter::WriteFreeMaps() {
    const std::uint64_t intervals = free_units_.size();
    for (std::uint64_t index = 0; index < intervals; ++index) {
        const MapPages pages = MapPagesOfInterval(index);
        if (pages.fmap == 0) continue;
        std::vector<std::uint8_t> page(kPageSize, 0);
        for (std::uint64_t k = 0; k < kIntervalsPerFMap && index + k < intervals; ++k) {
            page[k] = static_cast<std::uint8_t>(std::min<std::uint16_t>(longest_free_[index + k], 0xFF));
        }
        SealMapPage(page, kPageTypeFreeMap, pages.fmap);
        WriteAt(pages.fmap, page);
    }
}

void NdbWriter::WriteDensityList() {
    // One entry per allocation map, those with the most free space first.
    constexpr std::size_t kMaxEntries = 476 / 4;
    std::vector<std::uint32_t> order(free_units_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return free_units_[a] > free_units_[b]; });
    if (order.size() > kMaxEntries) order.resize(kMaxEntries);

    std::vector<std::uint8_t> page(kPageSize, 0);
    page[0] = 0;  // bFlags
    page[1] = static_cast<std::uint8_t>(order.size());
    WriteLe32(&page[4], static_cast<std::uint32_t>(free_units_.size() - 1));  // ulCurrentPage
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::uint32_t free_slots = std::min<std::uint32_t>(free_units_[order[k]], 0xFFF);
        WriteLe32(&page[8 + 4 * k], (order[k] & 0xFFFFF) | (free_slots << 20));
    }
    const std::uint64_t bid = next_page_bid_++;
    SealMapPage(page, kPageTypeDensityList, bid,
                static_cast<std::uint16_t>(ComputeBlockSig64(kDensityListOffset, bid)));
    WriteAt(kDensityListOffset, page);
}

void NdbWriter::WriteHeader(const BTreeRef& nbt, const BTreeRef& bbt) {
    std::vector<std::uint8_t> h(hdr::kSize, 0);
    std::memcpy(&h[hdr::kMagic], "!BDN", 4);
    WriteLe16(&h[hdr::kMagicClient], 0x4D53);  // "SM"
    WriteLe16(&h[hdr::kVersion], 23);
    WriteLe16(&h[hdr::kClientVersion], 19);
    h[hdr::kPlatformCreate] = 1;
    h[hdr::kPlatformAccess] = 1;
    WriteLe64(&h[hdr::kNextPageBid], next_page_bid_);
    WriteLe32(&h[hdr::kUnique], 1);
    for (std::uint32_t type = 0; type < 32; ++type) {
        WriteLe32(&h[hdr::kNids + 4 * type], (next_nid_index_[type] << 5) | type);
    }
    const std::uint64_t intervals = free_units_.size();
    std::uint64_t free_bytes = 0;
    for (std::uint32_t units : free_units_) free_bytes += std::uint64_t{units} * kUnitSize;
    WriteLe64(&h[hdr::kFileEof], IntervalStart(intervals));
    WriteLe64(&h[hdr::kAMapLast], IntervalStart(intervals - 1));
    WriteLe64(&h[hdr::kAMapFree], free_bytes);
    WriteLe64(&h[hdr::kPMapFree], 0);
    WriteLe64(&h[hdr::kNbtBid], nbt.bid);
    WriteLe64(&h[hdr::kNbtOffset], nbt.offset);
    WriteLe64(&h[hdr::kBbtBid], bbt.bid);
    WriteLe64(&h[hdr::kBbtOffset], bbt.offset);
    h[hdr::kAMapValid] = 2;
    for (std::uint64_t k = 0; k < 128; ++k) {
        h[hdr::kFreeMaps + k] =
            k < intervals ? static_cast<std::uint8_t>(std::min<std::uint16_t>(longest_free_[k], 0xFF)) : 0;
    }
    // One bit per page map, set when it has free pages: ours have none; bits
    // of page maps the file does not have yet are set.
    const std::uint64_t pmaps = (intervals + 7) / 8;
    for (std::uint64_t bit = 0; bit < 128 * 8; ++bit) {
        if (bit >= pmaps) h[hdr::kFreePageMaps + bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    }
    h[hdr::kSentinel] = 0x80;
    h[hdr::kCrypt] = kCryptPermute;
    WriteLe64(&h[hdr::kNextBid], next_bid_);
    WriteLe32(&h[hdr::kCrcPartial], PstCrc32(0, &h[hdr::kMagicClient], 471));
    WriteLe32(&h[hdr::kCrcFull], PstCrc32(0, &h[hdr::kMagicClient], 516));
    WriteAt(0, h);
}

void NdbWriter::Close() {
    if (IsClosed()) return;
    std::sort(blocks_.begin(), blocks_.end(), [](const BlockEntry& a, const BlockEntry& b) { return a.bid < b.bid; });
    std::stable_sort(nodes_.begin(), nodes_.end(), [](const NodeEntry& a, const NodeEntry& b) { return a.nid < b.nid; });
    for (std::size_t i = 1; i < nodes_.size(); ++i) {
        if (nodes_[i].nid == nodes_[i - 1].nid) throw WriteError("internal error: a node was written twice");
    }
    const BTreeRef bbt = WriteBTree(true);
    const BTreeRef nbt = WriteBTree(false);

    // The file ends with its last allocation-map stretch.
    const std::uint64_t file_end = IntervalStart(interval_ + 1);
    FinishInterval();
    Flush();
    if (::ftruncate(fd_, static_cast<off_t>(file_end)) != 0) {
        throw WriteError("Unable to write " + path_.string() + ": " + std::strerror(errno));
    }
    WriteFreeMaps();
    WriteDensityList();
    WriteHeader(nbt, bbt);
    Flush();
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
        fd_ = -1;
        throw WriteError("Unable to write " + path_.string() + ": " + std::strerror(errno));
    }
    fd_ = -1;
    closed_size_ = file_end;
    blocks_ = {};
    nodes_ = {};
}

}  // namespace pst::writer
