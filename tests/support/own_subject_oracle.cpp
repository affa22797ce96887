// Where a message's subject lies in its own block, and whether a copy keeps
// it (own_subject_oracle.h). The heap is read here as the published format
// lays it out, apart from the program's own heap reader.
#include "support/own_subject_oracle.h"

#include <algorithm>

#include "engine/ndb/block_codec.h"
#include "engine/ndb/block_reader.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/session/pst_recovery.h"
#include "platform/little_endian.h"

namespace pst::testing {
namespace {

// A block's data as the heap lies in it: inflated when stored compressed,
// else decoded by the file's encoding (the cyclic one keyed by the BID's low
// half).
std::vector<std::uint8_t> OracleBlockData(const std::uint8_t* raw, std::size_t size, std::uint64_t bid,
                                          std::uint32_t crypt_method, bool compressed) {
    if (compressed) return InflateBlock({raw, size}, 1u << 20);
    std::vector<std::uint8_t> data(raw, raw + size);
    if (crypt_method != kCryptNone) DecodeBlock(data.data(), data.size(), static_cast<std::uint32_t>(bid), crypt_method);
    return data;
}

struct OracleHeapItem {
    std::size_t start = 0, end = 0;
};

// The bounds of heap item index (1-based) in a block's data by its page map,
// and the page map's extent; false when the page map does not hold it.
bool OracleItemBounds(const std::vector<std::uint8_t>& data, std::size_t index, OracleHeapItem& item,
                      std::size_t& map_start, std::size_t& map_end) {
    if (data.size() < 2) return false;
    map_start = ReadLe16(&data[0]);
    if (map_start + 4 > data.size()) return false;
    const std::size_t count = ReadLe16(&data[map_start]);
    map_end = map_start + 4 + 2 * (count + 1);
    if (index == 0 || index > count || map_end > data.size()) return false;
    item.start = ReadLe16(&data[map_start + 4 + 2 * (index - 1)]);
    item.end = ReadLe16(&data[map_start + 4 + 2 * index]);
    return item.start <= item.end && item.end <= map_start;
}

struct OracleBlock {
    std::uint64_t bid = 0, offset = 0, size = 0;
    std::vector<std::uint8_t> data;
    bool compressed = false;
};

std::optional<OracleBlock> ReadOracleBlock(CPstRecovery& intact, std::uint64_t bid) {
    OracleBlock block;
    block.bid = bid;
    if (!FindBlock(intact.reader, bid, block.offset, block.size).IsFound()) return std::nullopt;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(block.size));
    if (intact.reader.source_file.ReadZeroFilled(block.offset, raw) != raw.size()) return std::nullopt;
    block.compressed = intact.reader.is_4k && LooksZlibCompressed(raw);
    block.data = OracleBlockData(raw.data(), raw.size(), bid, intact.GetCryptMethod(), block.compressed);
    return block;
}

}  // namespace

