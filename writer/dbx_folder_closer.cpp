/*
 * Runs posted jobs on one worker thread, started by the first Post. Posters, the worker, Wait and
 * the destructor share one mutex and one condition variable. Each change to jobs_, running_job_ or
 * stopping_ is followed by notify_all, so every waiter rechecks its own condition.
 */
#include "writer/dbx_folder_closer.h"

#include <system_error>
#include <utility>

namespace pst::dbx {

FolderCloser::~FolderCloser() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void FolderCloser::Post(std::function<void()> job) {
    {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
                lock.unlock();
                job();
                return;
            }
        }
        changed_.wait(lock, [&] { return jobs_.size() < kMaxWaiting; });
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
}

void FolderCloser::Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return jobs_.empty() && !running_job_; });
}

void FolderCloser::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, nothing left
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        running_job_ = true;
        lock.unlock();
        // Wakes a Post that waits for room, now that the queue is one shorter.
        changed_.notify_all();
        job();
        job = nullptr;  // what it holds goes before Wait returns
        lock.lock();
        running_job_ = false;
        changed_.notify_all();
    }
}

}  // namespace pst::dbx
