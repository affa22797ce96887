/*
 * Writes files on a small pool of threads while the save's thread goes on. Start puts each shared
 * Write both on writes_, which only the save's thread uses, and on the mutex-guarded waiting_
 * queue. A worker writes it with the mutex released, then sets done and wakes write_done_.
 * TakeOldest hands writes back in the order they were started, even when later ones end first.
 */
#include "export/saving/file_writes_aside.h"

#include <utility>

namespace pst {

FileWritesAside::~FileWritesAside() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        // Writes no worker has taken yet are dropped. A write already taken still finishes before
        // its worker's join returns.
        waiting_.clear();
    }
    work_ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void FileWritesAside::Start(std::unique_ptr<DestinationFile> file, std::string&& bytes) {
    auto write = std::make_shared<Write>();
    write->name = file->Name();
    write->file = std::move(file);
    // Bytes() sums these sizes: for example, handing over 3 MB and then 5 MB gives 8 MB, and
    // taking the oldest leaves 5 MB.
    write->size = bytes.size();
    write->bytes = std::move(bytes);
    if (workers_.empty()) {
        workers_.reserve(static_cast<std::size_t>(threads_));
        for (int i = 0; i < threads_; ++i) workers_.emplace_back([this] { Run(); });
    }
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(write);
    }
    writes_.push_back(std::move(write));
    bytes_ += writes_.back()->size;
    work_ready_.notify_one();
}

std::unique_ptr<FileWritesAside::Write> FileWritesAside::TakeOldest() {
    // writes_ must not be empty here, since calling front() on an empty deque is undefined.
    std::shared_ptr<Write> oldest = std::move(writes_.front());
    writes_.pop_front();
    bytes_ -= oldest->size;
    {
        std::unique_lock lock(mutex_);
        write_done_.wait(lock, [&oldest] { return oldest->done; });
    }
    auto taken = std::make_unique<Write>();
    taken->name = std::move(oldest->name);
    taken->file = std::move(oldest->file);
    taken->bytes = std::move(oldest->bytes);
    taken->size = oldest->size;
    taken->error = oldest->error;
    taken->done = true;
    return taken;
}

void FileWritesAside::WaitForAll() {
    std::unique_lock lock(mutex_);
    for (const std::shared_ptr<Write>& write : writes_) {
        write_done_.wait(lock, [&write] { return write->done; });
    }
}

void FileWritesAside::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return quit_ || !waiting_.empty(); });
        if (quit_) return;
        const std::shared_ptr<Write> write = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        std::error_code error;
        if (write->file->Write(write->bytes, error)) {
            // The bytes go here, off the save's thread.
            std::string().swap(write->bytes);
        } else {
            write->file.reset();
        }
        lock.lock();
        // error and done are set under the mutex, so the waits in TakeOldest and WaitForAll see
        // both together.
        write->error = error;
        write->done = true;
        write_done_.notify_all();
    }
}

}  // namespace pst
