#include "engine/recovery/sorted_block_runs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <queue>
#include <sys/mman.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "platform/little_endian.h"
#include "platform/nameless_temp_file.h"
#include "platform/positioned_io.h"

namespace pst {
namespace {

using Run = CSortedBlockRuns::Run;
using RunFile = CSortedBlockRuns::RunFile;
constexpr std::size_t kRunPageBytes = CSortedBlockRuns::kPageBytes;
constexpr std::size_t kRunRecordBytes = CSortedBlockRuns::kRecordBytes;
constexpr std::size_t kRunPageRecords = CSortedBlockRuns::kPageRecords;
// Pages written at once, and read at once from each run being merged.
constexpr std::size_t kRunWriteBatchPages = 16;
constexpr std::size_t kRunReadBatchPages = 4;
// The buffer's first size; it doubles up to the whole.
constexpr std::size_t kFirstBufferBlocks = 1024;
// A buffer this large is mapped on its own.
constexpr std::size_t kMappedBufferBytes = std::size_t{256} << 10;

[[noreturn]] void ThrowRunFileError(const char* what) {
    throw std::system_error(errno, std::generic_category(),
                            std::string(what) + " the temporary file of the found blocks' index");
}

void EncodeSortedBlock(const SortedBlock& block, std::uint8_t* at) {
    WriteLe64(at, block.bid);
    WriteLe64(at + 8, block.offset);
    WriteLe16(at + 16, block.size);
    WriteLe16(at + 18, block.repeats_previous ? 1 : 0);
}

SortedBlock DecodeSortedBlock(const std::uint8_t* at) {
    SortedBlock block;
    block.bid = ReadLe64(at);
    block.offset = ReadLe64(at + 8);
    block.size = ReadLe16(at + 16);
    block.repeats_previous = (ReadLe16(at + 18) & 1u) != 0;
    return block;
}

// The pages a run of count blocks takes.
std::uint64_t RunPages(std::uint64_t count) { return (count + kRunPageRecords - 1) / kRunPageRecords; }

// Writes blocks in order as one run at the end of a run file. The file's
// page count moves on only at Finish, so a run that fails part way is
// written over by the next.
class RunWriter {
public:
    explicit RunWriter(RunFile& file) : file_(file), batch_(kRunWriteBatchPages * kRunPageBytes) {
        run_.first_page = file.pages;
    }

    void Add(const SortedBlock& block) {
        const std::size_t in_page = static_cast<std::size_t>(run_.count % kRunPageRecords);
        if (in_page == 0) {
            if (batch_pages_ == kRunWriteBatchPages) WriteBatch();
            run_.page_first_bids.push_back(block.bid);
            // The page's end past its last record stays zero.
            std::memset(batch_.data() + batch_pages_ * kRunPageBytes, 0, kRunPageBytes);
            ++batch_pages_;
        }
        EncodeSortedBlock(block, batch_.data() + (batch_pages_ - 1) * kRunPageBytes + in_page * kRunRecordBytes);
        run_.last_bid = block.bid;
        ++run_.count;
    }

    Run Finish() {
        WriteBatch();
        file_.pages = run_.first_page + RunPages(run_.count);
        run_.page_first_bids.shrink_to_fit();
        return std::move(run_);
    }

private:
    void WriteBatch() {
        if (batch_pages_ == 0) return;
        const std::uint64_t at = (run_.first_page + written_pages_) * kRunPageBytes;
        if (!WriteAllAt(file_.fd, batch_.data(), batch_pages_ * kRunPageBytes, at)) ThrowRunFileError("cannot write");
        written_pages_ += batch_pages_;
        batch_pages_ = 0;
    }

    RunFile& file_;
    Run run_;
    std::vector<std::uint8_t> batch_;
    std::size_t batch_pages_ = 0;
    std::uint64_t written_pages_ = 0;
};

// One input of a merge: a run read a few pages at a time, or the sorted
// buffer.
class MergeInput {
public:
    MergeInput(int fd, const Run& run) : fd_(fd), run_(&run), pages_(kRunReadBatchPages * kRunPageBytes) {}
    MergeInput(const CSortedBlockRuns::Buffered* begin, const CSortedBlockRuns::Buffered* end)
        : memory_(begin), memory_end_(end) {}

