// Fixed-size records sorted in a temporary file, for indexes that would
// otherwise hold a few dozen bytes per message or node in memory: records
// are added in any order, sorted in bounded runs (spilled to the file once
// a run fills), merged once, and then read back by position or found by a
// key through a small directory (the first record of every 16 KiB page)
// and a few cached pages. Memory stays a run while records are added, a
// page buffer for each of at most 32 runs (or as told) while they merge
// (more runs are merged in more passes), and the directory and the cached
// pages after.
//
// Records with equal keys keep the order they were added in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace pst {

// What a temporary file of records does when the disk refuses it (no file
// can be made, or a write finds no room): throw, or keep its bytes in memory
// from then on. An index the listing and the save read keeps its answers in
// memory rather than failing them; memory then grows with the records, as
// it did before the index had a file.
enum class DiskRefusal { kThrow, kKeepInMemory };

// A file of the system temporary folder that has no name (it goes with its
// descriptor), read and written at offsets. Throws std::system_error when
// it cannot be made, written or read, unless refusal says to keep its bytes
// in memory instead (they are then read back from the file once).
class TempRecordFile {
public:
    explicit TempRecordFile(const char* what, DiskRefusal refusal = DiskRefusal::kThrow);
    ~TempRecordFile();
    TempRecordFile(const TempRecordFile&) = delete;
    TempRecordFile& operator=(const TempRecordFile&) = delete;

    void WriteAt(const void* bytes, std::size_t size, std::uint64_t offset);
    void ReadAt(void* bytes, std::size_t size, std::uint64_t offset) const;

private:
    [[noreturn]] void Fail(const char* doing, int error) const;
    // Reads back what the file holds and closes it.
    void MoveToMemory();

    int fd_ = -1;
    const char* what_;
    DiskRefusal refusal_;
    std::uint64_t size_ = 0;  // the end of the furthest write
    std::vector<std::uint8_t> memory_;
};

template <typename Record, typename Less>
class SortedTempRecords {
    static_assert(std::is_trivially_copyable_v<Record>, "records are written as bytes");

public:
    // Records held in memory while they are added: 256 KiB of them.
    static constexpr std::size_t kRunRecords = std::max<std::size_t>(1, 262144 / sizeof(Record));
    static constexpr std::size_t kPageRecords = std::max<std::size_t>(1, 16384 / sizeof(Record));
    // Runs merged in one pass (a page buffer each).
    static constexpr std::size_t kMaxMergedRuns = 32;

    // what names the index in the messages of failures. Readers on several
    // threads share cached_pages pages (taken as they are first read).
    // refusal: what the files do when the disk refuses them.
    explicit SortedTempRecords(const char* what, std::size_t run_records = kRunRecords,
                               std::size_t merged_runs = kMaxMergedRuns, std::size_t cached_pages = 1,
                               DiskRefusal refusal = DiskRefusal::kThrow)
        : what_(what),
          refusal_(refusal),
          run_records_(std::max<std::size_t>(1, run_records)),
          merged_runs_(std::max<std::size_t>(2, merged_runs)),
          file_(what, refusal),
          cache_(std::max<std::size_t>(1, cached_pages)) {}

    // Before Finish only. Throws std::system_error when a full run cannot
    // be written.
    void Add(const Record& record) {
        if (run_.size() == run_records_) SpillRun();
        if (run_.capacity() == 0) run_.reserve(run_records_);
        run_.push_back(record);
    }

    // Sorts and merges what was added; after it, Count, Read and
    // PartitionPoint. Throws std::system_error when the file fails.
    void Finish() {
        if (runs_.empty()) {
            std::stable_sort(run_.begin(), run_.end(), Less{});
            Writer out(*this);
            for (const Record& record : run_) out.Put(record);
            out.Flush();
        } else {
            if (!run_.empty()) SpillRun();
            MergeRuns();
        }
        std::vector<Record>().swap(run_);
    }

    // Instead of Add and Finish: writes the records of [first, last), whose
    // projections are already in order (equal ones as they are to stay),
    // as the sorted file. Throws std::system_error when the file fails.
    template <typename Iterator, typename Project>
    void FinishInOrder(Iterator first, Iterator last, Project&& project) {
        Writer out(*this);
        for (; first != last; ++first) out.Put(project(*first));
        out.Flush();
    }

    std::uint64_t Count() const { return count_; }

    // The record at index (< Count()). Throws std::system_error when the
    // file cannot be read.
    Record Read(std::uint64_t index) const {
        const std::lock_guard lock(page_lock_);
        return LoadPage(index / kPageRecords)[index % kPageRecords];
    }

