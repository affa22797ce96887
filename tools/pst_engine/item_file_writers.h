// The engine's threads that write per-item files (MSG, TXT, HTML, RTF, DOC,
// MHTML, EML) while the engine goes on reading the program's next commands:
// the program keeps a few such items with the engine at once, each in a
// work folder of its own, and writing an item costs far more than reading
// its command.
//
// Each item is built and written whole on one thread, as a file with no
// name yet (platform/destination_folder.h); the items are taken back
// strictly in the order they were added, whichever thread finished first,
// and the caller names each file (and answers for it) in that order. A file
// that is never taken back (the engine killed) never gets a name.
//
// Small items all go to the first thread, large ones to the others (started
// with the first large items): an MSG file is made of many small library
// objects, and the object library behind libgsf takes one lock of its own
// for the whole process several times per object, so small files written
// on several threads at once spend more time waiting for each other (and
// waking each other) than they gain; their cost is in those objects. A large item's cost is in its
// bytes (decoding, copying, writing), which threads share well: it no longer
// holds up the small items behind it.
//
// How many items wait here is the program's affair: it posts no more than
// it has work folders for, and waits for the answer to the oldest before
// it uses that folder again. The threads start with the first item.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/destination_folder.h"

namespace pst::engine_process {

// One item's file, written and not yet named; or why it was not written.
struct WrittenItemFile {
    std::unique_ptr<DestinationFolder> folder;  // the folder the file goes into
    std::unique_ptr<DestinationFile> file;      // null when it failed
    std::string error;
    // What a failure to name the file is said with, before the system's words.
    std::string naming_failure;
};

class ItemFileWriters {
public:
    using Work = std::function<WrittenItemFile()>;

    explicit ItemFileWriters(std::size_t threads);
    // Lets the threads finish the items added (files that are not taken
    // back are removed with them) and ends them.
    ~ItemFileWriters();
    ItemFileWriters(const ItemFileWriters&) = delete;
    ItemFileWriters& operator=(const ItemFileWriters&) = delete;

    // Adds an item to be written (large: on any thread); one whose outcome
    // is known already (a refused item) is added as done, to be taken back
    // in its turn.
    void Add(Work work, bool large);
    void AddDone(WrittenItemFile outcome);

    bool Empty() const;
    // Whether the oldest item is written (or failed).
    bool OldestDone() const;
    // Waits until the oldest item is written.
    void AwaitOldest();
    // The oldest item's outcome, waited for.
    WrittenItemFile TakeOldest();

    // A descriptor that becomes readable when a thread finishes an item
    // while the caller waits for one (WaitingForItems(true) before it asks
    // OldestDone, false once it is done waiting; for poll); ClearWake reads
    // it empty. -1 when it could not be made: the caller then waits for the
    // oldest item instead.
    int WakeFd() const { return wake_fd_; }
    void WaitingForItems(bool waiting) { waiting_ = waiting; }
    void ClearWake() const;

private:
    struct Entry {
        Work work;
        WrittenItemFile outcome;
        bool large = false;
        bool started = false;
        bool done = false;
    };
    // The first thread takes the small items, the others the large ones
    // (with one thread in all, it takes every item).
    void Serve(bool takes_small);
    void StartThread();

    std::size_t thread_count_;
    std::vector<std::thread> threads_;
    mutable std::mutex mutex_;
    std::condition_variable work_added_, item_done_;
    std::deque<std::unique_ptr<Entry>> entries_;  // oldest first
    bool ending_ = false;
    int wake_fd_ = -1;
    // Set while the caller may wait on wake_fd_: a thread that finishes an
    // item reads it after marking the item done, the caller sets it before
    // it asks whether the oldest is done, so one of them always sees the
    // other (no wake-up is lost, none is made for nobody).
    std::atomic<bool> waiting_{false};
};

}  // namespace pst::engine_process
