#include "writer/ndb_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <tuple>
#include <unordered_set>

#include "engine/ndb/block_codec.h"
#include "platform/positioned_io.h"
#include "platform/little_endian.h"
#include "engine/ndb/page_layout.h"
#include "engine/ndb/node_ids.h"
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

// Free units of an allocation map's bits and the longest run of them.
std::pair<std::uint32_t, std::uint16_t> FreeUnitsOfMap(const std::vector<std::uint8_t>& bits) {
    std::uint32_t free_units = 0;
    std::uint16_t longest = 0, run = 0;
    for (std::uint64_t unit = 0; unit < kUnitsPerInterval; ++unit) {
        if (bits[unit / 8] & (0x80 >> (unit % 8))) {
            run = 0;
        } else {
            ++free_units;
            longest = std::max<std::uint16_t>(longest, ++run);
        }
    }
    return {free_units, longest};
}

// Fills a map page's trailer: map pages carry their own offset as identifier
// and no signature.
void SealMapPage(std::vector<std::uint8_t>& page, std::uint8_t type, std::uint64_t offset, std::uint16_t sig = 0) {
    page[kPageData] = type;
    page[kPageData + 1] = type;
    WriteLe16(&page[kPageData + 2], sig);
    WriteLe32(&page[kPageData + 4], PstCrc32(0, page.data(), kPageData));
    WriteLe64(&page[kPageData + 8], offset);
}

// The allocation map page of a stretch, from its bits.
std::vector<std::uint8_t> AllocMapPage(const std::vector<std::uint8_t>& bits, std::uint64_t index) {
    std::vector<std::uint8_t> page = bits;
    page.resize(kPageSize, 0);
    SealMapPage(page, kPageTypeAllocMap, IntervalStart(index));
    return page;
}

// The free map page that starts at stretch index: the longest free run of
// each stretch it covers, as far as there are stretches.
std::vector<std::uint8_t> FreeMapPage(const std::vector<std::uint16_t>& longest, std::uint64_t index) {
    std::vector<std::uint8_t> page(kPageSize, 0);
    for (std::uint64_t k = 0; k < kIntervalsPerFMap && index + k < longest.size(); ++k) {
        page[k] = static_cast<std::uint8_t>(std::min<std::uint16_t>(longest[index + k], 0xFF));
    }
    SealMapPage(page, kPageTypeFreeMap, MapPagesOfInterval(index).fmap);
    return page;
}

// The density list: one entry per allocation map, those with the most free
// space first; bid is the page's own identifier.
std::vector<std::uint8_t> DensityListPage(const std::vector<std::uint32_t>& free_units, std::uint64_t bid) {
    constexpr std::size_t kMaxEntries = 476 / 4;
    std::vector<std::uint32_t> order(free_units.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return free_units[a] > free_units[b]; });
    if (order.size() > kMaxEntries) order.resize(kMaxEntries);

    std::vector<std::uint8_t> page(kPageSize, 0);
    page[0] = 0;  // bFlags
    page[1] = static_cast<std::uint8_t>(order.size());
    WriteLe32(&page[4], static_cast<std::uint32_t>(free_units.size() - 1));  // ulCurrentPage
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::uint32_t free_slots = std::min<std::uint32_t>(free_units[order[k]], 0xFFF);
        WriteLe32(&page[8 + 4 * k], (order[k] & 0xFFFFF) | (free_slots << 20));
    }
    SealMapPage(page, kPageTypeDensityList, bid, static_cast<std::uint16_t>(ComputeBlockSig64(kDensityListOffset, bid)));
    return page;
}

// A B-tree page as NdbWriter writes it, of the block tree (blocks) or the
// node tree, with identifier bid at level: a leaf's entries or an
// intermediate page's children go to the end of the vectors. False when
// the page is not that.
bool ParseTreePage(const std::uint8_t* page, bool blocks, std::uint64_t bid, std::uint8_t level,
                   std::vector<PageTreeEntry>& entries, std::vector<PageTreeRef>& children) {
    const std::uint8_t type = blocks ? kPageTypeBbt : kPageTypeNbt;
    const std::size_t count = page[488];
    const std::size_t size = level == 0 ? (blocks ? kBbtEntrySize : kNbtEntrySize) : kIntermediateEntrySize;
    const std::size_t most = level == 0 ? (blocks ? kBbtLeafMax : kNbtLeafMax) : kIntermediateMax;
    if (page[kPageData] != type || ReadLe64(&page[kPageData + 8]) != bid || page[491] != level ||
        page[490] != size || count > most || ReadLe32(&page[kPageData + 4]) != PstCrc32(0, page, kPageData)) {
        return false;
    }
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t* entry = &page[k * size];
        if (level > 0) {
            children.push_back({ReadLe64(entry), ReadLe64(entry + 8), ReadLe64(entry + 16)});
        } else if (blocks) {
            entries.push_back({ReadLe64(entry), ReadLe64(entry + 8), ReadLe16(entry + 16), ReadLe16(entry + 18)});
        } else {
            entries.push_back({ReadLe64(entry), ReadLe64(entry + 8), ReadLe64(entry + 16), ReadLe32(entry + 24)});
        }
    }
    return true;
}