    // Copies count records from index first (first + count <= Count())
    // straight from the file, leaving the cached page alone: a walk over a
    // range reads it a page at a time without taking the page's lock.
    void ReadRecords(std::uint64_t first, std::size_t count, Record* out) const {
        file_.ReadAt(out, count * sizeof(Record), first * sizeof(Record));
    }

    // The first index whose record is not below (below is true for a first
    // part of the records and false after it, as Less orders them); Count()
    // when every record is below.
    std::uint64_t PartitionPoint(const std::function<bool(const Record&)>& below) const {
        const auto page_after = std::partition_point(directory_.begin(), directory_.end(), below);
        if (page_after == directory_.begin()) return 0;
        const std::uint64_t page = static_cast<std::uint64_t>(page_after - directory_.begin()) - 1;
        const std::lock_guard lock(page_lock_);
        const std::vector<Record>& records = LoadPage(page);
        const auto within = std::partition_point(records.begin(), records.end(), below);
        return page * kPageRecords + static_cast<std::uint64_t>(within - records.begin());
    }

    // The memory held after Finish: the directory and the cached pages.
    std::size_t MemoryBytes() const {
        std::size_t records = directory_.capacity() + run_.capacity();
        const std::lock_guard lock(page_lock_);
        for (const CachedPage& cached : cache_) records += cached.records.capacity();
        return records * sizeof(Record);
    }

private:
    // Writes sorted records to the file in pages, noting each page's first.
    class Writer {
    public:
        explicit Writer(SortedTempRecords& owner) : owner_(owner) { buffer_.reserve(kPageRecords); }
        void Put(const Record& record) {
            if (buffer_.empty()) owner_.directory_.push_back(record);
            buffer_.push_back(record);
            if (buffer_.size() == kPageRecords) Flush();
        }
        void Flush() {
            if (buffer_.empty()) return;
            owner_.file_.WriteAt(buffer_.data(), buffer_.size() * sizeof(Record), owner_.count_ * sizeof(Record));
            owner_.count_ += buffer_.size();
            buffer_.clear();
        }

    private:
        SortedTempRecords& owner_;
        std::vector<Record> buffer_;
    };

    struct Run {
        std::uint64_t first = 0;  // in records, in the runs' file
        std::uint64_t count = 0;
    };

    void SpillRun() {
        if (!runs_file_) runs_file_ = std::make_unique<TempRecordFile>(what_, refusal_);
        std::stable_sort(run_.begin(), run_.end(), Less{});
        runs_file_->WriteAt(run_.data(), run_.size() * sizeof(Record), spilled_ * sizeof(Record));
        runs_.push_back({spilled_, run_.size()});
        spilled_ += run_.size();
        run_.clear();
    }

    // Merges the runs into the sorted file: first, while there are more
    // than merged_runs_, groups of that many into longer runs of a new
    // runs' file, so that the page buffers of one merge stay bounded
    // however many records there are.
    void MergeRuns() {
        std::vector<Record>().swap(run_);
        while (runs_.size() > merged_runs_) {
            auto longer_file = std::make_unique<TempRecordFile>(what_, refusal_);
            std::vector<Run> longer;
            std::uint64_t written = 0;
            for (std::size_t first = 0; first < runs_.size(); first += merged_runs_) {
                const std::size_t count = std::min(merged_runs_, runs_.size() - first);
                const std::uint64_t begin = written;
                std::vector<Record> page;
                page.reserve(kPageRecords);
                const auto flush = [&] {
                    longer_file->WriteAt(page.data(), page.size() * sizeof(Record), written * sizeof(Record));
                    written += page.size();
                    page.clear();
                };
                MergeGroup(first, count, [&](const Record& record) {
                    page.push_back(record);
                    if (page.size() == kPageRecords) flush();
                });
                if (!page.empty()) flush();
                longer.push_back({begin, written - begin});
            }
            runs_file_ = std::move(longer_file);
            runs_ = std::move(longer);
        }
        Writer out(*this);
        MergeGroup(0, runs_.size(), [&out](const Record& record) { out.Put(record); });
        out.Flush();
        runs_.clear();
        runs_file_.reset();
    }

