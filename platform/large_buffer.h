// Memory for the large buffers of a whole-file scan (the read-ahead's ring,
// the index of the blocks found): a few MiB that are filled once.
//
// Every first touch of a 4 KiB page of fresh memory costs a page fault, and
// on the virtual machines the program runs on a fault costs tens of
// microseconds: the faults of a few MiB of buffers then cost more than the
// scan's own checks. Large buffers are therefore mapped on their own, 2 MiB
// aligned, and offered to the kernel as transparent huge pages, so that one
// fault maps 2 MiB. Where the kernel has no huge page to give, the memory is
// ordinary pages: the same buffer, only slower to fill.
//
// Smaller requests go to the ordinary heap. The memory is zero-filled either
// way only where the caller's type says so (as with std::allocator).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

namespace pst {

// Requests of at least this many bytes are mapped on their own.
inline constexpr std::size_t kLargeBufferBytes = std::size_t{256} << 10;

// The pages a large buffer is offered in: huge pages for a buffer filled
// whole (one fault per 2 MiB), or ordinary ones for a buffer that may be
// filled only in part and should hold no more memory than it filled.
enum class BufferPages { kHuge, kSmall };

// Maps bytes (kLargeBufferBytes or more) of zero-filled memory, 2 MiB
// aligned, advised as huge pages unless pages says small. Throws
// std::bad_alloc.
void* MapLargeBuffer(std::size_t bytes, BufferPages pages = BufferPages::kHuge);
// Unmaps what MapLargeBuffer(bytes) gave.
void UnmapLargeBuffer(void* memory, std::size_t bytes) noexcept;
// Gives the kernel back the whole pages of what MapLargeBuffer(bytes) gave
// from byte kept on (a huge page is split for it): a buffer filled only in
// part holds memory for what it holds. The pages stay mapped and read as
// zeros when touched again.
void ReleaseLargeBufferTail(void* memory, std::size_t bytes, std::size_t kept) noexcept;

// Offers the whole 2 MiB-aligned pieces of memory the caller already holds
// (a large string or vector just reserved, not yet written) to the kernel as
// transparent huge pages, so that filling it costs a fault per 2 MiB rather
// than one per 4 KiB page. Pages already touched stay as they are; where the
// kernel has no huge page to give nothing changes. Advice only: nothing to
// undo when the memory is freed.
void AdviseHugePages(void* memory, std::size_t bytes) noexcept;

// Maps the whole 4 KiB pages of memory the caller already holds and is about
// to fill (a large string just reserved), in one call rather than one fault
// per page as it is written: on the virtual machines the program runs on, a
// fault costs far more than the page it maps. The bytes stay as they are;
// partial pages at either end are left to fault as usual. Advice only: on a
// kernel without it (before Linux 5.14) nothing changes.
void MapPagesForWriting(void* memory, std::size_t bytes) noexcept;

// Makes room in text for capacity bytes in all that it will be filled with
// next, front to back (a message composed, a file read whole): room of
// kLargeBufferBytes or more is offered as huge pages and its pages are
// mapped at once; less is left to fault page by page, as a few faults cost
// less than the calls. Throws as std::string::reserve does.
void ReserveForFilling(std::string& text, std::size_t capacity);

// A 64 KiB buffer from a pool of blocks carved out of huge-page slabs and
// recycled: the found lists of a scan hold a dozen or more such buffers,
// whose pages would otherwise each cost a fault. The pool keeps its slabs
// while the process runs (as much as was in use at once). Thread-safe. The
// bytes of a new block are not cleared. Under AddressSanitizer every block
// comes from the heap instead, so that misuse is still caught.
class PooledBlock {
public:
    static constexpr std::size_t kBytes = std::size_t{64} << 10;

    PooledBlock() = default;
    ~PooledBlock();
    PooledBlock(PooledBlock&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
    PooledBlock& operator=(PooledBlock&& other) noexcept;
    PooledBlock(const PooledBlock&) = delete;
    PooledBlock& operator=(const PooledBlock&) = delete;

    bool empty() const { return data_ == nullptr; }
    // Takes a block from the pool when none is held. Throws std::bad_alloc.
    void Allocate();
    std::uint8_t* data() const { return data_; }

private:
    std::uint8_t* data_ = nullptr;
};

// An allocator for containers that may grow large: a request of
// kLargeBufferBytes or more is mapped as above (in the pages kPages says),
// a smaller one comes from the heap.
template <typename T, BufferPages kPages = BufferPages::kHuge>
struct LargeBufferAllocator {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = LargeBufferAllocator<U, kPages>;
    };
    LargeBufferAllocator() = default;
    template <typename U>
    LargeBufferAllocator(const LargeBufferAllocator<U, kPages>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        const std::size_t bytes = count * sizeof(T);
        if (bytes >= kLargeBufferBytes) return static_cast<T*>(MapLargeBuffer(bytes, kPages));
        return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
    }
    void deallocate(T* memory, std::size_t count) noexcept {
        const std::size_t bytes = count * sizeof(T);
        if (bytes >= kLargeBufferBytes) {
            UnmapLargeBuffer(memory, bytes);
        } else {
            ::operator delete(memory, std::align_val_t{alignof(T)});
        }
    }
    template <typename U>
    bool operator==(const LargeBufferAllocator<U, kPages>&) const noexcept {
        return true;
    }
};

}  // namespace pst
