// Writing output files off the save's thread: a target that makes one file
// per item (EML) hands a large message's file here and goes on with the
// next items while it is written; the file is named (published) later, on
// the save's thread, in the items' order. A few writer threads take the
// writes in the order they came, so two large messages in a row are written
// at the same time. The threads are started with the first write.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/destination_folder.h"

namespace pst {

class FileWritesAside {
public:
    // One file being written: its bytes are let go once written. A write
    // that fails drops its file at once (giving back the room it took) and
    // keeps its bytes, to be written again.
    struct Write {
        std::string name;  // the file's name as asked for
        std::unique_ptr<DestinationFile> file;
        std::string bytes;
        std::size_t size = 0;
        std::error_code error;
        bool done = false;
    };

    explicit FileWritesAside(int threads) : threads_(threads) {}
    // Waits for the writes under way; files not taken back are removed
    // unnamed (DestinationFile).
    ~FileWritesAside();
    FileWritesAside(const FileWritesAside&) = delete;
    FileWritesAside& operator=(const FileWritesAside&) = delete;

    // Hands a file and its bytes over to be written.
    void Start(std::unique_ptr<DestinationFile> file, std::string&& bytes);
    // Writes handed over and not taken back.
    std::size_t Count() const { return writes_.size(); }
    // Their bytes.
    std::size_t Bytes() const { return bytes_; }
    // Waits for the oldest write and hands it back (its bytes gone, or its
    // error set and its file gone when it failed). Only while Count() > 0.
    std::unique_ptr<Write> TakeOldest();
    // Waits until every write handed over has ended.
    void WaitForAll();

private:
    void Run();

    const int threads_;
    // The save's thread only.
    std::deque<std::shared_ptr<Write>> writes_;
    std::size_t bytes_ = 0;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable write_done_;
    // Writes not yet taken by a thread, oldest first.
    std::deque<std::shared_ptr<Write>> waiting_;
    bool quit_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace pst
