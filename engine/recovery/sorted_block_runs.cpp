#include "engine/recovery/sorted_block_runs.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <utility>

namespace pst {
namespace {

constexpr char kFoundBlocksIndex[] = "the found blocks' index";
// The buffer's first size; it doubles up to the whole.
constexpr std::size_t kFirstBufferBlocks = 1024;
// Pages cached for the readers: of a run written from the buffer (few
// lookups come before the merge), and of the merged run.
constexpr std::size_t kRunCachedPages = 1;
constexpr std::size_t kMergedCachedPages = 4;
// Blocks read at once from a run being merged.
constexpr std::size_t kMergeReadBlocks = CSortedBlockRuns::kPageRecords;

const SortedBlock& BufferedBlock(const CSortedBlockRuns::Buffered& buffered) { return buffered.block; }

}  // namespace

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
            if (grown * sizeof(Buffered) >= kLargeBufferBytes) grown = buffer_blocks_;
            buffer_.reserve(std::min(buffer_blocks_, grown));
        }
        return;
    }
    SortBuffer();
    auto run = std::make_unique<Records>(kFoundBlocksIndex, 1, merge_width_, kRunCachedPages);
    run->FinishInOrder(buffer_.begin(), buffer_.end(), BufferedBlock);
    runs_.push_back(std::move(run));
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
        // Fed in recording order: the runs in the order they were written,
        // each in its order, then the buffer's blocks as they came.
        const std::size_t run_records = std::min(buffer_blocks_, Records::kRunRecords);
        auto merged = std::make_unique<Records>(kFoundBlocksIndex, run_records, merge_width_, kMergedCachedPages);
        std::vector<SortedBlock> read(kMergeReadBlocks);
        for (const std::unique_ptr<Records>& run : runs_) {
            for (std::uint64_t first = 0; first < run->Count(); first += read.size()) {
                const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(read.size(), run->Count() - first));
                run->ReadRecords(first, count, read.data());
                for (std::size_t k = 0; k < count; ++k) merged->Add(read[k]);
            }
        }
        // The buffer's blocks in their order of recording (they are sorted
        // by BID and order when a lookup sorted them, which a stable sort by
        // BID leaves the same).
        for (const Buffered& buffered : buffer_) merged->Add(buffered.block);
        merged->Finish();
        std::vector<std::unique_ptr<Records>> one;
        one.push_back(std::move(merged));

        runs_.swap(one);
        stored_blocks_ += buffer_.size();
        // Few blocks follow a merge: the buffer's memory goes back.
        decltype(buffer_)().swap(buffer_);
        sorted_ = true;
        return true;
    } catch (...) {
        // The runs and the buffer are as they were; the files made are
        // gone with their objects.
        return false;
    }
}

template <typename Visitor>
bool CSortedBlockRuns::VisitRun(const Records& run, std::uint64_t bid, Visitor&& visit) {
    std::uint64_t at = 0;
    try {
        at = run.PartitionPoint([bid](const SortedBlock& block) { return block.bid < bid; });
    } catch (const std::exception&) {
        return true;  // the page cannot be read: none of the BID's blocks
    }
    while (at < run.Count()) {
        SortedBlock block;
        try {
            block = run.Read(at);
        } catch (const std::exception&) {
            // A page that cannot be read holds none of them; the next may.
            at = (at / kPageRecords + 1) * kPageRecords;
            continue;
        }
        if (block.bid != bid) return true;
        if (!visit(block)) return false;
        ++at;
    }
    return true;
}

template <typename Visitor>
void CSortedBlockRuns::Visit(std::uint64_t bid, Visitor&& visit) const {
    for (const std::unique_ptr<Records>& run : runs_) {
        if (!VisitRun(*run, bid, visit)) return;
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
    std::size_t bytes = buffer_.capacity() * sizeof(Buffered) + runs_.capacity() * sizeof(runs_[0]);
    for (const std::unique_ptr<Records>& run : runs_) bytes += run->MemoryBytes();
    return bytes;
}

}  // namespace pst