    bool Next(SortedBlock& block) {
        if (run_ == nullptr) {
            if (memory_ == memory_end_) return false;
            block = (memory_++)->block;
            return true;
        }
        if (taken_ == run_->count) return false;
        const std::uint64_t page = taken_ / kRunPageRecords;
        const std::size_t in_page = static_cast<std::size_t>(taken_ % kRunPageRecords);
        if (in_page == 0 && page % kRunReadBatchPages == 0) {
            const std::uint64_t batch =
                std::min<std::uint64_t>(kRunReadBatchPages, RunPages(run_->count) - page);
            if (!ReadAllAt(fd_, pages_.data(), static_cast<std::size_t>(batch * kRunPageBytes),
                           (run_->first_page + page) * kRunPageBytes)) {
                ThrowRunFileError("cannot read");
            }
        }
        block = DecodeSortedBlock(pages_.data() + (page % kRunReadBatchPages) * kRunPageBytes +
                                  in_page * kRunRecordBytes);
        ++taken_;
        return true;
    }

private:
    int fd_ = -1;
    const Run* run_ = nullptr;
    std::vector<std::uint8_t> pages_;
    std::uint64_t taken_ = 0;
    const CSortedBlockRuns::Buffered* memory_ = nullptr;
    const CSortedBlockRuns::Buffered* memory_end_ = nullptr;
};

// Merges the inputs, which are in recording order, into one run: equal
// BIDs keep the inputs' order.
Run MergeInputs(std::vector<MergeInput>& inputs, RunFile& out) {
    struct Head {
        SortedBlock block;
        std::size_t input;
    };
    const auto later = [](const Head& a, const Head& b) {
        return a.block.bid != b.block.bid ? a.block.bid > b.block.bid : a.input > b.input;
    };
    std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        Head head{{}, k};
        if (inputs[k].Next(head.block)) heads.push(head);
    }
    RunWriter writer(out);
    while (!heads.empty()) {
        Head head = heads.top();
        heads.pop();
        writer.Add(head.block);
        if (inputs[head.input].Next(head.block)) heads.push(head);
    }
    return writer.Finish();
}

RunFile NewRunFile(std::uint64_t id) {
    RunFile file;
    file.fd = OpenNamelessTempFile();
    if (file.fd < 0) ThrowRunFileError("cannot create");
    file.id = id;
    return file;
}

}  // namespace

CSortedBlockRuns::RunFile::RunFile(RunFile&& other) noexcept
    : fd(std::exchange(other.fd, -1)), pages(other.pages), id(other.id) {}

CSortedBlockRuns::RunFile& CSortedBlockRuns::RunFile::operator=(RunFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd = std::exchange(other.fd, -1);
        pages = other.pages;
        id = other.id;
    }
    return *this;
}

CSortedBlockRuns::RunFile::~RunFile() { Close(); }

void CSortedBlockRuns::RunFile::Close() noexcept {
    if (fd < 0) return;
    ::close(fd);
    fd = -1;
    pages = 0;
}

template <typename T>
T* CSortedBlockRuns::MappedAllocator<T>::allocate(std::size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kMappedBufferBytes) return static_cast<T*>(::operator new(bytes));
    void* const memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(memory);
}

template <typename T>
void CSortedBlockRuns::MappedAllocator<T>::deallocate(T* memory, std::size_t count) noexcept {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kMappedBufferBytes) {
        ::operator delete(memory);
    } else {
        ::munmap(memory, bytes);
    }
}

CSortedBlockRuns::CSortedBlockRuns(std::size_t buffer_blocks, std::size_t merge_width)
    : buffer_blocks_(std::max<std::size_t>(buffer_blocks, 1)), merge_width_(std::max<std::size_t>(merge_width, 2)) {}

