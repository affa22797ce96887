/*
 * Builds small PST images in memory for tests. Helpers lay out B-tree pages and their entries,
 * heaps with page maps, and property and table contexts. SyntheticPst gathers blocks by BID, then
 * Build writes the BBT pages and the root offsets in the header. TrailerImage appends blocks with
 * trailers behind an image that is already built.
 */
#include "support/pst_builder.h"

#include <algorithm>

#include "engine/ndb/block_codec.h"
#include "platform/little_endian.h"
#include "engine/ndb/pst_crc.h"
#include "engine/ndb/source_header.h"
#include "platform/byte_source.h"
#include "platform/utf16.h"

namespace pst::testing {

// The session has an empty path and reads only the image, which is moved into a memory source.
std::unique_ptr<CPstRecovery> SessionOnImage(std::vector<std::uint8_t> image) {
    auto session = std::make_unique<CPstRecovery>(std::filesystem::path{});
    session->AttachSource(std::make_unique<MemoryByteSource>(std::move(image)));
    return session;
}

std::vector<std::uint8_t> EncodedBlock(std::vector<std::uint8_t> bytes, std::uint32_t key, std::uint32_t method) {
    EncodeBlock(bytes.data(), bytes.size(), key, method);
    return bytes;
}

namespace {

// Pages are 4096 bytes under FourK rules and 512 otherwise; IDs are 4 bytes only under Ansi rules.
std::size_t PageBytes(PageRules rules) { return rules == PageRules::FourK ? 4096 : 512; }
std::size_t IdSize(PageRules rules) { return rules == PageRules::Ansi ? 4 : 8; }

void PutId(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, std::size_t size) {
    if (size == 4) WriteLe32(&out[at], static_cast<std::uint32_t>(value));
    else WriteLe64(&out[at], value);
}

}  // namespace

// Entries are copied only up to the count offset, so an oversized list is cut off there instead of
// overwriting the trailing fields; narrow counts keep one byte each.
std::vector<std::uint8_t> MakeBTreePage(PageRules rules, std::uint8_t type, std::uint8_t level, std::uint16_t count,
                                        std::uint16_t max_count, std::uint8_t entry_size,
                                        const std::vector<std::uint8_t>& entries) {
    const BTreePageLayout& layout = BTreePageLayoutFor(rules);
    std::vector<std::uint8_t> page(PageBytes(rules), 0);
    std::copy_n(entries.begin(), std::min(entries.size(), layout.count_offset), page.begin());
    if (layout.wide_counts) {
        WriteLe16(&page[layout.count_offset], count);
        WriteLe16(&page[layout.max_offset], max_count);
    } else {
        page[layout.count_offset] = static_cast<std::uint8_t>(count);
        page[layout.max_offset] = static_cast<std::uint8_t>(max_count);
    }
    page[layout.entry_size_offset] = entry_size;
    page[layout.level_offset] = level;
    page[layout.type_offset] = type;
    page[layout.type_offset + 1] = type;  // the repeated type byte
    return page;
}

// An entry is three IDs wide: the key first, the middle ID left zero, the child page's offset
// last.
std::vector<std::uint8_t> IntermediateEntry(PageRules rules, std::uint64_t key, std::uint64_t child_offset) {
    const std::size_t id = IdSize(rules);
    std::vector<std::uint8_t> entry(3 * id, 0);
    PutId(entry, 0, key, id);
    PutId(entry, 2 * id, child_offset, id);
    return entry;
}

// Unicode puts the BID at 0, the offset at 8, the size at 16, the value 2 at 18 and four zero
// bytes after; Ansi packs these at 0, 4, 8 and 10.
std::vector<std::uint8_t> BbtLeafEntry(PageRules rules, std::uint64_t bid, std::uint64_t offset, std::uint16_t size) {
    const std::size_t id = IdSize(rules);
    std::vector<std::uint8_t> entry(rules == PageRules::Ansi ? 12 : 24, 0);
    PutId(entry, 0, bid, id);
    PutId(entry, id, offset, id);
    WriteLe16(&entry[2 * id], size);
    WriteLe16(&entry[2 * id + 2], 2);
    return entry;
}

// Ansi entries cut nid and both BIDs to 32 bits; Unicode entries end with a 32-bit parent NID and
// four zero bytes.
std::vector<std::uint8_t> NbtLeafEntry(PageRules rules, const NbtEntry& node) {
    if (rules == PageRules::Ansi) {
        std::vector<std::uint8_t> entry(16, 0);
        WriteLe32(&entry[0], static_cast<std::uint32_t>(node.nid));
        WriteLe32(&entry[4], static_cast<std::uint32_t>(node.bid_data));
        WriteLe32(&entry[8], static_cast<std::uint32_t>(node.bid_sub));
        WriteLe32(&entry[12], static_cast<std::uint32_t>(node.parent_nid));
        return entry;
    }
    std::vector<std::uint8_t> entry(32, 0);
    WriteLe64(&entry[0], node.nid);
    WriteLe64(&entry[8], node.bid_data);
    WriteLe64(&entry[16], node.bid_sub);
    WriteLe32(&entry[24], static_cast<std::uint32_t>(node.parent_nid));
    return entry;
}

// Layout: a 12-byte header (page map offset, 0xEC, client, user root), the items back to back, a
// pad byte when their total is odd, then the page map: item count, two zero bytes and count+1
// start offsets, the last ending the final item. One 3-byte item gives starts 12 and 15, a pad to
// 16 and the map at 16, 24 bytes in all.
std::vector<std::uint8_t> MakeHeap(std::uint8_t client, std::uint32_t user_root,
                                   const std::vector<std::vector<std::uint8_t>>& items) {
    std::vector<std::uint8_t> data(12, 0);
    data[2] = 0xEC;
    data[3] = client;
    WriteLe32(&data[4], user_root);
    std::vector<std::uint16_t> starts;
    for (const auto& item : items) {
        starts.push_back(static_cast<std::uint16_t>(data.size()));
        data.insert(data.end(), item.begin(), item.end());
    }
    starts.push_back(static_cast<std::uint16_t>(data.size()));
    if (data.size() % 2) data.push_back(0);
    WriteLe16(&data[0], static_cast<std::uint16_t>(data.size()));
    // The page map follows the items in the same buffer.
    const std::size_t map_at = data.size();
    data.resize(map_at + 4 + 2 * starts.size(), 0);
    WriteLe16(&data[map_at], static_cast<std::uint16_t>(items.size()));
    for (std::size_t i = 0; i < starts.size(); ++i) WriteLe16(&data[map_at + 4 + 2 * i], starts[i]);
    return data;
}

// A record is 8 bytes: the property ID, the type, and a 32-bit value that the callers here fill
// inline for integers and with a heap ID for strings.
std::vector<std::uint8_t> PcRecord(std::uint16_t id, std::uint16_t type, std::uint32_t value) {
    std::vector<std::uint8_t> r(8);
    WriteLe16(&r[0], id);
    WriteLe16(&r[2], type);
    WriteLe32(&r[4], value);
    return r;
}

std::vector<std::uint8_t> BthHeader(std::uint8_t key_size, std::uint8_t entry_size, std::uint32_t root) {
    std::vector<std::uint8_t> h{0xB5, key_size, entry_size, 0, 0, 0, 0, 0};
    WriteLe32(&h[4], root);
    return h;
}

std::vector<std::uint8_t> FolderPropertyContext(const std::string& name, const std::string& container_class,
                                                int content_count) {
    // Item order fixes the heap IDs: HeapId(1) is the BTH header, HeapId(2) its 8-byte records,
    // HeapId(3) the name and HeapId(4) the container class when one is added.
    std::vector<std::vector<std::uint8_t>> items = {BthHeader(2, 6, HeapId(2)), {}, Utf8ToUtf16Le(name)};
    auto& records = items[1];
    auto add = [&records](const std::vector<std::uint8_t>& r) { records.insert(records.end(), r.begin(), r.end()); };
    add(PcRecord(0x3001, 0x001F, HeapId(3)));
    // A negative count leaves its record out; records go in ascending property ID order.
    if (content_count >= 0) add(PcRecord(0x3602, 0x0003, static_cast<std::uint32_t>(content_count)));
    if (!container_class.empty()) {
        add(PcRecord(0x3613, 0x001F, HeapId(4)));
        items.push_back(Utf8ToUtf16Le(container_class));
    }
    return MakeHeap(0xBC, HeapId(1), items);
}

std::vector<std::uint8_t> HierarchyTableContext(const std::vector<HierarchyRow>& rows,
                                                std::vector<std::uint8_t>* matrix_in_subnode) {
    // TCINFO: three columns of 4 bytes each, rows of 12 bytes and a bitmap
    // byte; the row index (item 3) and the matrix (item 4) in the heap.
    struct Column {
        std::uint16_t id, type, offset;
        std::uint8_t bit;
    };
    // Columns are 4-byte cells at 0, 4 and 8; bitmap bits 0, 1 and 2 show in the row's last byte
    // as 0x80, 0x40 and 0x20.
    static constexpr Column kColumns[] = {{0x67F2, 0x0003, 0, 0}, {0x3001, 0x001F, 4, 1}, {0x3613, 0x001F, 8, 2}};
    constexpr std::uint16_t kWidth = 13;
    std::vector<std::uint8_t> info(22 + 8 * std::size(kColumns), 0);
    info[0] = 0x7C;
    info[1] = static_cast<std::uint8_t>(std::size(kColumns));
    WriteLe16(&info[2], 12);  // end of the 4-byte cells
    WriteLe16(&info[4], 12);
    WriteLe16(&info[6], 12);
    WriteLe16(&info[8], kWidth);  // the bitmap ends the row
    // Byte 10 refers to the BTH header in item 2, whose root HeapId(3) is the row index; byte 14
    // refers to the matrix.
    WriteLe32(&info[10], HeapId(2));
    WriteLe32(&info[14], HeapId(4));
    for (std::size_t i = 0; i < std::size(kColumns); ++i) {
        WriteLe32(&info[22 + 8 * i], (std::uint32_t{kColumns[i].id} << 16) | kColumns[i].type);
        WriteLe16(&info[26 + 8 * i], kColumns[i].offset);
        info[28 + 8 * i] = 4;
        info[29 + 8 * i] = kColumns[i].bit;
    }
    std::vector<std::uint8_t> index(8 * rows.size(), 0);
    std::vector<std::uint8_t> matrix(kWidth * rows.size(), 0);
    // Items 3 and 4 start empty so that the fixed items keep their heap IDs while strings are
    // appended; the index and matrix fill them after the loop.
    std::vector<std::vector<std::uint8_t>> items = {info, BthHeader(4, 4, HeapId(3)), {}, {}};
    for (std::size_t r = 0; r < rows.size(); ++r) {
        WriteLe32(&index[8 * r], rows[r].nid);
        WriteLe32(&index[8 * r + 4], static_cast<std::uint32_t>(r));
        std::uint8_t* row = &matrix[kWidth * r];
        WriteLe32(row, rows[r].nid);
        row[12] = 0x80;
        items.push_back(Utf8ToUtf16Le(rows[r].display_name));
        // The string was just pushed, so items.size() is its position: the first row's display
        // name is item 5, HeapId(5).
        WriteLe32(row + 4, HeapId(static_cast<std::uint32_t>(items.size())));
        row[12] |= 0x40;
        if (!rows[r].container_class.empty()) {
            items.push_back(Utf8ToUtf16Le(rows[r].container_class));
            WriteLe32(row + 8, HeapId(static_cast<std::uint32_t>(items.size())));
            row[12] |= 0x20;
        }
    }
    items[2] = index;
    // When matrix_in_subnode is given, the TCINFO's matrix reference becomes 0x9F and the matrix
    // goes to the caller, leaving item 4 empty.
    if (matrix_in_subnode != nullptr) {
        WriteLe32(&items[0][14], 0x9F);
        *matrix_in_subnode = matrix;
    } else {
        items[3] = matrix;
    }
    return MakeHeap(0x7C, HeapId(1), items);
}

std::vector<std::uint8_t> MessagePropertyContext(const std::string& message_class, const std::string& subject,
                                                 const std::string& sender_name, std::uint32_t flags) {
    // Items 3 to 5 hold the class, subject and sender name under records 0x001A, 0x0037 and
    // 0x0C1A; FindOwnSubject locates the subject through the 0x0037 record.
    std::vector<std::vector<std::uint8_t>> items = {BthHeader(2, 6, HeapId(2)), {}, Utf8ToUtf16Le(message_class),
                                                    Utf8ToUtf16Le(subject), Utf8ToUtf16Le(sender_name)};
    for (const auto& record : {PcRecord(0x001A, 0x001F, HeapId(3)), PcRecord(0x0037, 0x001F, HeapId(4)),
                               PcRecord(0x0C1A, 0x001F, HeapId(5)), PcRecord(0x0E07, 0x0003, flags)}) {
        items[1].insert(items[1].end(), record.begin(), record.end());
    }
    return MakeHeap(0xBC, HeapId(1), items);
}

// An empty body leaves only the header and the 0x0E07 record; otherwise a 0x1000 record refers to
// the body as item 3.
std::vector<std::uint8_t> HeaderlessMessagePropertyContext(const std::string& body) {
    std::vector<std::uint8_t> records = PcRecord(0x0E07, 0x0ABC, 1);
    std::vector<std::vector<std::uint8_t>> items = {BthHeader(2, 6, HeapId(2))};
    if (!body.empty()) {
        const std::vector<std::uint8_t> text = PcRecord(0x1000, 0x001F, HeapId(3));
        records.insert(records.end(), text.begin(), text.end());
    }
    items.push_back(records);
    if (!body.empty()) items.push_back(Utf8ToUtf16Le(body));
    return MakeHeap(0xBC, HeapId(1), items);
}

namespace {

// Appends data at the next 64-byte boundary of image with a genuine Unicode
// block trailer after it; returns where the data starts.
std::uint64_t AppendBlockWithTrailer(std::vector<std::uint8_t>& image, std::uint64_t bid,
                                     const std::vector<std::uint8_t>& data) {
    image.resize((image.size() + 63) / 64 * 64, 0);
    const std::uint64_t ib = image.size();
    // The 16-byte trailer fits inside the padded length: 100 data bytes take 128 bytes, with the
    // trailer at 112.
    const std::uint64_t length = (data.size() + 16 + 63) / 64 * 64;
    image.resize(ib + length, 0);
    std::copy(data.begin(), data.end(), image.begin() + static_cast<std::ptrdiff_t>(ib));
    std::uint8_t* trailer = &image[ib + length - 16];
    WriteLe16(trailer, static_cast<std::uint16_t>(data.size()));
    // The trailer holds the data size, the low 16 bits of the signature computed from offset and
    // BID, the CRC of the data alone, and then the BID.
    WriteLe16(trailer + 2, static_cast<std::uint16_t>(ComputeBlockSig64(ib, bid)));
    WriteLe32(trailer + 4, PstCrc32(0, data.data(), static_cast<std::uint32_t>(data.size())));
    WriteLe64(trailer + 8, bid);
    return ib;
}

}  // namespace

// Two zeroed pages (1024 bytes, or 8192 under FourK) come first, with version 14 for Ansi, 23 for
// Unicode and 36 otherwise.
SyntheticPst::SyntheticPst(PageRules rules) : rules_(rules), image_(PageBytes(rules) * 2, 0) {
    const std::uint16_t version = rules == PageRules::Ansi ? 14 : rules == PageRules::Unicode ? 23 : 36;
    WriteLe16(&image_[header_offsets::kVersion], version);
}

void SyntheticPst::Align(std::size_t alignment) {
    image_.resize((image_.size() + alignment - 1) / alignment * alignment, 0);
}

// No trailer is added here; recording a BID again replaces its blocks_ entry but leaves the
// earlier bytes in the image. Sizes are cut to 16 bits.
std::uint64_t SyntheticPst::AddBlock(std::uint64_t bid, const std::vector<std::uint8_t>& bytes) {
    Align(64);
    const std::uint64_t offset = image_.size();
    image_.insert(image_.end(), bytes.begin(), bytes.end());
    blocks_[bid] = {offset, static_cast<std::uint16_t>(bytes.size())};
    return offset;
}

std::uint64_t SyntheticPst::AddBlockWithTrailer(std::uint64_t bid, const std::vector<std::uint8_t>& bytes) {
    const std::uint64_t offset = AppendBlockWithTrailer(image_, bid, bytes);
    blocks_[bid] = {offset, static_cast<std::uint16_t>(bytes.size())};
    return offset;
}

std::uint64_t SyntheticPst::AddPage(const std::vector<std::uint8_t>& page) {
    Align(PageBytes(rules_));
    const std::uint64_t offset = image_.size();
    image_.insert(image_.end(), page.begin(), page.end());
    return offset;
}

// Call this after every block is added: only blocks_ as it stands enters the BBT, and the pages
// are appended to image_.
std::vector<std::uint8_t> SyntheticPst::Build(std::uint64_t nbt_root) {
    const BTreePageLayout& layout = BTreePageLayoutFor(rules_);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> leaves;  // first key, page offset
    auto it = blocks_.begin();
    // The loop runs at least once, so an image without blocks gets one empty leaf counted 0 with
    // first key 0; each leaf holds at most other_max entries.
    while (it != blocks_.end() || leaves.empty()) {
        std::vector<std::uint8_t> entries;
        std::uint16_t count = 0;
        const std::uint64_t first_key = it == blocks_.end() ? 0 : it->first;
        for (; it != blocks_.end() && count < layout.other_max; ++it, ++count) {
            const auto entry = BbtLeafEntry(rules_, it->first, it->second.first, it->second.second);
            entries.insert(entries.end(), entry.begin(), entry.end());
        }
        leaves.emplace_back(first_key, AddPage(MakeBTreePage(rules_, kPageTypeBbt, 0, count, layout.other_max,
                                                             layout.other_entry_size, entries)));
    }
    // A single leaf is the root; more leaves get one level-1 page with a first key and offset for
    // each leaf.
    if (leaves.size() == 1) {
        bbt_root_ = leaves.front().second;
    } else {
        std::vector<std::uint8_t> entries;
        for (const auto& [key, offset] : leaves) {
            const auto entry = IntermediateEntry(rules_, key, offset);
            entries.insert(entries.end(), entry.begin(), entry.end());
        }
        bbt_root_ = AddPage(MakeBTreePage(rules_, kPageTypeBbt, 1, static_cast<std::uint16_t>(leaves.size()),
                                          layout.other_max, layout.other_entry_size, entries));
    }
    using namespace header_offsets;
    // Root offsets are 32-bit under Ansi and 64-bit otherwise; the NBT root is the caller's
    // offset, since Build writes no NBT pages.
    if (rules_ == PageRules::Ansi) {
        WriteLe32(&image_[kAnsiBbtRoot], static_cast<std::uint32_t>(bbt_root_));
        WriteLe32(&image_[kAnsiNbtRoot], static_cast<std::uint32_t>(nbt_root));
    } else {
        WriteLe64(&image_[kUnicodeBbtRoot], bbt_root_);
        WriteLe64(&image_[kUnicodeNbtRoot], nbt_root);
    }
    return image_;
}

// The image is built at once from an empty Unicode image, so blocks added later sit behind its BBT
// and appear in no B-tree page.
TrailerImage::TrailerImage() : bytes_(SyntheticPst(PageRules::Unicode).Build()) {}

void TrailerImage::AddBlock(std::uint64_t bid, const std::vector<std::uint8_t>& data) {
    (void)AppendBlockWithTrailer(bytes_, bid, data);
}

// Pads a copy to a multiple of 512 bytes; bytes_ itself is unchanged.
std::vector<std::uint8_t> TrailerImage::PagePaddedBytes() const {
    std::vector<std::uint8_t> bytes = bytes_;
    bytes.resize((bytes.size() + 511) / 512 * 512, 0);
    return bytes;
}

}  // namespace pst::testing
