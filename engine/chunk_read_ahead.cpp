#include "engine/chunk_read_ahead.h"

#include <system_error>
#include <utility>

namespace pst {

ChunkReadAhead::~ChunkReadAhead() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    // The thread finishes a read in flight before it ends.
    if (thread_.joinable()) thread_.join();
}

std::size_t ChunkReadAhead::ReadLocked(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    std::lock_guard file(file_lock_);
    return source_.ReadZeroFilled(offset, buffer);
}

void ChunkReadAhead::Start(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    Wait();
    if (!thread_.joinable() && !no_thread_) {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            no_thread_ = true;
        }
    }
    if (no_thread_) {
        std::size_t got = 0;
        std::exception_ptr error;
        try {
            got = ReadLocked(offset, buffer);
        } catch (...) {
            error = std::current_exception();  // thrown by Wait, as from the thread
        }
        std::lock_guard lock(mutex_);
        got_ = got;
        error_ = error;
        state_ = State::kDone;
        return;
    }
    {
        std::lock_guard lock(mutex_);
        offset_ = offset;
        buffer_ = buffer;
        state_ = State::kRequested;
    }
    changed_.notify_all();
}

std::size_t ChunkReadAhead::ReadNow(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    Wait();
    return ReadLocked(offset, buffer);
}

std::size_t ChunkReadAhead::Wait() {
    std::unique_lock lock(mutex_);
    if (state_ == State::kIdle) return 0;
    changed_.wait(lock, [this] { return state_ == State::kDone; });
    state_ = State::kIdle;
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    return got_;
}

void ChunkReadAhead::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return state_ == State::kRequested || quit_; });
        if (state_ != State::kRequested) return;
        const std::uint64_t offset = offset_;
        const std::span<std::uint8_t> buffer = buffer_;
        lock.unlock();
        std::size_t got = 0;
        std::exception_ptr error;
        try {
            got = ReadLocked(offset, buffer);
        } catch (...) {
            error = std::current_exception();  // handed to the caller's thread by Wait
        }
        lock.lock();
        got_ = got;
        error_ = error;
        state_ = State::kDone;
        changed_.notify_all();
    }
}

}  // namespace pst
