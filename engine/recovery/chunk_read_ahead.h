// Reading the source file's chunks on a helper thread ahead of the caller,
// so that reading and checking overlap.
//
// The caller queues reads in file order and takes their results in the same
// order. The helper thread reads the queued chunks into a fixed ring of
// kDepth buffers, so it can run up to kDepth - 2 chunks ahead; the buffers of
// the two reads taken last stay the caller's until the next Take (a caller
// checking one chunk may need the end of the chunk before it). Memory is
// fixed: kDepth buffers of chunk_bytes.
//
// Queued reads that follow one another in the file (each a whole chunk after
// the one before) are read together, up to kBatch of them, with one gathered
// read, and handed over together: a scan of a large file then costs one
// system call and one wake-up per batch instead of per chunk. A read of a
// batch that the file does not give whole is read again on its own, so every
// read gives what a read of its own would.
//
// The helper thread begins with the first read queued. When it has run out
// of reads it sleeps until kBatch reads wait, or until Take needs a read not
// yet begun: waking a thread costs more than reading a cached chunk.
//
// Every read of the file made while the helper thread exists, its own and
// the caller's, is made under one lock (file_lock), so a byte source is never
// read from two threads at once. The thread is made on the first Queue and
// ends with the object, after the reads it is making; reads not yet begun
// are dropped. When no thread can be made, Queue reads at once on the
// caller's thread.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "engine/ndb/source_file.h"
#include "platform/large_buffer.h"

namespace pst {

class ChunkReadAhead {
public:
    static constexpr std::size_t kDepth = 64;
    // The most reads made together, and how many reads must wait before the
    // sleeping helper thread is woken. A quarter of the ring: the caller
    // still has the rest queued while the helper wakes, which on a virtual
    // machine can take longer than checking a few chunks.
    static constexpr std::size_t kBatch = kDepth / 4;

    ChunkReadAhead(CSourceFileHandle& source, std::mutex& file_lock, std::size_t chunk_bytes);
    ~ChunkReadAhead();
    ChunkReadAhead(const ChunkReadAhead&) = delete;
    ChunkReadAhead& operator=(const ChunkReadAhead&) = delete;

    // How many more reads can be queued now (at most kDepth - 2 are queued
    // and not taken at once; none after Cancel).
    std::size_t Room() const;

    // Queues a read of length bytes (at most chunk_bytes) at offset. False,
    // nothing queued, when there is no room.
    bool Queue(std::uint64_t offset, std::size_t length);

    struct Chunk {
        std::uint8_t* bytes = nullptr;  // length bytes: the file's, zeros past what it gave
        std::size_t got = 0;            // bytes the file gave
    };
    // Waits for the oldest queued read and gives its buffer, which stays the
    // caller's until the Take after the next. An exception thrown by the read is thrown
    // here, on the caller's thread. Nothing queued: a chunk with no bytes.
    Chunk Take();

    // Drops the reads not yet begun: the helper thread begins no further
    // read, and Take gives a chunk with no bytes for each read dropped. The
    // reads in flight still end (the destructor waits for them).
    void Cancel();

private:
    struct Slot {
        std::uint8_t* buffer = nullptr;  // chunk_bytes of ring_
        std::uint64_t offset = 0;
        std::size_t length = 0;
        std::size_t got = 0;
        std::exception_ptr error;
    };

    void Run();
    // One read under the file lock.
    std::size_t ReadLocked(std::uint64_t offset, std::span<std::uint8_t> buffer);
    // Reads slot's request into its buffer; the result goes into the slot.
    void ReadSlot(Slot& slot);
    // Reads the count requests from read number first on; the results go
    // into their slots.
    void ReadBatch(std::uint64_t first, std::size_t count);
    // How many of the reads numbered first to end - 1 (at most kBatch) follow
    // one another in the file as whole chunks.
    std::size_t ContiguousRun(std::uint64_t first, std::uint64_t end) const;

    CSourceFileHandle& source_;
    std::mutex& file_lock_;
    const std::size_t chunk_bytes_;

    // The buffers of all slots, one after another.
    std::vector<std::uint8_t, LargeBufferAllocator<std::uint8_t>> ring_;
    std::array<Slot, kDepth> slots_;
    // Reads are numbered in queue order; read n uses slot n % kDepth.
    mutable std::mutex mutex_;  // guards the counters and quit_
    std::condition_variable queued_cv_;  // the helper waits here for work
    std::condition_variable done_cv_;    // the caller waits here for a read
    std::uint64_t queued_ = 0;  // reads queued
    std::uint64_t begun_ = 0;   // reads the helper has begun
    std::uint64_t done_ = 0;    // reads finished by the helper
    std::uint64_t taken_ = 0;   // reads taken by the caller
    bool helper_idle_ = false;                 // the helper waits for reads
    bool quit_ = false;                        // set by Cancel
    std::uint64_t dropped_from_ = UINT64_MAX;  // reads from this number on are dropped
    bool no_thread_ = false;    // reads run on the caller's thread
    std::thread thread_;
};

}  // namespace pst
