#include "engine/ndb/btree_page.h"

#include "platform/little_endian.h"
#include "engine/ndb/pst_crc.h"

namespace pst {
namespace {

// The bytes of the page the layout addresses: the first 512 for the ANSI and
// Unicode rules (even when 4096 bytes were read), the whole page for 4K.
std::size_t LayoutPageSize(PageRules rules) { return rules == PageRules::FourK ? 4096 : 512; }

bool Holds(std::span<const std::uint8_t> page, PageRules rules) {
    return page.size() >= LayoutPageSize(rules);
}

std::uint64_t ReadId(const std::uint8_t* p, std::size_t id_size) {
    return id_size == 4 ? ReadLe32(p) : ReadLe64(p);
}

// Entry i lies within the accepted entry area (callers pass accepted pages,
// whose cEnt x cbEnt always ends before the trailer); this guards the rest.
const std::uint8_t* EntryAt(std::span<const std::uint8_t> page, const BTreePageInfo& info, std::size_t i,
                            std::size_t needed) {
    const std::size_t start = i * info.entry_size;
    if (start > page.size() || needed > page.size() - start) return nullptr;
    return page.data() + start;
}

// The page's type byte, when the page is long enough to hold it and (in the
// 512-byte layouts) its repeat byte agrees; false otherwise.
bool ReadConfirmedPageType(std::span<const std::uint8_t> page, PageRules rules, std::uint8_t& type) {
    const BTreePageLayout& layout = BTreePageLayoutFor(rules);
    if (page.size() <= layout.type_offset + 1) return false;
    type = page[layout.type_offset];
    return rules == PageRules::FourK || page[layout.type_offset + 1] == type;
}

// True when the page trailer's CRC matches the bytes before the trailer.
bool PageCrcMatches(std::span<const std::uint8_t> page, PageRules rules) {
    const std::size_t covered = BTreePageLayoutFor(rules).type_offset;
    const std::size_t crc_offset = PageCrcOffset(rules);
    if (page.size() < crc_offset + 4) return false;
    return PstCrc32(0, page.data(), static_cast<std::uint32_t>(covered)) == ReadLe32(&page[crc_offset]);
}

// The allocation map pages (AMap, PMap, FMap, FPMap) and the density list.
bool IsAllocationMapPageType(std::uint8_t type) { return type >= kPageTypeFreeMap && type <= kPageTypeDensityList; }

}  // namespace

std::uint8_t PageType(std::span<const std::uint8_t> page, PageRules rules) {
    if (!Holds(page, rules)) return 0;
    return page[BTreePageLayoutFor(rules).type_offset];
}

bool IsPageAligned(std::uint64_t offset, PageRules rules) { return offset % LayoutPageSize(rules) == 0; }

bool AcceptBTreePage(std::span<const std::uint8_t> page, PageRules rules, std::uint8_t expected_type,
                     PageCheck check, BTreePageInfo& info) {
    if (PageType(page, rules) != expected_type) return false;
    if (check == PageCheck::Found) {
        std::uint8_t type = 0;
        if (!ReadConfirmedPageType(page, rules, type)) return false;
    }
    return CheckBTreePage(page, rules, expected_type == kPageTypeBbt, info);
}

bool IsWholeIndexPage(std::span<const std::uint8_t> page, PageRules rules) {
    std::uint8_t type = 0;
    if (!ReadConfirmedPageType(page, rules, type)) return false;
    const bool index_page = type == kPageTypeNbt || type == kPageTypeBbt || IsAllocationMapPageType(type);
    return index_page && PageCrcMatches(page, rules);
}

bool CheckBTreePage(std::span<const std::uint8_t> page, PageRules rules, bool bbt, BTreePageInfo& info) {
    if (!Holds(page, rules)) return false;
    const BTreePageLayout& layout = BTreePageLayoutFor(rules);
    if (layout.wide_counts) {
        info.count = ReadLe16(&page[layout.count_offset]);
        info.max_count = ReadLe16(&page[layout.max_offset]);
    } else {
        info.count = page[layout.count_offset];
        info.max_count = page[layout.max_offset];
    }
    info.entry_size = page[layout.entry_size_offset];
    info.level = page[layout.level_offset];

    const bool nbt_leaf = info.level == 0 && !bbt;
    const std::uint16_t max = nbt_leaf ? layout.nbt_leaf_max : layout.other_max;
    const std::uint8_t entry_size = nbt_leaf ? layout.nbt_leaf_entry_size : layout.other_entry_size;
    if (info.max_count != max || info.entry_size != entry_size) return false;
    return info.count <= info.max_count;
}

std::vector<BTreeChild> ReadIntermediatePage(std::span<const std::uint8_t> page, PageRules rules,
                                             const BTreePageInfo& info) {
    const std::size_t id = BTreePageLayoutFor(rules).id_size;
    std::vector<BTreeChild> children;
    children.reserve(info.count);
    for (std::size_t i = 0; i < info.count; ++i) {
        const std::uint8_t* entry = EntryAt(page, info, i, 3 * id);
        if (entry == nullptr) break;
        children.push_back({ReadId(entry, id), ReadId(entry + 2 * id, id)});
    }
    return children;
}

NbtEntry ReadNbtLeafEntry(std::span<const std::uint8_t> page, PageRules rules, const BTreePageInfo& info,
                          std::size_t i) {
    NbtEntry node;
    if (rules == PageRules::Ansi) {
        const std::uint8_t* entry = EntryAt(page, info, i, 16);
        if (entry == nullptr) return node;
        node.nid = ReadLe32(entry);
        node.bid_data = ReadLe32(entry + 4);
        node.bid_sub = ReadLe32(entry + 8);
        node.parent_nid = ReadLe32(entry + 12);
    } else {
        const std::uint8_t* entry = EntryAt(page, info, i, 28);
        if (entry == nullptr) return node;
        node.nid = ReadLe32(entry);  // the NID is 32-bit; bytes 4 to 7 are padding
        node.bid_data = ReadLe64(entry + 8);
        node.bid_sub = ReadLe64(entry + 16);
        node.parent_nid = ReadLe32(entry + 24);
    }
    return node;
}

BbtEntry ReadBbtLeafEntry(std::span<const std::uint8_t> page, PageRules rules, const BTreePageInfo& info,
                          std::size_t i) {
    BbtEntry block;
    const std::size_t id = BTreePageLayoutFor(rules).id_size;
    const std::uint8_t* entry = EntryAt(page, info, i, 2 * id + 2);
    if (entry == nullptr) return block;
    block.bid = ReadId(entry, id);
    block.offset = ReadId(entry + id, id);
    block.size = ReadLe16(entry + 2 * id);
    return block;
}

}  // namespace pst
