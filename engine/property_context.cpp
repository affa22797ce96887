// Property contexts (one bag of properties) and table contexts (one bag per
// row) parsed from heap-on-node data. Every offset is checked against the
// data before use; an item that cannot be located drops that one value.
#include <unordered_set>

#include "engine/little_endian.h"
#include "engine/block_reader.h"
#include "engine/property_context.h"
#include "engine/subnode_reader.h"
#include "platform/guid.h"

namespace pst {
namespace {

constexpr std::size_t kPcRecordSize = 8;
constexpr std::size_t kTcInfoColumns = 22;
constexpr std::size_t kColumnSize = 8;

// Types whose value sits in the record or cell itself.
bool IsInlineType(std::uint16_t type) {
    switch (type) {
        case 0x0000: case 0x0001: case prop_type::kInt16: case prop_type::kInt32:
        case prop_type::kFloat: case prop_type::kError: case prop_type::kBoolean:
            return true;
        default:
            return false;
    }
}

// Fixed 8-byte types are stored in the row itself in a table (and in the heap
// in a property context).
bool IsFixed8Type(std::uint16_t type) {
    return type == prop_type::kDouble || type == prop_type::kInt64 || type == prop_type::kSysTime ||
           type == prop_type::kCurrency || type == prop_type::kAppTime;
}

// The width of an inline table cell: a 2-byte or 1-byte cell is widened to
// four bytes so every inline value reads as a 32-bit number.
std::size_t InlineCellWidth(std::uint16_t type) {
    if (type == prop_type::kInt16) return 2;
    if (type == prop_type::kBoolean) return 1;
    return 4;
}

std::optional<std::filesystem::path> CopySubnodeToFile(ReadingContext& context, std::uint32_t nid, const CSubnodeMap& subnodes) {
    if (!subnodes.Find(nid)) return std::nullopt;
    const std::filesystem::path folder = context.ValueFolder();
    if (folder.empty()) return std::nullopt;
    const std::filesystem::path path = folder / (NewGuidText() + ".Bin");
    std::error_code error;
    auto file = FileSink::Create(path, error);
    if (!file) return std::nullopt;
    std::uint64_t sub = 0;
    try {
        ReadSubnodeData(context, nid, subnodes, *file, sub);
    } catch (...) {
        file.reset();
        std::filesystem::remove(path, error);
        throw;
    }
    const bool empty = file->Size() == 0;
    file.reset();
    if (empty) {
        std::filesystem::remove(path, error);
        return std::nullopt;
    }
    return path;
}

void ParsePropertyContext(ReadingContext& context, std::span<const std::uint8_t> data, const HeapHeader& header,
                                        const HeapPageMap& page_map, CPropertyBag& bag,
                                        const CSubnodeMap& subnodes, const CDataBlockMap* blocks,
                                        bool headers_only) {
    // The B-tree header is the first allocation, read as one leaf level.
    if (page_map.offsets.size() <= 2) return;
    const std::uint64_t bth = page_map.offsets[0];
    if (bth + 8 >= data.size() || bth + 8 >= header.page_map) return;
    if (data[bth] != kBTreeHeapType || data[bth + 1] != 2 || data[bth + 2] != 6) return;
    std::uint32_t start = 0, end = 0;
    if (!FetchHeapValue(data, header.page_map, ReadLe32(&data[bth + 4]), blocks, start, end)) return;

    for (std::uint64_t at = start; at + kPcRecordSize <= end; at += kPcRecordSize) {
        const std::uint16_t id = ReadLe16(&data[at]);
        const std::uint16_t type = ReadLe16(&data[at + 2]);
        const std::uint32_t hnid = ReadLe32(&data[at + 4]);
        if (IsInlineType(type)) {
            bag.AddValue(id, type, data.subspan(at + 4, 4));
            continue;
        }
        switch (ClassifyHnid(hnid)) {
            case HnidKind::None:
                break;
            case HnidKind::Subnode:
                if (id == kPropAttachData) {
                    // Attachment data is read when the attachment is, from its
                    // subnode. When that subnode is gone the data is lost, but
                    // the attachment still is one: an empty value says so.
                    if (!headers_only) {
                        if (subnodes.Find(hnid)) {
                            bag.AddValue(id, type, data.subspan(at + 4, 4));
                        } else {
                            bag.AddValue(id, type, {});
                        }
                    }
                } else if (!headers_only || id == kPropTransportHeaders) {
                    if (auto path = CopySubnodeToFile(context, hnid, subnodes)) bag.AddFileValue(id, type, *path);
                }
                break;
            case HnidKind::Heap: {
                std::uint32_t item_start = 0, item_end = 0;
                if (FetchHeapValue(data, header.page_map, hnid, blocks, item_start, item_end)) {
                    bag.AddValue(id, type, data.subspan(item_start, item_end - item_start));
                }
                break;
            }
        }
    }
}

void ParseTableContext(ReadingContext& context, std::span<const std::uint8_t> data, const HeapHeader& header,
                                     const HeapPageMap& page_map, const CSubnodeMap& subnodes,
                                     std::vector<CPropertyBag>& rows) {
    // Table items live in the first heap block.
    std::uint32_t info_start = 0, info_end = 0;
    if (!FetchHeapValue(data, header.page_map, header.user_root, nullptr, info_start, info_end)) return;
    const auto info = data.subspan(info_start, info_end - info_start);
    if (info.size() < kTcInfoColumns || info[0] != kClientTableContext) return;
    const std::size_t columns = std::min<std::size_t>(info[1], (info.size() - kTcInfoColumns) / kColumnSize);
    const std::uint32_t row_width = ReadLe16(&info[8]);
    const std::uint32_t row_index = ReadLe32(&info[10]);
    const std::uint32_t hnid_rows = ReadLe32(&info[14]);

    // The row count comes from the row index's TCROWID records.
    std::uint32_t index_start = 0, index_end = 0;
    if (!FetchHeapValue(data, header.page_map, row_index, nullptr, index_start, index_end)) return;
    if (index_end - index_start < 8 || data[index_start] != kBTreeHeapType || data[index_start + 1] != 4) return;
    const std::uint32_t index_root = ReadLe32(&data[index_start + 4]);
    if (index_root == 0) return;
    std::uint32_t ids_start = 0, ids_end = 0;
    if (!FetchHeapValue(data, header.page_map, index_root, nullptr, ids_start, ids_end)) return;
    const std::uint32_t row_id_size = context.format_kind == 1 ? 6 : 8;
    const std::uint32_t row_count = (ids_end - ids_start) / row_id_size;
    if (row_count == 0) return;

    // The row matrix: a heap item, a subnode, or failing both the third
    // allocation of the heap.
    std::span<const std::uint8_t> matrix;
    MemorySink matrix_in_subnode;
    std::uint32_t matrix_start = 0, matrix_end = 0;
    if (ClassifyHnid(hnid_rows) == HnidKind::Subnode) {
        std::uint64_t sub = 0;
        ReadSubnodeData(context, hnid_rows, subnodes, matrix_in_subnode, sub);
        matrix = matrix_in_subnode.Bytes();
    } else if (FetchHeapValue(data, header.page_map, hnid_rows, nullptr, matrix_start, matrix_end)) {
        matrix = data.subspan(matrix_start);
    }
    if (matrix.empty()) {
        if (page_map.offsets.size() <= 2 || page_map.offsets[2] == 0 ||
            std::uint64_t{page_map.offsets[2]} + page_map.sizes[2] > data.size()) {
            return;
        }
        matrix = data.subspan(page_map.offsets[2]);
    }

    // Every value of a table has a heap item or subnode of its own. A cell
    // that names one an earlier cell already took (a damaged table: every row
    // at offset 0, or many columns on one cell) gets no value: copied for each
    // naming, a few kilobytes of table grew to gigabytes of rows or millions
    // of files.
    std::unordered_set<std::uint32_t> taken;
    for (std::uint32_t r = 0; r < row_count; ++r) {
        const std::uint64_t row_start = std::uint64_t{r} * row_width;
        if (row_start >= matrix.size()) break;  // rows past the matrix have no cells
        CPropertyBag row;
        for (std::size_t c = 0; c < columns; ++c) {
            const std::uint8_t* column = &info[kTcInfoColumns + c * kColumnSize];
            const std::uint32_t tag = ReadLe32(column);
            const auto type = static_cast<std::uint16_t>(tag & 0xFFFF);
            const auto id = static_cast<std::uint16_t>(tag >> 16);
            const std::uint64_t cell = row_start + ReadLe16(column + 4);
            const std::size_t width = IsFixed8Type(type) ? 8 : IsInlineType(type) ? InlineCellWidth(type) : 4;
            // A cell that does not lie wholly inside the row data has no value.
            if (cell > matrix.size() || width > matrix.size() - cell) continue;
            const auto cell_bytes = matrix.subspan(cell, width);
            if (IsFixed8Type(type)) {
                row.AddValue(id, type, cell_bytes);
                continue;
            }
            if (IsInlineType(type)) {
                std::uint8_t widened[4] = {0, 0, 0, 0};
                std::copy(cell_bytes.begin(), cell_bytes.end(), widened);
                row.AddValue(id, type, widened);
                continue;
            }
            const std::uint32_t hnid = ReadLe32(cell_bytes.data());
            switch (ClassifyHnid(hnid)) {
                case HnidKind::None:
                    break;
                case HnidKind::Subnode:
                    if (id == kPropAttachData) {
                        if (subnodes.Find(hnid)) row.AddValue(id, type, cell_bytes);
                    } else if (!taken.insert(hnid).second) {
                        break;
                    } else if (auto path = CopySubnodeToFile(context, hnid, subnodes)) {
                        row.AddFileValue(id, type, *path);
                    }
                    break;
                case HnidKind::Heap: {
                    std::uint32_t item_start = 0, item_end = 0;
                    if (FetchHeapValue(data, header.page_map, hnid, nullptr, item_start, item_end)) {
                        if (!taken.insert(hnid).second) break;
                        row.AddValue(id, type, data.subspan(item_start, item_end - item_start));
                    } else if (id == kPropAttachData) {
                        row.AddValue(id, type, cell_bytes);
                    }
                    break;
                }
            }
        }
        rows.push_back(std::move(row));
    }
}

}  // namespace

bool ReadNode(ReadingContext& context, std::uint64_t bid_data, std::vector<std::uint8_t>& data, CDataBlockMap* map) {
    if (!ReadBlock(context, bid_data, data)) return false;
    ReadNodeData(context, data, bid_data, map);
    return true;
}

void ReadPropertyContext(ReadingContext& context, std::uint64_t bid_data, CPropertyBag& bag, const CSubnodeMap& subnodes,
                                       CDataBlockMap& blocks) {
    std::vector<std::uint8_t> data;
    if (!ReadNode(context, bid_data, data, &blocks)) return;
    ParseHeapOnNode(context, data, bag, subnodes, nullptr, &blocks, false, false);
}


void ParseHeapOnNode(ReadingContext& context, std::span<const std::uint8_t> data, CPropertyBag& bag,
                                   const CSubnodeMap& subnodes, std::vector<CPropertyBag>* rows,
                                   const CDataBlockMap* blocks, bool headers_only, bool table) {
    HeapHeader header;
    if (!ReadHeapHeader(data, header)) return;
    HeapPageMap page_map;
    if (!ReadHeapPageMap(data, header.page_map, page_map)) return;
    if (header.client == kClientPropertyContext) {
        ParsePropertyContext(context, data, header, page_map, bag, subnodes, blocks, headers_only);
    } else if (header.client == kClientTableContext && table && rows != nullptr) {
        ParseTableContext(context, data, header, page_map, subnodes, *rows);
    }
}



}  // namespace pst
