// Data trees and subnode trees: the data of XBLOCK/XXBLOCK trees, the
// subnodes of SLBLOCK/SIBLOCK trees and the data of each subnode, over an
// image, and one subnode block parsed from bytes.
//
// Input: a flag byte, then
//   bits 0-1 = 0: an image (see fuzz::ImageFromInput); every block is read
//     as the root of a data tree;
//   bits 0-1 = 1: an image; every block is read as the root of a subnode
//     tree, and the data of its first subnodes is read;
//   bits 0-1 = 2: a subnode block (16-bit length, bytes), then an image that
//     gives the blocks its index entries name;
//   bits 0-1 = 3: as 0 and 1 together.
#include <cstdint>
#include <vector>

#include "engine/ndb/block_reader.h"
#include "engine/ndb/subnode_reader.h"
#include "fuzz/harness/fuzz_support.h"
#include "platform/byte_sink.h"

using namespace pst;

namespace {

// The subnodes whose data one iteration reads at most.
constexpr std::size_t kMaxSubnodesRead = 64;

void ReadSubnodes(CPstRecovery& session, const CSubnodeMap& map) {
    FUZZ_CHECK(map.nid.size() == map.data_bid.size() && map.nid.size() == map.sub_bid.size());
    for (std::size_t i = 0; i < map.Size() && i < kMaxSubnodesRead; ++i) {
        MemorySink sink;
        std::uint64_t bid_sub = 0;
        FUZZ_CHECK(!ReadSubnodeData(session.reader, map.nid[i], map, sink, bid_sub).IsAbsent());
    }
    MemorySink sink;
    std::uint64_t bid_sub = 7;
    if (!map.Find(0xFFFFFFFFu)) {
        FUZZ_CHECK(ReadSubnodeData(session.reader, 0xFFFFFFFFu, map, sink, bid_sub).IsAbsent());
        FUZZ_CHECK(bid_sub == 7 && sink.Size() == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t mode = input.Byte() & 3;
    std::vector<std::uint8_t> block;
    if (mode == 2) {
        const auto bytes = input.SizedBytes(0xFFFF);
        block.assign(bytes.begin(), bytes.end());
    }
    {
        fuzz::FuzzImage image = fuzz::ImageFromInput(input);
        std::vector<std::uint64_t> bids = image.bids;
        auto session = fuzz::OpenImage(std::move(image.bytes));
        if (image.raw) bids = fuzz::SomeBlockIds(*session, 16);

        if (mode == 2) {
            CSubnodeMap map;
            (void)ParseSubnodeBlock(session->reader, block, map);
            ReadSubnodes(*session, map);
        }
        for (std::uint64_t bid : bids) {
            if (mode == 0 || mode == 3) {
                MemorySink sink;
                (void)ReadXBlockTree(session->reader, bid, sink);
            }
            if (mode == 1 || mode == 3) {
                CSubnodeMap map;
                (void)ReadSubnodeTree(session->reader, bid, map);
                ReadSubnodes(*session, map);
            }
        }
    }
    fuzz::ExpectScratchEmpty();
    return 0;
}
