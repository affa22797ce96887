// Reading the next chunk of the source file on a helper thread while the
// caller checks the chunk before it, so that reading and checking overlap.
//
// One read is in flight at a time: Start hands it to the helper thread, Wait
// takes its result. Every read of the file made while the helper thread
// exists, its own and the caller's, is made under one lock (file_lock), so a
// byte source is never read from two threads at once. The helper thread is
// made on the first Start and ends with the object, which first waits for a
// read in flight: the buffer of the last Start must outlive the object. When
// no thread can be made, Start reads at once on the caller's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <thread>

#include "engine/source_file.h"

namespace pst {

class ChunkReadAhead {
public:
    ChunkReadAhead(CSourceFileHandle& source, std::mutex& file_lock) : source_(source), file_lock_(file_lock) {}
    ~ChunkReadAhead();
    ChunkReadAhead(const ChunkReadAhead&) = delete;
    ChunkReadAhead& operator=(const ChunkReadAhead&) = delete;

    // Starts reading buffer.size() bytes at offset into buffer, zero-filled
    // past what the file gives (CSourceFileHandle::ReadZeroFilled). The
    // caller leaves buffer alone until Wait returns. A read started while
    // another is in flight waits for that one first and drops its result
    // (an exception it threw is thrown here).
    void Start(std::uint64_t offset, std::span<std::uint8_t> buffer);

    // Reads at once on the caller's thread, under the file lock, after
    // waiting for a read in flight; the same result as Start and Wait.
    std::size_t ReadNow(std::uint64_t offset, std::span<std::uint8_t> buffer);

    // Waits for the read started last and gives the number of bytes the file
    // gave (0 when nothing is in flight). An exception thrown by the read is
    // thrown here, on the caller's thread.
    std::size_t Wait();

private:
    enum class State { kIdle, kRequested, kDone };

    void Run();
    std::size_t ReadLocked(std::uint64_t offset, std::span<std::uint8_t> buffer);

    CSourceFileHandle& source_;
    std::mutex& file_lock_;

    std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    State state_ = State::kIdle;
    bool quit_ = false;
    std::uint64_t offset_ = 0;
    std::span<std::uint8_t> buffer_;
    std::size_t got_ = 0;
    std::exception_ptr error_;
    bool no_thread_ = false;  // no helper thread could be made: reads run on the caller's thread
    std::thread thread_;
};

}  // namespace pst
