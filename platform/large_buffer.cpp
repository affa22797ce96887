#include "platform/large_buffer.h"

#include <cstdint>
#include <sys/mman.h>

namespace pst {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t RoundUp(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* MapLargeBuffer(std::size_t bytes) {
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
    ::madvise(memory, length, MADV_HUGEPAGE);
    return memory;
}

void UnmapLargeBuffer(void* memory, std::size_t bytes) noexcept {
    if (memory != nullptr) ::munmap(memory, RoundUp(bytes));
}

}  // namespace pst