CSortedBlockRuns::~CSortedBlockRuns() = default;

void CSortedBlockRuns::SortBuffer() const {
    if (sorted_) return;
    std::sort(buffer_.begin(), buffer_.end(), [](const Buffered& a, const Buffered& b) {
        return a.block.bid != b.block.bid ? a.block.bid < b.block.bid : a.order < b.order;
    });
    sorted_ = true;
}

void CSortedBlockRuns::MakeRoom() {
    if (buffer_.size() < buffer_blocks_) {
        // The buffer grows as it fills, on the heap while small: a small
        // file's blocks take what they need. Past that it takes its whole
        // size at once, mapped (a mapped buffer grown would be mapped twice).
        if (buffer_.size() == buffer_.capacity()) {
            std::size_t grown = std::max<std::size_t>(kFirstBufferBlocks, 2 * buffer_.size());
            if (grown * sizeof(Buffered) >= kMappedBufferBytes) grown = buffer_blocks_;
            buffer_.reserve(std::min(buffer_blocks_, grown));
        }
        return;
    }
    SortBuffer();
    if (file_.fd < 0) file_ = NewRunFile(next_file_id_++);
    // The directory's room first: once the run is written, nothing fails.
    runs_.reserve(runs_.size() + 1);
    RunWriter writer(file_);
    for (const Buffered& buffered : buffer_) writer.Add(buffered.block);
    runs_.push_back(writer.Finish());
    stored_blocks_ += buffer_.size();
    buffer_.clear();
}

void CSortedBlockRuns::Append(const SortedBlock& block) {
    const auto order = static_cast<std::uint32_t>(buffer_.size());
    if (sorted_ && !buffer_.empty() && buffer_.back().block.bid > block.bid) sorted_ = false;
    buffer_.push_back({block, order});
}

bool CSortedBlockRuns::Merge() noexcept {
    // A buffer alone still goes to the file, so that its memory goes back.
    if (buffer_.empty() && runs_.size() <= 1) return true;
    try {
        SortBuffer();
        // Passes over the runs while they are more than a merge takes at
        // once (the buffer joins the last merge).
        const std::size_t buffer_inputs = buffer_.empty() ? 0 : 1;
        RunFile pass_file;
        std::vector<Run> pass_runs;
        const RunFile* input_file = &file_;
        const std::vector<Run>* input_runs = &runs_;
        while (input_runs->size() + buffer_inputs > merge_width_) {
            RunFile next_file = NewRunFile(next_file_id_++);
            std::vector<Run> next_runs;
            for (std::size_t first = 0; first < input_runs->size(); first += merge_width_) {
                const std::size_t end = std::min(input_runs->size(), first + merge_width_);
                std::vector<MergeInput> inputs;
                inputs.reserve(end - first);
                for (std::size_t k = first; k < end; ++k) inputs.emplace_back(input_file->fd, (*input_runs)[k]);
                next_runs.push_back(MergeInputs(inputs, next_file));
            }
            pass_file = std::move(next_file);
            pass_runs = std::move(next_runs);
            input_file = &pass_file;
            input_runs = &pass_runs;
        }
        std::vector<MergeInput> inputs;
        inputs.reserve(input_runs->size() + buffer_inputs);
        for (const Run& run : *input_runs) inputs.emplace_back(input_file->fd, run);
        if (buffer_inputs != 0) inputs.emplace_back(buffer_.data(), buffer_.data() + buffer_.size());
        RunFile merged_file = NewRunFile(next_file_id_++);
        std::vector<Run> merged_runs;
        merged_runs.push_back(MergeInputs(inputs, merged_file));

        file_ = std::move(merged_file);
        runs_ = std::move(merged_runs);
        stored_blocks_ += buffer_.size();
        // Few blocks follow a merge: the buffer's memory goes back.
        decltype(buffer_)().swap(buffer_);
        sorted_ = true;
        return true;
    } catch (...) {
        // The file, the runs and the buffer are as they were; a pass file
        // made is removed with its object.
        return false;
    }
}

