// The rows of folders' hierarchy tables read from table contexts found by
// their blocks, over an image.
//
// Input: an image (see fuzz::ImageFromInput). Every data block is read as a
// found table-context block, and offered as a copy of a row matrix whose
// subnode cannot be read.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/ltp/property_context.h"
#include "engine/ndb/block_reader.h"
#include "engine/ndb/nbt_entry.h"
#include "engine/ndb/node_ids.h"
#include "engine/recovery/found_hierarchy_rows.h"
#include "engine/recovery/spill_list.h"
#include "fuzz/harness/fuzz_support.h"
#include "platform/byte_sink.h"

using namespace pst;

namespace {

// The blocks one iteration reads at most.
constexpr std::size_t kMaxBlocks = 64;

// The image's data blocks as the copies of a cut row matrix; each one a
// table takes must be of the size asked for.
class ImageBlocksAsMatrices final : public RowMatrixCandidates {
public:
    ImageBlocksAsMatrices(ReadingContext& context, const std::vector<std::uint64_t>& bids)
        : context_(context), bids_(bids) {}
    void Visit(std::size_t size,
               const std::function<bool(std::uint64_t, std::span<const std::uint8_t>)>& visit) override {
        for (const std::uint64_t bid : bids_) {
            MemorySink bytes;
            if (!ReadDataBlock(context_, bid, bytes).IsFound() || bytes.Bytes().size() != size) continue;
            if (visit(bid, bytes.Bytes())) return;
        }
    }

private:
    ReadingContext& context_;
    const std::vector<std::uint64_t>& bids_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    {
        fuzz::FuzzImage image = fuzz::ImageFromInput(input);
        std::vector<std::uint64_t> bids = image.bids;
        std::vector<NbtEntry> nodes = image.nodes;
        auto session = fuzz::OpenImage(std::move(image.bytes));
        if (image.raw) {
            bids = fuzz::SomeBlockIds(*session, kMaxBlocks);
            nodes = fuzz::SomeNodes(*session, kMaxBlocks);
        }
        if (bids.size() > kMaxBlocks) bids.resize(kMaxBlocks);
        // The folders asked for: the nodes' NIDs and parents.
        std::vector<std::uint64_t> asked;
        for (const NbtEntry& node : nodes) asked.insert(asked.end(), {node.nid, node.parent_nid});

        CSpillList table_blocks(8, "SONListTC");
        for (std::uint64_t bid : bids) table_blocks.AppendU64(bid);
        ImageBlocksAsMatrices matrices(session->reader, bids);
        const FoundHierarchyRows rows = FoundHierarchyRows::Read(session->reader, table_blocks, &matrices);
        // Whatever the blocks hold, a row found names a folder by a name, and
        // its table lists it.
        for (const std::uint64_t nid : asked) {
            const FoundHierarchyRows::Row* row = rows.Find(nid);
            if (row == nullptr) continue;
            FUZZ_CHECK(NidType(static_cast<std::uint32_t>(nid)) == kNidTypeNormalFolder);
            FUZZ_CHECK(!row->display_name.empty());
            const std::vector<std::uint64_t>& siblings = rows.Siblings(*row);
            FUZZ_CHECK(std::find(siblings.begin(), siblings.end(), nid) != siblings.end());
        }
    }
    fuzz::ExpectScratchEmpty();
    return 0;
}
