// The subnode trees of messages found by their own block: what a message's
// property context says of its tree, the key of each candidate tree, and the
// pairing of the two, over an image.
//
// Input: an image (see fuzz::ImageFromInput). Its blocks are read as
// messages' property contexts (a data tree's blocks joined, as a context too
// large for one block is), its internal blocks are also the candidate
// subnode trees; the first candidates are owned.
#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "engine/recovery/found_message_subnodes.h"
#include "engine/ltp/property_context.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

namespace {

// The blocks of each kind one iteration takes at most.
constexpr std::size_t kMaxBlocks = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    {
        fuzz::FuzzImage image = fuzz::ImageFromInput(input);
        std::vector<std::uint64_t> bids = image.bids;
        auto session = fuzz::OpenImage(std::move(image.bytes));
        if (image.raw) bids = fuzz::SomeBlockIds(*session, 2 * kMaxBlocks);

        std::vector<TreeSeeker> seekers;
        std::vector<std::uint64_t> candidates;
        for (std::uint64_t bid : bids) {
            // An internal block is a candidate tree, and may be the data
            // tree of a context too large for one block.
            if ((bid & 2) != 0 && candidates.size() < kMaxBlocks) candidates.push_back(bid);
            if (seekers.size() >= kMaxBlocks) continue;
            std::vector<std::uint8_t> context;
            CDataBlockMap blocks;
            (void)ReadNode(session->reader, bid, context, &blocks);
            const CDataBlockMap* joined = blocks.starts.size() > 1 ? &blocks : nullptr;
            CPropertyBag bag;
            (void)ParsePropertyContextData(session->reader, context, bag, CSubnodeMap{}, joined, kHeadersOnlyParse);
            const MessageSubnodeNeeds needs = DescribeSubnodeNeeds(context, bag, joined);
            FUZZ_CHECK(std::is_sorted(needs.value_nids.begin(), needs.value_nids.end()));
            if (needs.NeedsTree()) seekers.push_back({needs.Key(), 0});
        }
        for (std::uint64_t bid : candidates) {
            try {
                SubnodeTreeKey(session->reader, bid);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception&) {
                // a value file that cannot be written: not the reader's fault
            }
        }
        std::vector<std::uint64_t> owned(candidates.begin(), candidates.begin() + std::min<std::size_t>(2, candidates.size()));
        for (std::uint64_t& bid : owned) bid &= ~std::uint64_t{1};
        std::sort(owned.begin(), owned.end());

        const SubnodePairingCounts counts = PairSubnodeTrees(session->reader, candidates, owned, seekers);
        FUZZ_CHECK(counts.blocks_read <= candidates.size());
        FUZZ_CHECK(counts.trees_summarised <= candidates.size());
        FUZZ_CHECK(counts.pairs <= seekers.size());
        std::vector<std::uint64_t> given;
        for (const TreeSeeker& seeker : seekers) {
            if (seeker.tree == 0) continue;
            given.push_back(seeker.tree);
            FUZZ_CHECK(!std::binary_search(owned.begin(), owned.end(), seeker.tree));
            FUZZ_CHECK(std::any_of(candidates.begin(), candidates.end(),
                                   [&](std::uint64_t bid) { return (bid & ~std::uint64_t{1}) == seeker.tree; }));
        }
        // A tree goes to one message at most.
        std::sort(given.begin(), given.end());
        FUZZ_CHECK(std::adjacent_find(given.begin(), given.end()) == given.end());
        FUZZ_CHECK(given.size() == counts.pairs);
    }
    fuzz::ExpectScratchEmpty();
    return 0;
}
