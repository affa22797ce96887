// Block decoding and inflation: the permute and cyclic encodings, zlib
// inflation, and the session's reading of blocks and node data (detecting the
// encoding, inflating, joining the blocks of a data tree) over an image.
//
// Input: a flag byte, then
//   bits 0-1 = 0: a 32-bit key and the bytes to decode with both methods;
//   bits 0-1 = 1: the bytes to inflate, also taken as a found copy of a
//     block (does it fill its block?);
//   bits 0-1 = 2 or 3: an image (see fuzz::ImageFromInput) whose blocks are
//     read as node data; bit 2 gives ReadNodeData a block map.
#include <cstdint>
#include <vector>

#include "engine/ndb/block_reader.h"
#include "engine/ndb/block_codec.h"
#include "engine/recovery/found_copy_check.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

namespace {

void FuzzCodec(fuzz::FuzzInput& input) {
    const std::uint32_t key = input.U32();
    const auto original = input.Rest();
    for (std::uint32_t method : {0u, 1u, 2u, 3u}) {
        std::vector<std::uint8_t> bytes(original.begin(), original.end());
        DecodeBlock(bytes.data(), bytes.size(), key, method);
        if (method != kCryptPermute && method != kCryptCyclic) {
            FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), original.begin()));
        }
        EncodeBlock(bytes.data(), bytes.size(), key, method);
        FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), original.begin()));
    }
}

void FuzzInflate(fuzz::FuzzInput& input) {
    const auto compressed = input.Rest();
    LooksZlibCompressed(compressed);
    const std::vector<std::uint8_t> inflated = InflateBlock(compressed);
    FUZZ_CHECK(inflated.size() <= kMaxInflatedSize);
    ZlibStreamFillsInput(compressed);
    for (PageRules rules : {PageRules::Ansi, PageRules::Unicode, PageRules::FourK}) {
        FoundCopyFillsBlock(compressed, inflated, false, rules);
        FoundCopyFillsBlock(compressed, compressed, false, rules);
        FoundCopyFillsBlock(compressed, compressed, true, rules);
    }
}

void FuzzNodeData(std::uint8_t flags, fuzz::FuzzInput& input) {
    fuzz::FuzzImage image = fuzz::ImageFromInput(input);
    std::vector<std::uint64_t> bids = image.bids;
    auto session = fuzz::OpenImage(std::move(image.bytes));
    if (image.raw) bids = fuzz::SomeBlockIds(*session, 16);
    for (std::uint64_t bid : bids) {
        std::vector<std::uint8_t> data;
        if (!ReadBlock(session->reader, bid, data).IsFound()) continue;
        FUZZ_CHECK(data.size() <= kMaxBlockSize);
        CDataBlockMap map;
        (void)ReadNodeData(session->reader, data, bid, (flags & 4) ? &map : nullptr);
        FUZZ_CHECK(map.starts.size() == map.sizes.size());
        std::uint64_t next = 0;
        for (std::size_t i = 0; i < map.starts.size(); ++i) {
            FUZZ_CHECK(map.starts[i] == next);
            next += map.sizes[i];
        }
        FUZZ_CHECK(map.starts.empty() || next <= data.size());
        MemorySink sink;
        (void)ReadDataBlock(session->reader, bid, sink);
        FUZZ_CHECK(sink.Size() <= kMaxInflatedSize);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
    switch (flags & 3) {
        case 0: FuzzCodec(input); break;
        case 1: FuzzInflate(input); break;
        default:
            FuzzNodeData(flags, input);
            fuzz::ExpectScratchEmpty();
            break;
    }
    return 0;
}