CommitStepHook commit_step_hook = nullptr;

void AtCommitStep(CommitStep step) {
    if (commit_step_hook != nullptr) commit_step_hook(step);
}

// Makes a range read as zeros: a hole where the file system can (which
// needs no space on a full disk), else zeros written over it.
void ClearRange(int fd, std::uint64_t offset, std::uint64_t size) {
    if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(size)) == 0) {
        return;
    }
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(size), 0);
    std::size_t done = 0;
    while (done < zeros.size()) {
        const ssize_t n = ::pwrite(fd, zeros.data() + done, zeros.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

void SetCommitStepHook(CommitStepHook hook) { commit_step_hook = hook; }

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

NdbWriter::NdbWriter(const std::filesystem::path& path)
    : path_(path),
      bbt_(kBbtLeafMax, kIntermediateMax,
           [this](const PageTreeRef& ref, std::uint8_t level, std::vector<PageTreeEntry>& entries,
                  std::vector<PageTreeRef>& children) { ReadTreePage(true, ref, level, entries, children); }),
      nbt_(kNbtLeafMax, kIntermediateMax,
           [this](const PageTreeRef& ref, std::uint8_t level, std::vector<PageTreeEntry>& entries,
                  std::vector<PageTreeRef>& children) { ReadTreePage(false, ref, level, entries, children); }) {
    // A link at the path is never followed (the engine claims the name with
    // an exclusive create first; the file it opens here must be that one).
    // Commits read allocation maps back, so the file is open for reading too.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) throw WriteError("Unable to create " + path.string() + ": " + std::strerror(errno));
    for (auto& next : next_nid_index_) next = 0x400;
    // The header and the density list are written by each commit.
    buffer_.assign(kFirstAMapOffset, 0);
    end_ = kFirstAMapOffset;
    EnterInterval(0);
}

NdbWriter::~NdbWriter() {
    if (fd_ >= 0) ::close(fd_);
}

void NdbWriter::Fail(const char* what) {
    broken_ = true;
    no_room_ = 0;
    throw WriteError(std::string(what) + " " + path_.string() + ": " + std::strerror(errno));
}

void NdbWriter::FailWrite() {
    const int error = errno;
    const bool no_room = error == ENOSPC || error == EDQUOT || error == EFBIG;
    broken_ = true;
    no_room_ = no_room ? error : 0;
    throw WriteError("Unable to write " + path_.string() + ": " + std::strerror(error));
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
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            // What reached the file counts as written: a roll back needs to
            // know which blocks are whole there.
            const int error = errno;
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
            buffer_start_ += done;
            errno = error;
            FailWrite();
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_start_ += buffer_.size();
    buffer_.clear();
}

void NdbWriter::Place(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (offset >= buffer_start_ + buffer_.size()) {
        Emit(offset, bytes);
        return;
    }
    // Reused space lies before the bytes still buffered; runs of it are
    // gathered into one write.
    if (offset != reused_start_ + reused_.size() || reused_.size() >= kFlushSize) FlushReused();
    if (reused_.empty()) reused_start_ = offset;
    reused_.insert(reused_.end(), bytes.begin(), bytes.end());
}

void NdbWriter::FlushReused() {
    if (reused_.empty()) return;
    // Kept until written: after a failed write they are written again.
    WriteAt(reused_start_, reused_);
    reused_.clear();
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
        if (n < 0) FailWrite();
        if (n == 0) {
            errno = ENOSPC;
            FailWrite();
        }
        done += static_cast<std::size_t>(n);
    }
}

void NdbWriter::Sync() {
    while (::fdatasync(fd_) != 0) {
        if (errno != EINTR) Fail("Unable to write");
    }
}

void NdbWriter::EnterInterval(std::uint64_t index) {
    interval_ = index;
    amap_.assign(kPageData, 0);
    const MapPages pages = MapPagesOfInterval(index);
    MarkAllocated(pages.amap, pages.data_start - pages.amap);
    // The allocation map itself is written by the next commit; the page map
    // (no longer consulted by readers) says every page is in use.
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

std::vector<std::uint8_t>& NdbWriter::MapBitsOf(std::uint64_t index) {
    if (index == interval_) return amap_;
    for (auto& [pending, page] : pending_maps_) {
        if (pending == index) return page;
    }
    // A map the file holds already: read back, changed, written by the commit.
    std::vector<std::uint8_t> page(kPageSize, 0);
    Flush();
    if (!ReadAllAt(fd_, page.data(), page.size(), IntervalStart(index))) Fail("Unable to read back");
    page.resize(kPageData);
    pending_maps_.emplace_back(index, std::move(page));
    return pending_maps_.back().second;
}

void NdbWriter::MarkUnits(std::uint64_t offset, std::uint64_t size, bool used) {
    if (offset < kFirstAMapOffset) return;
    const std::uint64_t index = (offset - kFirstAMapOffset) / kAMapInterval;
    const std::uint64_t start = IntervalStart(index);
    std::vector<std::uint8_t>& bits = MapBitsOf(index);
    for (std::uint64_t unit = (offset - start) / kUnitSize; unit < (offset + size - start) / kUnitSize; ++unit) {
        const auto bit = static_cast<std::uint8_t>(0x80 >> (unit % 8));
        if (used) bits[unit / 8] |= bit;
        else bits[unit / 8] &= static_cast<std::uint8_t>(~bit);
    }
    // The counts of a finished stretch are made again by the commit.
    if (index != interval_) stale_counts_.push_back(index);
}

void NdbWriter::RecountStaleMaps() {
    std::sort(stale_counts_.begin(), stale_counts_.end());
    stale_counts_.erase(std::unique(stale_counts_.begin(), stale_counts_.end()), stale_counts_.end());
    for (const std::uint64_t index : stale_counts_) {
        if (index >= free_units_.size()) continue;
        const auto [free_units, longest] = FreeUnitsOfMap(MapBitsOf(index));
        free_units_[index] = free_units;
        longest_free_[index] = longest;
    }
    stale_counts_.clear();
}

std::optional<std::uint64_t> NdbWriter::ReuseSpace(std::uint64_t size, bool page) {
    if (page) {
        if (free_pages_.empty()) return std::nullopt;
        const std::uint64_t offset = free_pages_.back();
        free_pages_.pop_back();
        MarkUnits(offset, kPageSize, true);
        return offset;
    }
    // The smallest free stretch that takes the block; the rest stays free.
    const auto it = free_extents_.lower_bound(size);
    if (it == free_extents_.end()) return std::nullopt;
    const std::uint64_t extent = it->first;
    const std::uint64_t offset = it->second;
    free_extents_.erase(it);
    if (extent > size) free_extents_.emplace(extent - size, offset + size);
    MarkUnits(offset, size, true);
    return offset;
}

void NdbWriter::FinishInterval() {
    const auto [free_units, longest] = FreeUnitsOfMap(amap_);
    free_units_.push_back(free_units);
    longest_free_.push_back(longest);
    pending_maps_.emplace_back(interval_, amap_);
}

std::uint64_t NdbWriter::Allocate(std::uint64_t size, bool page) {
    if (const auto reused = ReuseSpace(size, page)) return *reused;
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
    Place(offset, block);
    // cRef: each block has one owner.
    bbt_.Put({bid, offset, data.size(), 1});
    changed_ = true;
    return bid;
}

void NdbWriter::DropBlocks(std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t bid = from & ~std::uint64_t{3}; bid < to; bid += 4) {
        for (const std::uint64_t key : {bid, bid | kBidInternal}) {
            const PageTreeEntry* block = bbt_.Find(key);
            if (block == nullptr) continue;
            given_up_.emplace_back(block->a, AlignUp(block->b + kBlockTrailer, kUnitSize));
            bbt_.Erase(key);
            changed_ = true;
            break;
        }
    }
}

void NdbWriter::AddNode(std::uint32_t nid, std::uint64_t bid_data, std::uint64_t bid_sub, std::uint32_t parent_nid) {
    nbt_.Put({nid, bid_data, bid_sub, parent_nid});
    NoteNidIndex(nid);
    changed_ = true;
}

void NdbWriter::DropNode(std::uint32_t nid) {
    if (nbt_.Erase(nid)) changed_ = true;
}

bool NdbWriter::RoomAfterRollBack(const NdbMark& mark, std::uint64_t commit_bytes) const {
    if (IsClosed() || !broken_ || no_room_ == 0) return false;
    // Blocks before the mark still waiting to be written would need room
    // of their own.
    const std::uint64_t written = buffer_start_;
    if (mark.end > written) return false;
    if (no_room_ == EFBIG) {
        // A limit on the file's length: the commit's file ends with the
        // map stretch its last page falls in.
        const std::uint64_t last = mark.end + commit_bytes;
        return IntervalStart((last - kFirstAMapOffset) / kAMapInterval + 1) <= written;
    }
    return written - mark.end >= commit_bytes;
}

void NdbWriter::RollBackTo(const NdbMark& mark) {
    if (IsClosed()) throw WriteError("internal error: the file is closed");
    if (mark.end < kFirstAMapOffset || mark.interval > interval_ || mark.next_bid > next_bid_ ||
        (mark.interval == interval_ && mark.end > end_)) {
        throw WriteError("internal error: a roll back to a later point");
    }
    // The blocks since the mark leave the block B-tree. Those in space an
    // earlier commit gave up are given up again (the next commit marks them
    // free); the others lie past the mark, where the file is cut.
    for (std::uint64_t bid = mark.next_bid & ~std::uint64_t{3}; bid < next_bid_; bid += 4) {
        for (const std::uint64_t key : {bid, bid | kBidInternal}) {
            const PageTreeEntry* block = bbt_.Find(key);
            if (block == nullptr) continue;
            if (block->a < mark.end) given_up_.emplace_back(block->a, AlignUp(block->b + kBlockTrailer, kUnitSize));
            bbt_.Erase(key);
            break;
        }
    }
    std::erase_if(given_up_, [&](const auto& extent) { return extent.first >= mark.end; });

    // The allocation maps as they were: the stretch of the mark is the one
    // being filled again, the ones after it go.
    if (interval_ != mark.interval) {
        auto it = std::find_if(pending_maps_.begin(), pending_maps_.end(),
                               [&](const auto& map) { return map.first == mark.interval; });
        if (it == pending_maps_.end()) throw WriteError("internal error: no map of the stretch rolled back to");
        amap_ = std::move(it->second);
        std::erase_if(pending_maps_, [&](const auto& map) { return map.first >= mark.interval; });
        free_units_.resize(mark.interval);
        longest_free_.resize(mark.interval);
        interval_ = mark.interval;
    }
    const std::uint64_t start = IntervalStart(interval_);
    for (std::uint64_t unit = (mark.end - start) / kUnitSize; unit < kUnitsPerInterval; ++unit) {
        amap_[unit / 8] &= static_cast<std::uint8_t>(~(0x80 >> (unit % 8)));
    }

    // The bytes after the mark leave the buffer and the file: the room they
    // took is free again. Below the last commit's end the file keeps its
    // length and the space is cleared instead.
    const std::uint64_t written = buffer_start_;
    if (buffer_start_ >= mark.end) {
        buffer_.clear();
        buffer_start_ = mark.end;
    } else {
        buffer_.resize(mark.end - buffer_start_);
    }
    end_ = mark.end;
    struct stat status {};
    if (::fstat(fd_, &status) != 0) Fail("Unable to read");
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const std::uint64_t keep = std::max(mark.end, committed_eof_);
    if (size > keep && ::ftruncate(fd_, static_cast<off_t>(keep)) != 0) Fail("Unable to cut");
    const std::uint64_t cleared_to = std::min(written, committed_eof_);
    if (mark.end < cleared_to) ClearRange(fd_, mark.end, cleared_to - mark.end);
    broken_ = false;
    no_room_ = 0;
    changed_ = true;
}

void NdbWriter::NoteNidIndex(std::uint32_t nid) {
    std::uint32_t& next = next_nid_index_[nid & 0x1F];
    next = std::max(next, (nid >> 5) + 1);
}

std::uint64_t NdbWriter::Size() const {
    if (IsClosed()) return closed_size_;
    const std::uint64_t pages = PendingPages() + 4;
    const std::uint64_t estimate = AlignUp(end_, kPageSize) + pages * kPageSize;
    const std::uint64_t intervals = (estimate - kFirstAMapOffset + kAMapInterval - 1) / kAMapInterval;
    return IntervalStart(std::max<std::uint64_t>(intervals, interval_ + 1));
}

PageTreeRef NdbWriter::WriteTreePage(bool blocks, std::uint8_t level, const std::vector<PageTreeEntry>& entries,
                                     const std::vector<PageTreeRef>& children) {
    std::vector<std::uint8_t> page(kPageSize, 0);
    std::size_t count = 0;
    if (level == 0) {
        const std::size_t size = blocks ? kBbtEntrySize : kNbtEntrySize;
        for (const PageTreeEntry& e : entries) {
            std::uint8_t* entry = &page[count++ * size];
            WriteLe64(entry, e.key);
            if (blocks) {
                WriteLe64(entry + 8, e.a);
                WriteLe16(entry + 16, static_cast<std::uint16_t>(e.b));
                WriteLe16(entry + 18, static_cast<std::uint16_t>(e.c));
            } else {
                WriteLe64(entry + 8, e.a);
                WriteLe64(entry + 16, e.b);
                WriteLe32(entry + 24, e.c);
            }
        }
        page[489] = blocks ? kBbtLeafMax : kNbtLeafMax;
        page[490] = blocks ? kBbtEntrySize : kNbtEntrySize;
    } else {
        for (const PageTreeRef& child : children) {
            std::uint8_t* entry = &page[count++ * kIntermediateEntrySize];
            WriteLe64(entry, child.key);
            WriteLe64(entry + 8, child.bid);
            WriteLe64(entry + 16, child.offset);
        }
        page[489] = kIntermediateMax;
        page[490] = kIntermediateEntrySize;
    }
    page[488] = static_cast<std::uint8_t>(count);
    page[491] = level;

    const std::uint64_t bid = next_page_bid_++;
    const std::uint64_t offset = Allocate(kPageSize, true);
    const std::uint8_t type = blocks ? kPageTypeBbt : kPageTypeNbt;
    page[kPageData] = type;
    page[kPageData + 1] = type;
    WriteLe16(&page[kPageData + 2], static_cast<std::uint16_t>(ComputeBlockSig64(offset, bid)));
    WriteLe32(&page[kPageData + 4], PstCrc32(0, page.data(), kPageData));
    WriteLe64(&page[kPageData + 8], bid);
    Place(offset, page);
    return {0, bid, offset};
}

void NdbWriter::ReadTreePage(bool blocks, const PageTreeRef& ref, std::uint8_t level,
                             std::vector<PageTreeEntry>& entries, std::vector<PageTreeRef>& children) {
    // The page as WriteTreePage made it; anything else means the file
    // changed under the writer, which can then not go on.
    // A page written moments ago may still wait in a buffer.
    if (!reused_.empty() && ref.offset < reused_start_ + reused_.size() && ref.offset + kPageSize > reused_start_) {
        FlushReused();
    }
    std::uint8_t page[kPageSize];
    if (ref.offset >= buffer_start_ && ref.offset + kPageSize <= buffer_start_ + buffer_.size()) {
        std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(ref.offset - buffer_start_), kPageSize, page);
    } else {
        if (ref.offset + kPageSize > buffer_start_) Flush();
        if (!ReadAllAt(fd_, page, kPageSize, ref.offset)) Fail("Unable to read back");
    }
    if (!ParseTreePage(page, blocks, ref.bid, level, entries, children)) {
        broken_ = true;
        throw WriteError("A page of " + path_.string() + " changed while it was written");
    }
}

