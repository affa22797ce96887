// A thread of the DBX store's own that closes the folder files a save has
// moved past: writing a file's index, waiting for it to reach the disk and
// switching the header to it take milliseconds a file (most of it the disk
// taking the file's messages), and the save goes on meanwhile.
//
// Jobs run one at a time in the order they were posted; Wait returns once
// every job posted has run. At most kMaxWaiting jobs wait: Post waits for
// room beyond that (each job holds an open file). When no thread can be
// made, a job runs at once on the caller's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace pst::dbx {

class FolderCloser {
public:
    static constexpr std::size_t kMaxWaiting = 8;

    FolderCloser() = default;
    // Runs what was posted, then ends the thread.
    ~FolderCloser();
    FolderCloser(const FolderCloser&) = delete;
    FolderCloser& operator=(const FolderCloser&) = delete;

    void Post(std::function<void()> job);
    void Wait();

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool running_job_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace pst::dbx
