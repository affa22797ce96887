// The 64-bit block identifiers or offsets that a walk has already taken: a
// set with a constant-time membership test. A rebuild of a file whose body
// repeats appends one offset per copy of a block (hundreds of thousands), so
// the values sit in one flat table (open addressing, at most half full)
// rather than in a node per value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/large_buffer.h"

namespace pst {

class BlockGuard {
public:
    // Appends a value; appending one the guard holds changes nothing.
    void Append(std::uint64_t value) {
        if (value == kEmptySlot) {
            holds_empty_value_ = true;
            return;
        }
        if (2 * (count_ + 1) > slots_.size()) Grow();
        std::uint64_t& slot = slots_[SlotOf(value)];
        if (slot == kEmptySlot) {
            slot = value;
            ++count_;
        }
    }
    bool Contains(std::uint64_t value) const {
        if (value == kEmptySlot) return holds_empty_value_;
        return !slots_.empty() && slots_[SlotOf(value)] == value;
    }
    void Clear() {
        slots_.clear();
        count_ = 0;
        holds_empty_value_ = false;
    }

private:
    // Marks a free slot; the value itself is kept apart.
    static constexpr std::uint64_t kEmptySlot = 0;

    // The slot that holds value, or the free one where it would go.
    std::size_t SlotOf(std::uint64_t value) const {
        const std::size_t mask = slots_.size() - 1;
        // Fibonacci hashing spreads offsets that share their low bits.
        std::size_t at = static_cast<std::size_t>((value * 0x9E3779B97F4A7C15ull) >> 20) & mask;
        while (slots_[at] != kEmptySlot && slots_[at] != value) at = (at + 1) & mask;
        return at;
    }
    void Grow() {
        Slots old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 64 : 2 * old.size(), kEmptySlot);
        for (const std::uint64_t value : old) {
            if (value != kEmptySlot) slots_[SlotOf(value)] = value;
        }
    }

    // A large table is mapped in huge pages: filling fresh memory costs a
    // page fault per 4 KiB otherwise.
    using Slots = std::vector<std::uint64_t, LargeBufferAllocator<std::uint64_t>>;
    Slots slots_;  // a power of two in size, or empty
    std::size_t count_ = 0;             // values in slots_
    bool holds_empty_value_ = false;
};

}  // namespace pst
