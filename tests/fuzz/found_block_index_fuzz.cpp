// The found blocks' lookups as a hostile file or snapshot drives them: blocks
// with any BID, offset and size appended to the sorted copy on disk (a small
// buffer and a narrow merge, so that a few hundred blocks make many runs and
// passes) and to the set of BIDs, merged at any point and looked up between.
// Every answer must be that of a plain model of the blocks in recording
// order, and the set must tell a BID's first block exactly.
//
// Input: a byte for the buffer's size (1 to 256 blocks) and one for the
// merge's width (2 to 17), then operations: a byte whose low 2 bits choose
// append (0, 1), merge (2) or lookup (3). An append takes a byte choosing
// the BID among the last 16 used (below 64: a new one follows as 8 bytes),
// 8 bytes of offset, 2 of size and a repeat flag byte; a lookup takes a
// byte choosing a BID used (or a new one as 8 bytes).
#include <cstdint>
#include <map>
#include <vector>

#include "engine/recovery/block_id_set.h"
#include "engine/recovery/sorted_block_runs.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

namespace {

void CheckLookup(const CSortedBlockRuns& runs, const CBlockIdSet& set,
                 const std::map<std::uint64_t, std::vector<SortedBlock>>& model, std::uint64_t bid) {
    const auto at = model.find(bid);
    FUZZ_CHECK(set.Contains(bid) == (at != model.end()));
    SortedBlock first;
    const bool found = runs.FindFirst(bid, first);
    FUZZ_CHECK(found == (at != model.end()));
    std::vector<SortedBlock> all;
    runs.CollectAll(bid, all);
    if (at == model.end()) {
        FUZZ_CHECK(all.empty());
        return;
    }
    FUZZ_CHECK(first.offset == at->second.front().offset && first.size == at->second.front().size);
    FUZZ_CHECK(all.size() == at->second.size());
    for (std::size_t k = 0; k < all.size(); ++k) {
        FUZZ_CHECK(all[k].bid == bid && all[k].offset == at->second[k].offset && all[k].size == at->second[k].size &&
                   all[k].repeats_previous == at->second[k].repeats_previous);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::size_t buffer_blocks = 1 + input.Byte();
    const std::size_t merge_width = 2 + input.Byte() % 16;
    CSortedBlockRuns runs(buffer_blocks, merge_width);
    CBlockIdSet set;
    std::map<std::uint64_t, std::vector<SortedBlock>> model;
    std::vector<std::uint64_t> used;
    const auto choose_bid = [&]() {
        const std::uint8_t pick = input.Byte();
        if (pick < 64 || used.empty()) {
            used.push_back(input.U64());
            return used.back();
        }
        return used[used.size() - 1 - pick % std::min<std::size_t>(used.size(), 16)];
    };
    for (int operations = 0; !input.Empty() && operations < 4000; ++operations) {
        switch (input.Byte() & 3) {
            case 0:
            case 1: {
                SortedBlock block;
                block.bid = choose_bid();
                block.offset = input.U64();
                block.size = input.U16();
                const bool first = set.Insert(block.bid);
                FUZZ_CHECK(first == (model.count(block.bid) == 0));
                block.repeats_previous = !first && (input.Byte() & 1) != 0;
                runs.MakeRoom();
                runs.Append(block);
                model[block.bid].push_back(block);
                break;
            }
            case 2:
                FUZZ_CHECK(runs.Merge());
                FUZZ_CHECK(runs.RunCount() <= 1 && runs.BufferedBlocks() == 0);
                break;
            default:
                CheckLookup(runs, set, model, choose_bid());
                break;
        }
    }
    for (const auto& [bid, blocks] : model) CheckLookup(runs, set, model, bid);
    return 0;
}
