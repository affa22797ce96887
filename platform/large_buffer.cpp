#include "platform/large_buffer.h"

#include <cstdint>
#include <mutex>
#include <vector>
#include <sys/mman.h>

namespace pst {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kSmallPage = 4096;
// Linux 5.14's MADV_POPULATE_WRITE, for headers older than it.
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;
#endif

std::size_t RoundUp(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* MapLargeBuffer(std::size_t bytes, BufferPages pages) {
    if (bytes == 0 || bytes > SIZE_MAX - 2 * kHugePage) throw std::bad_alloc();
    const std::size_t length = RoundUp(bytes);
    // Mapped with a huge page's worth to spare, then trimmed to an aligned
    // start: the kernel gives huge pages only to aligned ranges.
    const std::size_t mapped = length + kHugePage;
    void* const raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto begin = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (begin + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > begin) ::munmap(raw, aligned - begin);
    const std::uintptr_t end = begin + mapped;
    if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    void* const memory = reinterpret_cast<void*>(aligned);
    // Advice only: without huge pages the buffer is the same.
    if (pages == BufferPages::kHuge) ::madvise(memory, length, MADV_HUGEPAGE);
    return memory;
}

void UnmapLargeBuffer(void* memory, std::size_t bytes) noexcept {
    if (memory != nullptr) ::munmap(memory, RoundUp(bytes));
}

void ReleaseLargeBufferTail(void* memory, std::size_t bytes, std::size_t kept) noexcept {
    constexpr std::uintptr_t kPage = 4096;
    const std::size_t length = RoundUp(bytes);
    if (memory == nullptr || kept >= length) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t first = (begin + kept + kPage - 1) / kPage * kPage;
    const std::uintptr_t end = begin + length;
    if (first < end) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

namespace {

// Gives advice on the whole pages of size page within memory's bytes only:
// the pieces cut by either end may hold bytes of someone else's.
void AdviseWholePages(void* memory, std::size_t bytes, std::size_t page, int advice) noexcept {
    const auto begin = reinterpret_cast<std::uintptr_t>(memory);
    if (memory == nullptr || bytes > UINTPTR_MAX - begin) return;
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + bytes) / page * page;
    if (first >= last) return;
    ::madvise(reinterpret_cast<void*>(first), last - first, advice);
}

}  // namespace

void AdviseHugePages(void* memory, std::size_t bytes) noexcept {
    AdviseWholePages(memory, bytes, kHugePage, MADV_HUGEPAGE);
}

void MapPagesForWriting(void* memory, std::size_t bytes) noexcept {
    AdviseWholePages(memory, bytes, kSmallPage, kPopulateWrite);
}

void ReserveForFilling(std::string& text, std::size_t capacity) {
    text.reserve(capacity);
    const std::size_t room = text.capacity() - text.size();
    if (room < kLargeBufferBytes) return;
    AdviseHugePages(text.data() + text.size(), room);
    MapPagesForWriting(text.data() + text.size(), room);
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPoolBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPoolBlocks = false;
#else
constexpr bool kPoolBlocks = true;
#endif
#else
constexpr bool kPoolBlocks = true;
#endif

// The free blocks of the pool; a new slab is mapped when none is left.
struct BlockPool {
    std::mutex mutex;
    std::vector<std::uint8_t*> free_blocks;
};

BlockPool& Pool() {
    static BlockPool* const pool = new BlockPool;  // never destroyed: blocks may be returned at exit
    return *pool;
}

}  // namespace

PooledBlock::~PooledBlock() {
    if (data_ == nullptr) return;
    if (!kPoolBlocks) {
        delete[] data_;
        return;
    }
    BlockPool& pool = Pool();
    std::lock_guard lock(pool.mutex);
    try {
        pool.free_blocks.push_back(data_);
    } catch (...) {
        // The block stays mapped but unused: no worse than a leak of 64 KiB.
    }
}

PooledBlock& PooledBlock::operator=(PooledBlock&& other) noexcept {
    if (this != &other) {
        PooledBlock old(std::move(*this));
        data_ = other.data_;
        other.data_ = nullptr;
    }
    return *this;
}

void PooledBlock::Allocate() {
    if (data_ != nullptr) return;
    if (!kPoolBlocks) {
        data_ = new std::uint8_t[kBytes];
        return;
    }
    BlockPool& pool = Pool();
    std::lock_guard lock(pool.mutex);
    if (pool.free_blocks.empty()) {
        auto* const slab = static_cast<std::uint8_t*>(MapLargeBuffer(kHugePage));
        pool.free_blocks.reserve(pool.free_blocks.size() + kHugePage / kBytes);
        for (std::size_t at = kHugePage; at > 0; at -= kBytes) pool.free_blocks.push_back(slab + at - kBytes);
    }
    data_ = pool.free_blocks.back();
    pool.free_blocks.pop_back();
}

}  // namespace pst
