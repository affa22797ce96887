/*
 * Runs per-item writing work on a small pool of threads that start only as items arrive. Add
 * queues an entry and may start a thread; Serve picks an unstarted entry under mutex_, runs its
 * work with the lock released, then marks it done; the caller takes outcomes oldest first through
 * TakeOldest, which waits on item_done_. Entries are held by unique_ptr in a deque, so a thread's
 * raw pointer to its entry stays valid while others are pushed or popped. TakeOldest pops only
 * entries marked done, and a thread writes nothing to its entry after that mark. The eventfd lets
 * a poll loop learn that an item finished.
 */
#include "tools/pst_engine/item_file_writers.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>

namespace pst::engine_process {

ItemFileWriters::ItemFileWriters(std::size_t threads)
    : thread_count_(std::max<std::size_t>(threads, 1)), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ItemFileWriters::~ItemFileWriters() {
    {
        // ending_ is set under the lock, so a thread between its predicate check and its wait
        // cannot miss it. Threads still take every item they can pick before they return.
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    work_added_.notify_all();
    // Joined before the descriptor is closed, so no thread writes to a closed eventfd.
    for (std::thread& thread : threads_) thread.join();
    if (wake_fd_ >= 0) close(wake_fd_);
}

void ItemFileWriters::Add(Work work, bool large) {
    {
        const std::lock_guard lock(mutex_);
        auto entry = std::make_unique<Entry>();
        entry->work = std::move(work);
        entry->large = large;
        entries_.push_back(std::move(entry));
        // The first thread with the first item, the others with large ones.
        if (threads_.empty()) StartThread();
        // With thread_count_ 3, a first item that is large starts two threads: the small-item one
        // and a large-item one. The next large item starts the third, and later items start none.
        if (large && threads_.size() < thread_count_) StartThread();
    }
    // notify_all rather than one, because a waiting thread may only take items of its own kind.
    work_added_.notify_all();
}

void ItemFileWriters::StartThread() {
    // Read before emplace_back, so only the first thread started gets takes_small.
    const bool takes_small = threads_.empty();
    threads_.emplace_back([this, takes_small] { Serve(takes_small); });
}

void ItemFileWriters::AddDone(WrittenItemFile outcome) {
    const std::lock_guard lock(mutex_);
    auto entry = std::make_unique<Entry>();
    entry->outcome = std::move(outcome);
    // Marked started so no thread picks it up, and done so TakeOldest returns it at once in its
    // turn.
    entry->started = entry->done = true;
    entries_.push_back(std::move(entry));
}

bool ItemFileWriters::Empty() const {
    const std::lock_guard lock(mutex_);
    return entries_.empty();
}

bool ItemFileWriters::OldestDone() const {
    const std::lock_guard lock(mutex_);
    return !entries_.empty() && entries_.front()->done;
}

void ItemFileWriters::AwaitOldest() {
    std::unique_lock lock(mutex_);
    // Also returns on an empty queue, so a caller with nothing queued is not blocked.
    item_done_.wait(lock, [this] { return entries_.empty() || entries_.front()->done; });
}

WrittenItemFile ItemFileWriters::TakeOldest() {
    std::unique_lock lock(mutex_);
    // An empty queue gives an empty outcome (no folder, no file, no error) instead of a wait.
    if (entries_.empty()) return {};
    item_done_.wait(lock, [this] { return entries_.front()->done; });
    WrittenItemFile outcome = std::move(entries_.front()->outcome);
    entries_.pop_front();
    return outcome;
}

void ItemFileWriters::ClearWake() const {
    std::uint64_t count = 0;
    // An eventfd read returns the pending count and resets it to zero, so one read clears any
    // number of wakes. The result is ignored, and with nothing pending the nonblocking read simply
    // fails.
    if (wake_fd_ >= 0) (void)!read(wake_fd_, &count, sizeof count);
}

void ItemFileWriters::Serve(bool takes_small) {
    for (;;) {
        Entry* entry = nullptr;
        Work work;
        {
            std::unique_lock lock(mutex_);
            // The first thread takes the small items (the others take the
            // large ones, so that a large item never holds up the small
            // ones behind it); while it is alone, every item.
            const auto next = [this, takes_small] {
                const auto unstarted = [this](bool large) {
                    return std::find_if(entries_.begin(), entries_.end(),
                                        [large](const auto& e) { return !e->started && e->large == large; });
                };
                if (!takes_small) return unstarted(true);
                const auto small = unstarted(false);
                // When no small item waits and this is the only thread, it takes the oldest large
                // one. Once a second thread exists, large items are left to that thread.
                return small != entries_.end() || threads_.size() > 1 ? small : unstarted(true);
            };
            // Items added are written before the threads end.
            work_added_.wait(lock, [&] { return ending_ || next() != entries_.end(); });
            const auto found = next();
            // ending_ is set and nothing of this thread's kind is left.
            if (found == entries_.end()) return;
            entry = found->get();
            // Marked under the lock so no other thread takes it; the work is moved out, so the
            // entry keeps only what the outcome needs.
            entry->started = true;
            work = std::move(entry->work);
        }
        WrittenItemFile outcome;
        try {
            outcome = work();
            work = nullptr;  // what it held of the item goes now
        } catch (const std::bad_alloc&) {
            outcome = {};
            outcome.error = "there is not enough memory to write the item";
        } catch (const std::exception& failure) {
            outcome = {};
            outcome.error = failure.what();
        }
        {
            const std::lock_guard lock(mutex_);
            entry->outcome = std::move(outcome);
            // Set under the same mutex that the waits' predicates read.
            entry->done = true;
        }
        item_done_.notify_all();
        const std::uint64_t one = 1;
        if (wake_fd_ >= 0 && waiting_) (void)!write(wake_fd_, &one, sizeof one);
    }
}

}  // namespace pst::engine_process
