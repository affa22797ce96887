// Heap-on-node data and both contexts: a property context into one bag (the
// tolerant reading of a damaged one: only properties that validate are
// kept) and a table context into one bag per row, with and without the block map of
// joined node data, and the property value readers on every bag made.
//
// Input:
//   flag byte: bit 0 table mode, bit 1 with a block map, bit 2 headers only,
//     bit 7 read as a block whose checksum failed (text that shows noise left out),
//     bit 3 read as ANSI (6-byte row ids); bit 4 set: no node data, but
//     values for the value readers up to the end of the input (property type,
//     16-bit length and bytes each), in one bag; with bit 5 also set, a
//     32-bit code page comes first, which the bag inherits for its 8-bit
//     strings, and with bit 6 the bag holds it as its own (0x3FFD) too;
//   with a block map: a count byte (at most 8) and that many 16-bit block
//     sizes; the blocks follow each other from the start of the node data;
//   a count byte (at most 16) and that many subnodes: NID, data BID and
//     subnode BID (32-bit each);
//   the node data (16-bit length, bytes);
//   an image (see fuzz::ImageFromInput) holding the subnodes' blocks.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ltp/property_context.h"
#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/property_record_check.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

namespace {

// The bags and nodes whose values are read back at most, per iteration.
constexpr std::size_t kMaxBagsRead = 16;
constexpr std::size_t kMaxNodesRead = 32;

void ReadValues(const CPropertyBag& bag) {
    std::size_t read = 0;
    for (const CPropertyNode& node : bag.Nodes()) {
        if (read++ == kMaxNodesRead) break;
        FUZZ_CHECK(!node.temp_path.empty() || node.data.size() == std::size_t{node.size} + 2);
        bag.GetString(node.id);
        bag.GetString(node.id, true);
        bag.GetLong(node.id);
        bag.GetBytes(node.id);
        bag.GetInt64(node.id);
        bag.GetDateText(node.id, false);
        bag.GetDateText(node.id, true);
        std::vector<std::string> values, names, types, addresses;
        bag.GetMultiStrings(node.id, values, false);
        bag.GetMemberList(node.id, names, types, addresses);
        CPropertyBag::ReadMemberStream(node, names, types, addresses);
    }
    std::vector<std::string> categories;
    bag.GetMultiStrings(0x8000, categories, true);
}

// The value readers on values taken straight from the input, identifiers
// counting up from 0x8000 (with the first repeated, as a bag may hold it).
void FuzzValues(fuzz::FuzzInput& input, std::uint8_t flags) {
    CPropertyBag bag;
    if (flags & 0x20) {
        const std::uint32_t code_page = input.U32();
        bag.InheritCodePage(code_page);
        if (flags & 0x40) {
            const std::uint8_t own[4] = {static_cast<std::uint8_t>(code_page), static_cast<std::uint8_t>(code_page >> 8),
                                         static_cast<std::uint8_t>(code_page >> 16),
                                         static_cast<std::uint8_t>(code_page >> 24)};
            bag.AddValue(kPropMessageCodePage, prop_type::kInt32, own);
        }
        FUZZ_CHECK(bag.EightBitCodePage() == code_page);
        FUZZ_CHECK(!bag.EightBitCharset().empty());
    }
    std::uint16_t id = 0x8000;
    while (!input.Empty()) {
        const std::uint16_t type = input.U16();
        bag.AddValue(id, type, input.SizedBytes(0xFFFF));
        if (bag.Size() > 1) ++id;
    }
    ReadValues(bag);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
    if (flags & 0x10) {
        FuzzValues(input, flags);
        return 0;
    }
    const bool table = flags & 1;
    const bool with_map = flags & 2;
    const bool headers_only = flags & 4;
    const bool noise_hit = flags & 0x80;

    std::vector<std::uint16_t> block_sizes;
    if (with_map) {
        const std::size_t count = std::min<std::size_t>(input.Byte(), 8);
        for (std::size_t i = 0; i < count; ++i) block_sizes.push_back(input.U16());
    }
    CSubnodeMap subnodes;
    const std::size_t subnode_count = std::min<std::size_t>(input.Byte(), 16);
    for (std::size_t i = 0; i < subnode_count; ++i) {
        const std::uint32_t nid = input.U32();
        const std::uint32_t bid_data = input.U32();
        const std::uint32_t bid_sub = input.U32();
        subnodes.Append(nid, bid_data, bid_sub);
    }
    const auto node_data = input.SizedBytes(0xFFFF);

    CDataBlockMap map;
    std::size_t joined = 0;
    for (std::uint16_t block_size : block_sizes) {
        const std::size_t length = std::min<std::size_t>(block_size, node_data.size() - joined);
        map.starts.push_back(static_cast<std::uint32_t>(joined));
        map.sizes.push_back(static_cast<std::uint32_t>(length));
        joined += length;
    }

    // The heap readers on their own.
    HeapHeader header;
    bool user_root_fetched = false;
    if (ReadHeapHeader(node_data, header)) {
        HeapPageMap page_map;
        if (ReadHeapPageMap(node_data, header.page_map, page_map)) {
            FUZZ_CHECK(page_map.offsets.size() == page_map.sizes.size());
            for (std::uint32_t offset : page_map.offsets) FUZZ_CHECK(offset <= header.page_map);
        }
        std::uint32_t start = 0, end = 0;
        user_root_fetched =
            FetchHeapValue(node_data, header.page_map, header.user_root, with_map ? &map : nullptr, start, end);
        if (user_root_fetched) FUZZ_CHECK(start <= end && end <= node_data.size());
    }

    {
        fuzz::FuzzImage image = fuzz::ImageFromInput(input);
        auto session = fuzz::OpenImage(std::move(image.bytes));
        if (flags & 8) session->SetAnsi(1);
        CPropertyBag bag;
        std::vector<CPropertyBag> rows;
        const PropertyContextOptions options{.headers_only = headers_only, .noise_hit = noise_hit};
        const CDataBlockMap* blocks = with_map ? &map : nullptr;
        const ReadStatus status =
            table ? ParseTableContextData(session->reader, node_data, subnodes, blocks, rows,
                                          {.only_columns = {}, .as_property_context = options})
                  : ParsePropertyContextData(session->reader, node_data, bag, subnodes, blocks, options);
        // A property context keeps only properties that validate: of a type
        // the format has, a heap value of the size its type gives; read as a
        // block noise hit, no heap text that shows noise.
        for (const CPropertyNode& node : bag.Nodes()) {
            FUZZ_CHECK(IsKnownPropertyType(node.type));
            if (node.temp_path.empty() && !IsInlineType(node.type)) FUZZ_CHECK(ValueSizeFitsType(node.type, node.size));
            if (noise_hit && !table && node.temp_path.empty()) FUZZ_CHECK(!TextShowsNoise(node.type, node.Value()));
        }
        FUZZ_CHECK(!status.IsAbsent());
        // A table read is whole, no heap, or read in part with rows lost.
        if (table && ReadHeapHeader(node_data, header) && header.client == kClientTableContext) {
            FUZZ_CHECK(status.IsFound() || status.Damage() == ReadDamage::kNotHeap ||
                       status.Damage() == ReadDamage::kMissingRows);
            // A table whose table info the heap does not hold lost its
            // header: it is never read as a whole table of no rows.
            if (!user_root_fetched) FUZZ_CHECK(status.IsDamaged() && rows.empty());
        }
        ReadValues(bag);
        for (std::size_t i = 0; i < rows.size() && i < kMaxBagsRead; ++i) ReadValues(rows[i]);
    }
    fuzz::ExpectScratchEmpty();
    return 0;
}