void NdbWriter::WriteFreeMaps(const std::vector<std::uint16_t>& longest) {
    for (std::uint64_t index = kFirstFMapInterval; index < longest.size(); index += kIntervalsPerFMap) {
        WriteAt(MapPagesOfInterval(index).fmap, FreeMapPage(longest, index));
    }
}

void NdbWriter::WriteDensityList(const std::vector<std::uint32_t>& free_units) {
    WriteAt(kDensityListOffset, DensityListPage(free_units, next_page_bid_++));
}

void NdbWriter::WriteHeader(const PageTreeRef& nbt, const PageTreeRef& bbt, const std::vector<std::uint32_t>& free_units,
                            const std::vector<std::uint16_t>& longest) {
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
    const std::uint64_t intervals = free_units.size();
    std::uint64_t free_bytes = 0;
    for (std::uint32_t units : free_units) free_bytes += std::uint64_t{units} * kUnitSize;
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
        h[hdr::kFreeMaps + k] = k < intervals ? static_cast<std::uint8_t>(std::min<std::uint16_t>(longest[k], 0xFF)) : 0;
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

void NdbWriter::FlushBlocks() {
    if (IsClosed()) throw WriteError("internal error: the file is closed");
    FlushReused();
    Flush();
}

void NdbWriter::SyncBlocks() {
    FlushBlocks();
    Sync();
}

void NdbWriter::ReserveRoom(std::uint64_t bytes) {
    FlushBlocks();
    int error = 0;
    do {
        error = ::fallocate(fd_, 0, static_cast<off_t>(end_), static_cast<off_t>(bytes)) == 0 ? 0 : errno;
    } while (error == EINTR);
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
        errno = error;
        FailWrite();
    }
    // A limit on the file's length is met by the commit's last step before
    // its maps and header: setting the length to its stretch's end.
    const std::uint64_t stretch_end = IntervalStart((end_ + bytes - kFirstAMapOffset) / kAMapInterval + 1);
    struct stat status {};
    if (::fstat(fd_, &status) != 0) Fail("Unable to read");
    if (static_cast<std::uint64_t>(status.st_size) < stretch_end &&
        ::ftruncate(fd_, static_cast<off_t>(stretch_end)) != 0) {
        if (errno == EFBIG) FailWrite();
        Fail("Unable to write");
    }
}

