#include "engine/recovery/chunk_read_ahead.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace pst {

ChunkReadAhead::ChunkReadAhead(CSourceFileHandle& source, std::mutex& file_lock, std::size_t chunk_bytes)
    : source_(source), file_lock_(file_lock), chunk_bytes_(chunk_bytes) {
    // One allocation for the whole ring (a large one is mapped in huge
    // pages: platform/large_buffer.h).
    ring_.resize(kDepth * chunk_bytes);
    for (std::size_t i = 0; i < kDepth; ++i) slots_[i].buffer = ring_.data() + i * chunk_bytes;
}

ChunkReadAhead::~ChunkReadAhead() {
    Cancel();
    if (thread_.joinable()) thread_.join();
}

void ChunkReadAhead::Cancel() {
    {
        std::lock_guard lock(mutex_);
        if (quit_) return;
        quit_ = true;
        dropped_from_ = no_thread_ ? queued_ : begun_;
    }
    queued_cv_.notify_all();
    done_cv_.notify_all();
}

std::size_t ChunkReadAhead::Room() const {
    std::lock_guard lock(mutex_);
    if (quit_) return 0;
    // The slots of the two reads taken last are the caller's.
    return kDepth - 2 - static_cast<std::size_t>(queued_ - taken_);
}

bool ChunkReadAhead::Queue(std::uint64_t offset, std::size_t length) {
    if (Room() == 0) return false;
    // Only this thread queues, so the slot stays free while it is filled in.
    Slot& slot = slots_[queued_ % kDepth];
    slot.offset = offset;
    slot.length = std::min(length, chunk_bytes_);
    if (!thread_.joinable() && !no_thread_) {
        // The first read: the thread is made with it queued, so it begins at
        // once, with no wake-up.
        {
            std::lock_guard lock(mutex_);
            ++queued_;
        }
        try {
            thread_ = std::thread([this] { Run(); });
            return true;
        } catch (const std::system_error&) {
            std::lock_guard lock(mutex_);
            --queued_;
            no_thread_ = true;
        }
    }
    if (no_thread_) {
        ReadSlot(slot);
        std::lock_guard lock(mutex_);
        ++queued_;
        ++begun_;
        ++done_;
        return true;
    }
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        ++queued_;
        // The helper is woken for a whole batch, or by Take when the caller
        // would wait for a read not yet begun: waking it costs more than a
        // read of a cached chunk.
        wake = helper_idle_ && queued_ - begun_ >= kBatch;
    }
    if (wake) queued_cv_.notify_one();
    return true;
}

ChunkReadAhead::Chunk ChunkReadAhead::Take() {
    std::unique_lock lock(mutex_);
    if (taken_ == queued_) return {};
    if (done_ <= taken_ && begun_ <= taken_ && helper_idle_) {
        lock.unlock();
        queued_cv_.notify_one();
        lock.lock();
    }
    done_cv_.wait(lock, [this] { return done_ > taken_ || taken_ >= dropped_from_; });
    if (done_ <= taken_) {
        ++taken_;  // dropped by Cancel
        return {};
    }
    Slot& slot = slots_[taken_ % kDepth];
    ++taken_;
    lock.unlock();
    if (slot.error) std::rethrow_exception(std::exchange(slot.error, nullptr));
    return {slot.buffer, slot.got};
}

std::size_t ChunkReadAhead::ReadLocked(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    std::lock_guard file(file_lock_);
    return source_.ReadZeroFilled(offset, buffer);
}

void ChunkReadAhead::ReadSlot(Slot& slot) {
    slot.got = 0;
    slot.error = nullptr;
    try {
        slot.got = ReadLocked(slot.offset, {slot.buffer, slot.length});
    } catch (...) {
        slot.error = std::current_exception();  // thrown by Take on the caller's thread
    }
}

std::size_t ChunkReadAhead::ContiguousRun(std::uint64_t first, std::uint64_t end) const {
    std::size_t count = 1;
    while (count < kBatch && first + count < end) {
        const Slot& before = slots_[(first + count - 1) % kDepth];
        const Slot& next = slots_[(first + count) % kDepth];
        if (before.length != chunk_bytes_ || before.offset > UINT64_MAX - before.length ||
            next.offset != before.offset + before.length) {
            break;
        }
        ++count;
    }
    return count;
}

void ChunkReadAhead::ReadBatch(std::uint64_t first, std::size_t count) {
    ByteSource* const source = source_.Source();
    if (count == 1 || source == nullptr) {
        for (std::size_t i = 0; i < count; ++i) ReadSlot(slots_[(first + i) % kDepth]);
        return;
    }
    std::array<std::span<std::uint8_t>, kBatch> pieces;
    for (std::size_t i = 0; i < count; ++i) {
        Slot& slot = slots_[(first + i) % kDepth];
        slot.got = 0;
        slot.error = nullptr;
        pieces[i] = {slot.buffer, slot.length};
    }
    std::size_t given = 0;
    try {
        std::lock_guard file(file_lock_);
        given = source->ReadGatherAt(slots_[first % kDepth].offset, {pieces.data(), count});
    } catch (...) {
        // Which read failed is not known: each is made again on its own and
        // fails in its own turn.
        for (std::size_t i = 0; i < count; ++i) ReadSlot(slots_[(first + i) % kDepth]);
        return;
    }
    // The gathered read stops where the file stops giving bytes: the reads
    // before are whole, the one it stopped in has what a read of its own
    // would have given (zeros after), and each read after it is made on its
    // own (a bad spot of a disk need not end the file).
    std::size_t i = 0;
    for (; i < count; ++i) {
        Slot& slot = slots_[(first + i) % kDepth];
        const std::size_t got = std::min(given, slot.length);
        given -= got;
        slot.got = got;
        if (got < slot.length) {
            std::fill(pieces[i].begin() + static_cast<std::ptrdiff_t>(got), pieces[i].end(), std::uint8_t{0});
            ++i;
            break;
        }
    }
    for (; i < count; ++i) ReadSlot(slots_[(first + i) % kDepth]);
}

void ChunkReadAhead::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        helper_idle_ = true;
        queued_cv_.wait(lock, [this] { return done_ < queued_ || quit_; });
        helper_idle_ = false;
        if (quit_) return;
        const std::uint64_t first = done_;
        const std::size_t count = ContiguousRun(first, queued_);
        begun_ = first + count;
        lock.unlock();
        ReadBatch(first, count);
        lock.lock();
        done_ = first + count;
        done_cv_.notify_one();
    }
}

}  // namespace pst