    // One pass over count runs from first, each read a page at a time, in
    // order to put; of equal records, the earlier run's comes first.
    template <typename Put>
    void MergeGroup(std::size_t first, std::size_t count, Put&& put) {
        struct Cursor {
            Run run;
            std::uint64_t taken = 0;
            std::vector<Record> page;
            std::size_t at = 0;
        };
        std::vector<Cursor> cursors(count);
        const auto refill = [&](Cursor& cursor) {
            const std::uint64_t left = cursor.run.count - cursor.taken;
            cursor.page.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, kPageRecords)));
            cursor.at = 0;
            if (cursor.page.empty()) return;
            runs_file_->ReadAt(cursor.page.data(), cursor.page.size() * sizeof(Record),
                               (cursor.run.first + cursor.taken) * sizeof(Record));
            cursor.taken += cursor.page.size();
        };
        for (std::size_t k = 0; k < count; ++k) {
            cursors[k].run = runs_[first + k];
            refill(cursors[k]);
        }
        // A heap of run numbers, the smallest head on top.
        const auto later = [&](std::size_t a, std::size_t b) {
            const Record& ra = cursors[a].page[cursors[a].at];
            const Record& rb = cursors[b].page[cursors[b].at];
            if (Less{}(rb, ra)) return true;
            if (Less{}(ra, rb)) return false;
            return a > b;
        };
        std::vector<std::size_t> heap;
        for (std::size_t k = 0; k < cursors.size(); ++k) {
            if (!cursors[k].page.empty()) heap.push_back(k);
        }
        std::make_heap(heap.begin(), heap.end(), later);
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), later);
            Cursor& cursor = cursors[heap.back()];
            put(cursor.page[cursor.at]);
            if (++cursor.at == cursor.page.size()) refill(cursor);
            if (cursor.page.empty()) {
                heap.pop_back();
            } else {
                std::push_heap(heap.begin(), heap.end(), later);
            }
        }
    }

    struct CachedPage {
        std::uint64_t number = UINT64_MAX;
        std::vector<Record> records;
    };

    // The page's records, from the cache or read into the page least
    // recently filled. Under page_lock_.
    const std::vector<Record>& LoadPage(std::uint64_t page) const {
        for (const CachedPage& cached : cache_) {
            if (cached.number == page) return cached.records;
        }
        CachedPage& victim = cache_[next_victim_];
        const std::uint64_t first = page * kPageRecords;
        victim.number = UINT64_MAX;  // until the read is whole
        victim.records.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count_ - first, kPageRecords)));
        file_.ReadAt(victim.records.data(), victim.records.size() * sizeof(Record), first * sizeof(Record));
        victim.number = page;
        next_victim_ = (next_victim_ + 1) % cache_.size();
        return victim.records;
    }

    const char* what_;
    DiskRefusal refusal_;
    std::size_t run_records_;
    std::size_t merged_runs_;
    TempRecordFile file_;
    std::vector<Record> run_;
    std::unique_ptr<TempRecordFile> runs_file_;
    std::vector<Run> runs_;
    std::uint64_t spilled_ = 0;
    std::uint64_t count_ = 0;
    std::vector<Record> directory_;
    mutable std::mutex page_lock_;
    mutable std::vector<CachedPage> cache_;
    mutable std::size_t next_victim_ = 0;
};

// The records [first, last) of a finished file, read as they are walked;
// the range keeps the file alive.
template <typename Record, typename Less>
class SortedRecordRange {
public:
    using Records = SortedTempRecords<Record, Less>;

    // Reads the records of its range a page at a time into a buffer of its
    // own.
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Record;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = const Record&;

        Iterator() = default;
        Iterator(const Records* records, std::uint64_t at, std::uint64_t last)
            : records_(records), at_(at), last_(last) {}
        const Record& operator*() const {
            if (at_ < buffer_first_ || at_ - buffer_first_ >= buffer_.size()) {
                const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(last_ - at_, Records::kPageRecords));
                buffer_.resize(count);
                records_->ReadRecords(at_, count, buffer_.data());
                buffer_first_ = at_;
            }
            return buffer_[static_cast<std::size_t>(at_ - buffer_first_)];
        }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

    private:
        const Records* records_ = nullptr;
        std::uint64_t at_ = 0;
        std::uint64_t last_ = 0;
        mutable std::vector<Record> buffer_;
        mutable std::uint64_t buffer_first_ = 0;
    };

    SortedRecordRange() = default;
    SortedRecordRange(std::shared_ptr<const Records> records, std::uint64_t first, std::uint64_t last)
        : records_(std::move(records)), first_(first), last_(last) {}

    Iterator begin() const { return {records_.get(), first_, last_}; }
    Iterator end() const { return {records_.get(), last_, last_}; }
    std::size_t size() const { return static_cast<std::size_t>(last_ - first_); }
    bool empty() const { return first_ == last_; }
    Record operator[](std::size_t k) const { return records_->Read(first_ + k); }

private:
    std::shared_ptr<const Records> records_;
    std::uint64_t first_ = 0;
    std::uint64_t last_ = 0;
};

}  // namespace pst