void NdbWriter::Commit() {
    if (IsClosed()) throw WriteError("internal error: the file is closed");
    AtCommitStep(CommitStep::kBegun);
    // The B-tree pages that changed, each to a new place; the old copies
    // and the blocks given up become free space.
    std::vector<std::uint64_t> old_pages;
    const PageTreeRef bbt = bbt_.Commit(
        [this](std::uint8_t level, const std::vector<PageTreeEntry>& entries, const std::vector<PageTreeRef>& children) {
            return WriteTreePage(true, level, entries, children);
        },
        old_pages);
    const PageTreeRef nbt = nbt_.Commit(
        [this](std::uint8_t level, const std::vector<PageTreeEntry>& entries, const std::vector<PageTreeRef>& children) {
            return WriteTreePage(false, level, entries, children);
        },
        old_pages);
    FlushReused();
    Flush();
    for (const std::uint64_t offset : old_pages) given_up_.emplace_back(offset, kPageSize);
    for (const auto& [offset, size] : given_up_) MarkUnits(offset, size, false);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> freed = std::move(given_up_);
    given_up_.clear();
    RecountStaleMaps();

    // The file ends with its current allocation-map stretch; everything it
    // names is on the disk before the maps and the header say so.
    const std::uint64_t file_end = IntervalStart(interval_ + 1);
    if (::ftruncate(fd_, static_cast<off_t>(file_end)) != 0) Fail("Unable to write");
    Sync();

    // From here the writes replace pages in place (space the file has).
    std::vector<std::uint32_t> free_units = free_units_;
    std::vector<std::uint16_t> longest = longest_free_;
    const auto [current_free, current_longest] = FreeUnitsOfMap(amap_);
    free_units.push_back(current_free);
    longest.push_back(current_longest);
    pending_maps_.emplace_back(interval_, amap_);
    AtCommitStep(CommitStep::kPagesWritten);
    for (const auto& [index, bits] : pending_maps_) WriteAt(IntervalStart(index), AllocMapPage(bits, index));
    pending_maps_.clear();
    WriteFreeMaps(longest);
    WriteDensityList(free_units);
    Flush();
    AtCommitStep(CommitStep::kMapsWritten);
    WriteHeader(nbt, bbt, free_units, longest);
    Flush();
    Sync();
    AtCommitStep(CommitStep::kHeaderWritten);
    committed_eof_ = file_end;
    changed_ = false;

    // No header names the freed copies any more: their trailers are wiped,
    // so that a scan of the file for lost blocks does not take an old table
    // or B-tree page for a lost one.
    const std::uint8_t zero_trailer[kBlockTrailer] = {};
    for (const auto& [offset, size] : freed) WriteAt(offset + size - kBlockTrailer, zero_trailer);
    // From now on no header names that space: new blocks and pages may take it.
    for (const auto& [offset, size] : freed) {
        if (size == kPageSize && offset % kPageSize == 0) free_pages_.push_back(offset);
        else free_extents_.emplace(size, offset);
    }
}

