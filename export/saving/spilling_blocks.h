// Blocks of bytes that stay in memory up to a bound, the rest in a
// temporary file of their own: a save's report keeps a row per item, and a
// save of hundreds of thousands of items must not hold them all in memory.
//
// Blocks are filled one at a time (the last one, always in memory) and keep
// their size once the next one is started. Once the finished blocks in
// memory reach the bound, they go to the file; a block read back from it is
// kept until another one is read, so reading in order costs one read per
// block. A block can be changed in place (its size stays).
//
// Not for use from two threads at once, reading included: reading moves
// the block kept from the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pst {

class SpillingBlocks {
public:
    explicit SpillingBlocks(std::size_t kept_bytes = std::size_t{1} << 18) : kept_bytes_(kept_bytes) {}
    ~SpillingBlocks();
    SpillingBlocks(SpillingBlocks&& other) noexcept;
    SpillingBlocks& operator=(SpillingBlocks&& other) noexcept;
    // A copy keeps to the same bound, with a temporary file of its own.
    SpillingBlocks(const SpillingBlocks& other);
    SpillingBlocks& operator=(const SpillingBlocks& other);

    std::size_t Count() const { return blocks_.size(); }
    bool Empty() const { return blocks_.empty(); }

    // Starts a new block with room for capacity bytes; the earlier blocks
    // keep their size. The new block is Last().
    void Start(std::size_t capacity);
    // The block being filled (Start must have been called).
    std::string& Last() { return blocks_.back().bytes; }

    // A block's bytes, valid until the next call on this object. A block
    // that cannot be read back from the file reads as zeros (ReadFailed).
    std::string_view Read(std::size_t index) const;
    // A block's bytes to change in place, valid until the next call.
    char* Change(std::size_t index);

    // Blocks now in the temporary file.
    std::size_t SpilledBlocks() const { return spilled_; }
    // A block could not be read back from the temporary file.
    bool ReadFailed() const { return read_failed_; }

private:
    static constexpr std::uint64_t kInMemory = ~std::uint64_t{0};
    struct Block {
        std::string bytes;                 // empty while in the file
        std::uint64_t offset = kInMemory;  // where in the file
        std::size_t size = 0;              // its size in the file
    };

    // Moves the finished blocks held in memory to the file, when they are
    // more than the bound.
    void SpillWhenOverBound();
    // Loads a block from the file into the kept copy.
    void Fetch(std::size_t index) const;
    // Writes the kept copy back when it was changed; false when that failed.
    bool StoreKept() const;
    void CloseFile();

    std::vector<Block> blocks_;
    std::size_t kept_bytes_;
    std::size_t bytes_in_memory_ = 0;  // finished blocks' bytes not yet spilled
    std::size_t spilled_ = 0;
    int fd_ = -1;
    std::uint64_t file_size_ = 0;
    bool write_failed_ = false;  // the file took no more: blocks stay in memory
    // The block read back last, and whether it was changed since.
    mutable std::string kept_;
    mutable std::size_t kept_index_ = static_cast<std::size_t>(-1);
    mutable bool kept_changed_ = false;
    mutable bool read_failed_ = false;
};

}  // namespace pst