bool CSortedBlockRuns::ReadPage(std::uint64_t page, std::array<std::uint8_t, kPageBytes>& bytes) const {
    std::lock_guard guard(lock_);
    for (const CachedPage& cached : cache_) {
        if (cached.bytes && cached.file_id == file_.id && cached.page == page) {
            bytes = *cached.bytes;
            return true;
        }
    }
    CachedPage& victim = cache_[next_victim_];
    if (!victim.bytes) {
        try {
            victim.bytes = std::make_unique<std::array<std::uint8_t, kPageBytes>>();
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    victim.file_id = 0;  // until the read is whole
    if (!ReadAllAt(file_.fd, victim.bytes->data(), kPageBytes, page * kPageBytes)) return false;
    victim.file_id = file_.id;
    victim.page = page;
    next_victim_ = (next_victim_ + 1) % kCachedPages;
    bytes = *victim.bytes;
    return true;
}

template <typename Visitor>
bool CSortedBlockRuns::VisitRun(const Run& run, std::uint64_t bid, Visitor&& visit) const {
    const std::vector<std::uint64_t>& firsts = run.page_first_bids;
    if (run.count == 0 || bid < firsts.front() || bid > run.last_bid) return true;
    // The first page whose first BID is not below bid; the BID's blocks may
    // begin at the end of the page before it.
    std::size_t page = static_cast<std::size_t>(std::lower_bound(firsts.begin(), firsts.end(), bid) - firsts.begin());
    if (page > 0) --page;
    std::array<std::uint8_t, kPageBytes> bytes;
    for (; page < firsts.size() && firsts[page] <= bid; ++page) {
        if (!ReadPage(run.first_page + page, bytes)) continue;
        const std::size_t in_page =
            page + 1 == firsts.size() ? static_cast<std::size_t>(run.count - page * std::uint64_t{kPageRecords})
                                      : kPageRecords;
        for (std::size_t k = 0; k < in_page; ++k) {
            const std::uint8_t* const record = bytes.data() + k * kRecordBytes;
            const std::uint64_t at_bid = ReadLe64(record);
            if (at_bid < bid) continue;
            if (at_bid > bid) return true;
            if (!visit(DecodeSortedBlock(record))) return false;
        }
    }
    return true;
}

template <typename Visitor>
void CSortedBlockRuns::Visit(std::uint64_t bid, Visitor&& visit) const {
    for (const Run& run : runs_) {
        if (!VisitRun(run, bid, visit)) return;
    }
    {
        std::lock_guard guard(lock_);
        if (buffer_.empty()) return;
        SortBuffer();
    }
    // Sorted now, and no append comes while lookups run.
    const auto less = [](const Buffered& a, std::uint64_t value) { return a.block.bid < value; };
    for (auto at = std::lower_bound(buffer_.begin(), buffer_.end(), bid, less);
         at != buffer_.end() && at->block.bid == bid; ++at) {
        if (!visit(at->block)) return;
    }
}

bool CSortedBlockRuns::FindFirst(std::uint64_t bid, SortedBlock& block) const {
    bool found = false;
    Visit(bid, [&](const SortedBlock& first) {
        block = first;
        found = true;
        return false;
    });
    return found;
}

void CSortedBlockRuns::CollectAll(std::uint64_t bid, std::vector<SortedBlock>& blocks) const {
    Visit(bid, [&](const SortedBlock& each) {
        blocks.push_back(each);
        return true;
    });
}

std::size_t CSortedBlockRuns::MemoryBytes() const {
    std::size_t bytes = buffer_.capacity() * sizeof(Buffered) + runs_.capacity() * sizeof(Run);
    for (const Run& run : runs_) bytes += run.page_first_bids.capacity() * sizeof(std::uint64_t);
    std::lock_guard guard(lock_);
    for (const CachedPage& cached : cache_) {
        if (cached.bytes) bytes += kPageBytes;
    }
    return bytes;
}

}  // namespace pst