void NdbWriter::Close() {
    if (IsClosed()) return;
    try {
        if (changed_ || committed_eof_ == 0) Commit();
    } catch (...) {
        std::string ignored;
        Abandon(ignored);
        throw;
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) Fail("Unable to close");
    closed_size_ = committed_eof_;
}

bool NdbWriter::Abandon(std::string& error) {
    if (IsClosed()) return true;
    const int fd = std::exchange(fd_, -1);
    buffer_.clear();
    reused_.clear();
    bool ok = true;
    if (committed_eof_ != 0 && CutBackToLastCommit(fd, path_, error) == CommitState::kFailed) ok = false;
    if (::close(fd) != 0 && ok) {
        error = "Unable to close " + path_.string() + ": " + std::strerror(errno);
        ok = false;
    }
    closed_size_ = committed_eof_;
    return ok;
}

namespace {

// What a commit's B-trees reach: per stretch the allocation-map bits of its
// map pages, of every page of both trees and of every block the block tree
// lists; and the normal messages the node tree holds.
struct CommitReach {
    std::vector<std::vector<std::uint8_t>> maps;
    std::uint64_t messages = 0;
};

// The levels a tree of ours can have (twenty children a page).
constexpr std::uint8_t kMostTreeLevel = 12;

// Marks bytes reached; false when they are not where a block or page of a
// file ending with these stretches can be.
bool MarkReached(CommitReach& reach, std::uint64_t offset, std::uint64_t size) {
    if (offset < kFirstAMapOffset || offset % kUnitSize != 0 || size == 0 || size > kAMapInterval) return false;
    const std::uint64_t index = (offset - kFirstAMapOffset) / kAMapInterval;
    const std::uint64_t start = IntervalStart(index);
    if (index >= reach.maps.size() || offset + size > start + kAMapInterval) return false;
    std::vector<std::uint8_t>& bits = reach.maps[index];
    for (std::uint64_t unit = (offset - start) / kUnitSize; unit < (offset + size - start) / kUnitSize; ++unit) {
        bits[unit / 8] |= static_cast<std::uint8_t>(0x80 >> (unit % 8));
    }
    return true;
}

// Walks one B-tree of a commit from its root, each page once; false, with
// why, when a page is not one this writer makes or names a place outside
// the file.
bool ReachTree(int fd, bool blocks, const PageTreeRef& root, CommitReach& reach, std::string& why) {
    const char* name = blocks ? "block" : "node";
    std::vector<std::pair<PageTreeRef, int>> pending{{root, -1}};
    std::unordered_set<std::uint64_t> seen;
    std::vector<PageTreeEntry> entries;
    std::vector<PageTreeRef> children;
    std::uint8_t page[kPageSize];
    while (!pending.empty()) {
        const auto [ref, expected] = pending.back();
        pending.pop_back();
        // A page reached twice would make a loop or a shared subtree.
        if (!seen.insert(ref.offset).second) {
            why = std::string("its ") + name + " B-tree reaches a page twice";
            return false;
        }
        if (ref.offset % kPageSize != 0 || !MarkReached(reach, ref.offset, kPageSize) ||
            !ReadAllAt(fd, page, kPageSize, ref.offset)) {
            why = std::string("its ") + name + " B-tree names a page outside the file";
            return false;
        }
        const int level = expected < 0 ? page[491] : expected;
        entries.clear();
        children.clear();
        if (level > kMostTreeLevel || !ParseTreePage(page, blocks, ref.bid, static_cast<std::uint8_t>(level), entries, children)) {
            why = std::string("a page of its ") + name + " B-tree is damaged";
            return false;
        }
        for (const PageTreeRef& child : children) pending.emplace_back(child, level - 1);
        for (const PageTreeEntry& entry : entries) {
            if (!blocks) {
                if ((entry.key & 0x1F) == kNidTypeNormalMessage) ++reach.messages;
            } else if (entry.b > kMaxBlockData || !MarkReached(reach, entry.a, AlignUp(entry.b + kBlockTrailer, kUnitSize))) {
                why = "its block B-tree names a block outside the file";
                return false;
            }
        }
    }
    return true;
}

// Writes a map page where the file's copy differs. False when it failed.
bool MendPage(int fd, std::uint64_t offset, const std::vector<std::uint8_t>& page) {
    std::vector<std::uint8_t> now(kPageSize, 0);
    if (ReadAllAt(fd, now.data(), now.size(), offset) && now == page) return true;
    return WriteAllAt(fd, page.data(), page.size(), offset);
}

}  // namespace

