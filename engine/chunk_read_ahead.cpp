#include "engine/chunk_read_ahead.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace pst {

ChunkReadAhead::ChunkReadAhead(CSourceFileHandle& source, std::mutex& file_lock, std::size_t chunk_bytes,
                               std::size_t front_bytes)
    : source_(source), file_lock_(file_lock), front_bytes_(front_bytes) {
    for (Slot& slot : slots_) slot.buffer.resize(front_bytes + chunk_bytes);
}

ChunkReadAhead::~ChunkReadAhead() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    queued_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::size_t ChunkReadAhead::Room() const {
    std::lock_guard lock(mutex_);
    return kDepth - 1 - static_cast<std::size_t>(queued_ - taken_);
}

bool ChunkReadAhead::Queue(std::uint64_t offset, std::size_t length) {
    if (Room() == 0) return false;
    // Only this thread queues, so the slot stays free while it is filled in.
    Slot& slot = slots_[queued_ % kDepth];
    slot.offset = offset;
    slot.length = std::min(length, slot.buffer.size() - front_bytes_);
    if (!thread_.joinable() && !no_thread_) {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            no_thread_ = true;
        }
    }
    if (no_thread_) {
        ReadSlot(slot);
        std::lock_guard lock(mutex_);
        ++queued_;
        ++done_;
        return true;
    }
    {
        std::lock_guard lock(mutex_);
        ++queued_;
    }
    queued_cv_.notify_one();
    return true;
}

ChunkReadAhead::Chunk ChunkReadAhead::Take() {
    std::unique_lock lock(mutex_);
    if (taken_ == queued_) return {};
    done_cv_.wait(lock, [this] { return done_ > taken_; });
    Slot& slot = slots_[taken_ % kDepth];
    ++taken_;
    lock.unlock();
    if (slot.error) std::rethrow_exception(std::exchange(slot.error, nullptr));
    return {slot.buffer.data(), slot.buffer.data() + front_bytes_, slot.got};
}

std::size_t ChunkReadAhead::ReadLocked(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    std::lock_guard file(file_lock_);
    return source_.ReadZeroFilled(offset, buffer);
}

void ChunkReadAhead::ReadSlot(Slot& slot) {
    slot.got = 0;
    slot.error = nullptr;
    try {
        slot.got = ReadLocked(slot.offset, {slot.buffer.data() + front_bytes_, slot.length});
    } catch (...) {
        slot.error = std::current_exception();  // thrown by Take on the caller's thread
    }
}

void ChunkReadAhead::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_cv_.wait(lock, [this] { return done_ < queued_ || quit_; });
        if (quit_) return;
        Slot& slot = slots_[done_ % kDepth];
        lock.unlock();
        ReadSlot(slot);
        lock.lock();
        ++done_;
        done_cv_.notify_one();
    }
}

}  // namespace pst
