/*
 * Implements the bounded block store: Start counts the block just finished and, once the finished
 * blocks in memory reach the bound, writes them to a temporary file opened on first need. Read and
 * Change reach a spilled block through one kept copy, which Fetch writes back, when changed,
 * before loading another. A copy rebuilds every block and its own file; a move takes the
 * descriptor and leaves the other empty.
 */
#include "export/saving/spilling_blocks.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/nameless_temp_file.h"
#include "platform/positioned_io.h"

namespace pst {

SpillingBlocks::~SpillingBlocks() { CloseFile(); }

// Resetting to -1 lets the destructor and both assignments call this more than once without
// closing twice.
void SpillingBlocks::CloseFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Members start at their defaults with no file open, so the move assignment's CloseFile has
// nothing to close here.
SpillingBlocks::SpillingBlocks(SpillingBlocks&& other) noexcept { *this = std::move(other); }

// The moved-from object keeps no blocks, no kept copy and no descriptor, so its destructor does
// not close the file this one now uses.
SpillingBlocks& SpillingBlocks::operator=(SpillingBlocks&& other) noexcept {
    if (this == &other) return *this;
    CloseFile();
    blocks_ = std::move(other.blocks_);
    kept_bytes_ = other.kept_bytes_;
    bytes_in_memory_ = other.bytes_in_memory_;
    spilled_ = other.spilled_;
    fd_ = std::exchange(other.fd_, -1);
    file_size_ = other.file_size_;
    write_failed_ = other.write_failed_;
    kept_ = std::move(other.kept_);
    kept_index_ = std::exchange(other.kept_index_, static_cast<std::size_t>(-1));
    kept_changed_ = std::exchange(other.kept_changed_, false);
    read_failed_ = other.read_failed_;
    other.blocks_.clear();
    other.bytes_in_memory_ = other.spilled_ = 0;
    other.file_size_ = 0;
    return *this;
}

SpillingBlocks::SpillingBlocks(const SpillingBlocks& other) { *this = other; }

// Every block is rebuilt through Start, so the copy counts its bytes and spills into a file it
// opens for itself; reading the other's spilled blocks changes only the other's mutable kept copy.
SpillingBlocks& SpillingBlocks::operator=(const SpillingBlocks& other) {
    if (this == &other) return *this;
    CloseFile();
    blocks_.clear();
    kept_bytes_ = other.kept_bytes_;
    bytes_in_memory_ = 0;
    spilled_ = 0;
    file_size_ = 0;
    write_failed_ = false;
    kept_.clear();
    kept_index_ = static_cast<std::size_t>(-1);
    kept_changed_ = false;
    read_failed_ = other.read_failed_;
    // Read back one at a time: the copy spills again past the bound.
    for (std::size_t i = 0; i < other.blocks_.size(); ++i) {
        const std::string_view bytes = other.Read(i);
        // A spilled block has released its string, so its size sets the room. The last block
        // rebuilt stays in memory as Last().
        Start(std::max(bytes.size(), other.blocks_[i].bytes.capacity()));
        blocks_.back().bytes.assign(bytes);
    }
    return *this;
}

// The block that was Last() is finished now, so its bytes join the count before the bound is
// checked. Spilling runs before the new block is added, so the block being filled never goes to
// the file. With the default bound of 262144 and 100000-byte blocks, the fourth Start counts
// 300000 and spills the first three.
void SpillingBlocks::Start(std::size_t capacity) {
    if (!blocks_.empty()) bytes_in_memory_ += blocks_.back().bytes.size();
    SpillWhenOverBound();
    blocks_.emplace_back().bytes.reserve(capacity);
}

void SpillingBlocks::SpillWhenOverBound() {
    // Reaching the bound is enough. After one failure nothing is written again, and later blocks
    // stay in memory.
    if (bytes_in_memory_ < kept_bytes_ || write_failed_) return;
    if (fd_ < 0) fd_ = OpenNamelessTempFile();
    if (fd_ < 0) {
        write_failed_ = true;
        return;
    }
    // A block brought back by Fetch is written again at the end of the file, not at its old
    // offset.
    for (Block& block : blocks_) {
        if (block.offset != kInMemory) continue;
        if (!WriteAllAt(fd_, block.bytes.data(), block.bytes.size(), file_size_)) {
            // What is not in the file yet stays in memory.
            write_failed_ = true;
            return;
        }
        block.offset = file_size_;
        block.size = block.bytes.size();
        file_size_ += block.size;
        bytes_in_memory_ -= block.size;
        std::string().swap(block.bytes);
        ++spilled_;
    }
}

// A block's size never changes, so the copy goes back over its old place in the file. No block is
// indexed while no change is pending, which also covers the state before any fetch.
bool SpillingBlocks::StoreKept() const {
    if (!kept_changed_) return true;
    const Block& block = blocks_[kept_index_];
    if (!WriteAllAt(fd_, kept_.data(), kept_.size(), block.offset)) return false;
    kept_changed_ = false;
    return true;
}

// Same block: the kept copy is already current, and a pending change stays pending.
void SpillingBlocks::Fetch(std::size_t index) const {
    if (kept_index_ == index) return;
    if (!StoreKept()) {
        // The change cannot go to the file: the block comes back into memory.
        auto& self = const_cast<SpillingBlocks&>(*this);
        Block& block = self.blocks_[kept_index_];
        block.bytes = std::move(kept_);
        block.offset = kInMemory;
        self.bytes_in_memory_ += block.bytes.size();
        --self.spilled_;
        kept_changed_ = false;
    }
    const Block& block = blocks_[index];
    // A failed read zeroes the buffer again, so a partly read block never shows stale bytes.
    kept_.assign(block.size, '\0');
    kept_index_ = index;
    if (!ReadAllAt(fd_, kept_.data(), kept_.size(), block.offset)) {
        kept_.assign(block.size, '\0');
        read_failed_ = true;
    }
}

std::string_view SpillingBlocks::Read(std::size_t index) const {
    const Block& block = blocks_[index];
    if (block.offset == kInMemory) return block.bytes;
    Fetch(index);
    return kept_;
}

// The flag is set after Fetch, so the change reaches the file only when another spilled block is
// fetched; until then Read returns this same copy.
char* SpillingBlocks::Change(std::size_t index) {
    Block& block = blocks_[index];
    if (block.offset == kInMemory) return block.bytes.data();
    Fetch(index);
    // Fetch may have brought another block back, never this one.
    kept_changed_ = true;
    return kept_.data();
}

}  // namespace pst