CommitState CutBackToLastCommit(int fd, const std::filesystem::path& path, std::string& error, std::uint64_t* messages) {
    std::uint8_t h[hdr::kSize] = {};
    if (!ReadAllAt(fd, h, sizeof h, 0) || std::memcmp(h, "!BDN", 4) != 0 ||
        ReadLe32(&h[hdr::kCrcPartial]) != PstCrc32(0, &h[hdr::kMagicClient], 471) ||
        ReadLe32(&h[hdr::kCrcFull]) != PstCrc32(0, &h[hdr::kMagicClient], 516) ||
        ReadLe64(&h[hdr::kFileEof]) < kFirstAMapOffset + kAMapInterval) {
        error = path.string() + " has no complete header: no commit was made";
        return CommitState::kNoCommit;
    }
    const std::uint64_t eof = ReadLe64(&h[hdr::kFileEof]);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = "Unable to read " + path.string() + ": " + std::strerror(errno);
        return CommitState::kFailed;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size < eof) {
        error = path.string() + " is shorter than its header says";
        return CommitState::kFailed;
    }
    // Only the header is trusted: the maps may be a later commit's that
    // never got its header. What the header's trees reach is in use, all
    // else is free.
    CommitReach reach;
    const std::uint64_t intervals = (eof - kFirstAMapOffset) / kAMapInterval;
    if ((eof - kFirstAMapOffset) % kAMapInterval != 0 || ReadLe64(&h[hdr::kAMapLast]) != IntervalStart(intervals - 1)) {
        error = path.string() + " has a header that names no allocation map's end";
        return CommitState::kFailed;
    }
    reach.maps.assign(intervals, std::vector<std::uint8_t>(kPageData, 0));
    for (std::uint64_t index = 0; index < intervals; ++index) {
        const MapPages pages = MapPagesOfInterval(index);
        MarkReached(reach, pages.amap, pages.data_start - pages.amap);
    }
    std::string why;
    if (!ReachTree(fd, true, {0, ReadLe64(&h[hdr::kBbtBid]), ReadLe64(&h[hdr::kBbtOffset])}, reach, why) ||
        !ReachTree(fd, false, {0, ReadLe64(&h[hdr::kNbtBid]), ReadLe64(&h[hdr::kNbtOffset])}, reach, why)) {
        error = "The last commit of " + path.string() + " cannot be read back: " + why + "; the file was left as it is";
        return CommitState::kFailed;
    }

    if (size > eof && ::ftruncate(fd, static_cast<off_t>(eof)) != 0) {
        error = "Unable to cut " + path.string() + " back to its last commit: " + std::strerror(errno);
        return CommitState::kFailed;
    }
    std::vector<std::uint32_t> free_units(intervals);
    std::vector<std::uint16_t> longest(intervals);
    for (std::uint64_t index = 0; index < intervals; ++index) {
        const std::vector<std::uint8_t>& bits = reach.maps[index];
        std::tie(free_units[index], longest[index]) = FreeUnitsOfMap(bits);
        if (!MendPage(fd, IntervalStart(index), AllocMapPage(bits, index))) {
            error = "Unable to mend the allocation maps of " + path.string() + ": " + std::strerror(errno);
            return CommitState::kFailed;
        }
        // Blocks written after the commit may lie in space it calls free:
        // it is cleared, so that no scan of the file finds them.
        const std::uint64_t start = IntervalStart(index);
        std::uint64_t unit = 0;
        while (unit < kUnitsPerInterval) {
            if (bits[unit / 8] & (0x80 >> (unit % 8))) {
                ++unit;
                continue;
            }
            const std::uint64_t first = unit;
            while (unit < kUnitsPerInterval && !(bits[unit / 8] & (0x80 >> (unit % 8)))) ++unit;
            ClearRange(fd, start + first * kUnitSize, (unit - first) * kUnitSize);
        }
    }
    bool mended = true;
    for (std::uint64_t index = kFirstFMapInterval; index < intervals; index += kIntervalsPerFMap) {
        mended = mended && MendPage(fd, MapPagesOfInterval(index).fmap, FreeMapPage(longest, index));
    }
    // The commit's density list took the page identifier before the one its
    // header names as the next.
    mended = mended && MendPage(fd, kDensityListOffset, DensityListPage(free_units, ReadLe64(&h[hdr::kNextPageBid]) - 1));
    if (!mended) {
        error = "Unable to mend the free maps of " + path.string() + ": " + std::strerror(errno);
        return CommitState::kFailed;
    }
    if (messages != nullptr) *messages = reach.messages;
    return size > eof ? CommitState::kCutBack : CommitState::kWhole;
}

CommitState TruncateToLastCommit(const std::filesystem::path& path, std::string& error, std::uint64_t* messages) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = "Unable to open " + path.string() + ": " + std::strerror(errno);
        return CommitState::kFailed;
    }
    const CommitState state = CutBackToLastCommit(fd, path, error, messages);
    ::close(fd);
    return state;
}

}  // namespace pst::writer