std::optional<OwnSubjectPlace> FindOwnSubject(CPstRecovery& intact, std::uint64_t bid_data) {
    // The blocks of the node's data: its block, or the data blocks its data
    // tree names.
    std::vector<std::uint64_t> blocks{bid_data};
    if ((bid_data & 2) != 0) {
        std::vector<std::uint8_t> tree;
        if (!ReadBlock(intact.reader, bid_data, tree).IsFound() || tree.size() < 8 || tree[0] != 1) return std::nullopt;
        const std::size_t width = intact.reader.IsAnsi() ? 4 : 8;
        blocks.clear();
        for (std::size_t i = 0; i < ReadLe16(&tree[2]) && 8 + (i + 1) * width <= tree.size(); ++i) {
            blocks.push_back(width == 4 ? ReadLe32(&tree[8 + i * width]) : ReadLe64(&tree[8 + i * width]));
        }
        if (blocks.empty()) return std::nullopt;
    }
    const std::optional<OracleBlock> first = ReadOracleBlock(intact, blocks[0]);
    if (!first) return std::nullopt;
    const std::vector<std::uint8_t>& data = first->data;
    // The heap header: a property context's signature and client, the
    // B-tree header's HID.
    if (data.size() < 12 || data[2] != 0xEC || data[3] != 0xBC) return std::nullopt;
    OracleHeapItem item;
    std::size_t map_start = 0, map_end = 0;
    const std::uint32_t bth_hid = ReadLe32(&data[4]);
    if ((bth_hid >> 16) != 0 || !OracleItemBounds(data, (bth_hid >> 5) & 0x7FF, item, map_start, map_end) ||
        item.end - item.start < 8) {
        return std::nullopt;
    }
    const std::uint32_t records_hid = ReadLe32(&data[item.start + 4]);
    if ((records_hid >> 16) != 0 || !OracleItemBounds(data, (records_hid >> 5) & 0x7FF, item, map_start, map_end)) {
        return std::nullopt;
    }
    for (std::size_t at = item.start; at + 8 <= item.end; at += 8) {
        const std::uint16_t type = ReadLe16(&data[at + 2]);
        if (ReadLe16(&data[at]) != 0x0037 || (type != 0x001F && type != 0x001E)) continue;
        const std::uint32_t hid = ReadLe32(&data[at + 4]);
        if ((hid & 0x1F) != 0 || (hid >> 16) >= blocks.size()) return std::nullopt;
        std::optional<OracleBlock> holder = (hid >> 16) == 0 ? first : ReadOracleBlock(intact, blocks[hid >> 16]);
        if (!holder) return std::nullopt;
        OwnSubjectPlace place;
        if (!OracleItemBounds(holder->data, (hid >> 5) & 0x7FF, item, place.page_map_start, place.page_map_end)) {
            return std::nullopt;
        }
        place.bid = holder->bid;
        place.offset = holder->offset;
        place.size = holder->size;
        place.data = std::move(holder->data);
        place.compressed = holder->compressed;
        place.subject_start = item.start;
        place.subject_end = item.end;
        return place;
    }
    return std::nullopt;
}

namespace {

// The block's data as the copy holds it.
std::vector<std::uint8_t> OwnSubjectCopyData(const OwnSubjectPlace& place, const std::vector<std::uint8_t>& copy,
                                        std::uint32_t crypt_method) {
    if (place.offset + place.size > copy.size()) return {};
    return OracleBlockData(copy.data() + place.offset, static_cast<std::size_t>(place.size), place.bid, crypt_method,
                           place.compressed);
}

bool OwnSubjectSameRange(const std::vector<std::uint8_t>& data, const OwnSubjectPlace& place, std::size_t start, std::size_t end) {
    return end <= data.size() && end <= place.data.size() &&
           std::equal(data.begin() + static_cast<std::ptrdiff_t>(start), data.begin() + static_cast<std::ptrdiff_t>(end),
                      place.data.begin() + static_cast<std::ptrdiff_t>(start));
}

}  // namespace

bool OwnSubjectSurvives(const OwnSubjectPlace& place, const std::vector<std::uint8_t>& copy, std::uint32_t crypt_method) {
    const std::vector<std::uint8_t> data = OwnSubjectCopyData(place, copy, crypt_method);
    return OwnSubjectSameRange(data, place, place.subject_start, place.subject_end);
}

bool OwnSubjectBounded(const OwnSubjectPlace& place, const std::vector<std::uint8_t>& copy, std::uint32_t crypt_method) {
    const std::vector<std::uint8_t> data = OwnSubjectCopyData(place, copy, crypt_method);
    return OwnSubjectSameRange(data, place, 0, 2) && OwnSubjectSameRange(data, place, place.page_map_start, place.page_map_end) &&
           OwnSubjectSameRange(data, place, place.subject_start, place.subject_end);
}

}  // namespace pst::testing
