// Property contexts (one bag of properties) and table contexts (one bag per
// row) parsed from heap-on-node data. Every offset is checked against the
// data before use; an item that cannot be located drops that one value.
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/little_endian.h"
#include "engine/ndb/block_reader.h"
#include "engine/ndb/page_layout.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/ltp/property_record_check.h"
#include "platform/guid.h"

namespace pst {
bool IsInlineType(std::uint16_t type) {
    switch (type) {
        case 0x0000: case 0x0001: case prop_type::kInt16: case prop_type::kInt32:
        case prop_type::kFloat: case prop_type::kError: case prop_type::kBoolean:
            return true;
        default:
            return false;
    }
}

namespace {

constexpr std::size_t kTcInfoColumns = 22;
constexpr std::size_t kColumnSize = 8;
// A row index deeper than this is damage.
constexpr int kMaxRowIndexLevels = 8;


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

// A value kept in a subnode of up to this many bytes is held in memory; a
// larger one goes to a ".Bin" file of the value folder. Most such values
// (bodies, transport headers, recipient and contents rows of a few KiB)
// are then read without a file made, written, read back and deleted.
constexpr std::size_t kHeldSubnodeValueBytes = std::size_t{1} << 20;
// What one property context, or all the rows of one table context, hold in
// memory of such values at most; the values after that go to files, as a
// table of many rows with large values did before (its rows are all held).
constexpr std::size_t kHeldSubnodeBytesPerContext = std::size_t{16} << 20;
std::atomic<std::size_t> held_subnode_bytes_for_tests{0};

// The value folder could not be given, or a file made in it, for a value
// too large to hold: the value is left out.
struct NoValueFile {};

// Where a value kept in a subnode goes while it is read: memory, until it
// grows past kHeldSubnodeValueBytes; then a new file of the value folder,
// which takes what was held and the rest.
class SubnodeValueSink final : public ByteSink {
public:
    // room: what the context may still hold in memory; what this value
    // holds is taken from it when the value is added.
    SubnodeValueSink(ReadingContext& context, std::size_t& room)
        : context_(context), room_(room), limit_(std::min(kHeldSubnodeValueBytes, room)) {}
    ~SubnodeValueSink() override {
        if (file_ == nullptr) return;
        const std::filesystem::path path = file_->Path();
        file_.reset();
        std::error_code error;
        std::filesystem::remove(path, error);
    }
    SubnodeValueSink(const SubnodeValueSink&) = delete;
    SubnodeValueSink& operator=(const SubnodeValueSink&) = delete;

    void Append(std::span<const std::uint8_t> bytes) override {
        if (file_ == nullptr && bytes.size() <= limit_ - held_.size()) {
            held_.insert(held_.end(), bytes.begin(), bytes.end());
            return;
        }
        if (file_ == nullptr) MoveToFile();
        file_->Append(bytes);
    }
    std::uint64_t Size() const override { return file_ != nullptr ? file_->Size() : held_.size(); }

    // Adds what was read to bag: an empty value, the held bytes, or the
    // file's, the bag taking the file. A few bytes kept in a subnode (no
    // writer keeps them there) go to a file as well: a value in memory of 4
    // or 8 bytes would read as a number or a subnode reference, which a
    // value in a file never does.
    void AddTo(CPropertyBag& bag, std::uint16_t id, std::uint16_t type) {
        if (file_ == nullptr && !held_.empty() && held_.size() <= 8) MoveToFile();
        if (file_ != nullptr) {
            const std::filesystem::path path = file_->Path();
            file_.reset();
            bag.AddFileValue(id, type, path);
        } else {
            room_ -= held_.size();
            bag.AddHeldValue(id, type, std::move(held_));
        }
    }

private:
    void MoveToFile() {
        const std::filesystem::path folder = context_.ValueFolder();
        if (folder.empty()) throw NoValueFile{};
        std::error_code error;
        file_ = FileSink::Create(folder / (NewGuidText() + ".Bin"), error);
        if (file_ == nullptr) throw NoValueFile{};
        context_.NoteMadeFile(file_->Path());
        file_->Append(held_);
        held_ = std::vector<std::uint8_t>();
    }

    ReadingContext& context_;
    std::size_t& room_;
    const std::size_t limit_;
    std::vector<std::uint8_t> held_;
    std::unique_ptr<FileSink> file_;
};

// Adds a value kept in a subnode to bag (held in memory, out of room, or in
// a file of the value folder, see SubnodeValueSink); nothing when the
// subnode map lacks it, or when a large value finds no file to go to. What
// cannot be read of the subnode's data marks status damaged.
void AddSubnodeValue(ReadingContext& context, std::uint32_t nid, const CSubnodeMap& subnodes, CPropertyBag& bag,
                     std::uint16_t id, std::uint16_t type, std::size_t& room, ReadStatus& status) {
    if (!subnodes.Find(nid)) return;
    SubnodeValueSink value(context, room);
    std::uint64_t sub = 0;
    ReadStatus read = ReadStatus::Found();
    try {
        read = ReadSubnodeData(context, nid, subnodes, value, sub);
        value.AddTo(bag, id, type);
    } catch (const NoValueFile&) {
        return;
    }
    status.AddPart(read);
}

// Damaged (kMissingBlock) when a value kept in a subnode cannot be read: the
// subnode map lacks it (checked also for the values headers_only skips) or
// its data blocks cannot all be read.
// The parts of a subject in a block noise has hit, which must agree: the
// subject (0x0037), whose marker (0x01 and the prefix's length + 1) tells
// how long its prefix is, the prefix (0x003D) and the normalised subject
// (0x0E1D) that follows the prefix. The ids of the parts to drop: a subject
// that shows noise, or that the normalised subject (showing none) shows to
// be cut or lengthened, with its prefix; a prefix the subject does not
// begin with.
std::vector<std::uint16_t> DisagreeingSubjectParts(std::span<const std::uint8_t> data, std::uint32_t page_map,
                                                   const CDataBlockMap* blocks, std::uint64_t records_start,
                                                   std::uint64_t records_end) {
    constexpr std::uint16_t kSubject = 0x0037, kPrefix = 0x003D, kNormalised = 0x0E1D;
    std::optional<std::u16string> subject, prefix, normalised;
    bool subject_noisy = false;
    for (std::uint64_t at = records_start; at + kPcRecordSize <= records_end; at += kPcRecordSize) {
        const std::uint16_t id = ReadLe16(&data[at]);
        if (id != kSubject && id != kPrefix && id != kNormalised) continue;
        if (ReadLe16(&data[at + 2]) != 0x001F) continue;
        const std::uint32_t hnid = ReadLe32(&data[at + 4]);
        std::uint32_t start = 0, end = 0;
        if (ClassifyHnid(hnid) != HnidKind::Heap || !FetchHeapValue(data, page_map, hnid, blocks, start, end)) continue;
        const auto value = data.subspan(start, end - start);
        std::u16string text;
        for (std::size_t i = 0; i + 1 < value.size(); i += 2) text.push_back(static_cast<char16_t>(ReadLe16(&value[i])));
        while (!text.empty() && text.back() == 0) text.pop_back();
        if (id == kSubject) {
            subject_noisy = TextShowsNoise(0x001F, value);
            subject = std::move(text);
        } else if (id == kPrefix) {
            prefix = std::move(text);
        } else if (!TextShowsNoise(0x001F, value)) {
            normalised = std::move(text);
        }
    }
    std::vector<std::uint16_t> dropped;
    if (!subject) return dropped;
    std::u16string text = *subject;
    std::size_t prefix_length = prefix ? prefix->size() : 0;
    if (text.size() >= 2 && text[0] == 0x01) {
        prefix_length = text[1] > 0 ? text[1] - 1u : 0;
        text.erase(0, 2);
    }
    const bool prefix_agrees = !prefix || (prefix->size() == prefix_length && text.compare(0, prefix_length, *prefix) == 0);
    // A subject one or two units longer or shorter than the normalised
    // subject it otherwise matches: noise has moved the bounds of one.
    bool bounds_moved = false;
    if (normalised && prefix_length <= text.size()) {
        const std::u16string rest = text.substr(prefix_length);
        bounds_moved = rest != *normalised && (rest.starts_with(*normalised) || normalised->starts_with(rest));
    }
    if (subject_noisy || bounds_moved) {
        dropped.push_back(kSubject);
        dropped.push_back(kPrefix);
    } else if (!prefix_agrees) {
        dropped.push_back(kPrefix);
    }
    return dropped;
}

// The records of a property context's B-tree (start to end) added to bag.
// Without heap_located (a page map noise took) no heap item can be bounded,
// and a value kept in one is dropped; the values the records hold
// themselves and those kept in subnodes are still read.
ReadStatus ReadPropertyRecords(ReadingContext& context, std::span<const std::uint8_t> data, const HeapHeader& header,
                               std::uint64_t start, std::uint64_t end, bool heap_located, CPropertyBag& bag,
                               const CSubnodeMap& subnodes, const CDataBlockMap* blocks, bool headers_only,
                               bool noise_hit) {
    ReadStatus status = ReadStatus::Found();
    std::size_t held_room = HeldSubnodeBytesPerContext();
    bag.Reserve(std::min<std::size_t>((end - start) / kPcRecordSize, 1024));
    // A record that does not hold together (property_record_check.h) is
    // dropped, and the context is damaged.
    const ReadDamage invalid = ReadDamage::kInvalidProperties;
    // In a block noise has hit, text is kept only where it shows no noise and
    // the subject's parts agree.
    const std::vector<std::uint16_t> disagreeing =
        noise_hit && heap_located ? DisagreeingSubjectParts(data, header.page_map, blocks, start, end)
                                  : std::vector<std::uint16_t>{};
    for (std::uint64_t at = start; at + kPcRecordSize <= end; at += kPcRecordSize) {
        const std::uint16_t id = ReadLe16(&data[at]);
        if (std::find(disagreeing.begin(), disagreeing.end(), id) != disagreeing.end()) {
            status.MarkDamaged(invalid);
            continue;
        }
        const std::uint16_t type = ReadLe16(&data[at + 2]);
        const std::uint32_t hnid = ReadLe32(&data[at + 4]);
        if (!IsKnownPropertyType(type)) {
            status.MarkDamaged(invalid);
            continue;
        }
        if (IsInlineType(type)) {
            bag.AddValue(id, type, data.subspan(at + 4, 4));
            continue;
        }
        switch (ClassifyHnid(hnid)) {
            case HnidKind::None:
                // A variable-size value of no bytes has no heap item.
                if (!IsFixed8Type(type)) bag.AddValue(id, type, {});
                break;
            case HnidKind::Subnode:
                if (!subnodes.Find(hnid)) status.MarkDamaged(ReadDamage::kMissingBlock);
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
                    AddSubnodeValue(context, hnid, subnodes, bag, id, type, held_room, status);
                }
                break;
            case HnidKind::Heap: {
                // A heap identifier's type bits are 0, and an item of the
                // first block ends before its page map.
                std::uint32_t item_start = 0, item_end = 0;
                if (!heap_located || (hnid & 0x1F) != 0 ||
                    !FetchHeapValue(data, header.page_map, hnid, blocks, item_start, item_end) ||
                    (HidBlockIndex(hnid) == 0 && item_end > header.page_map) ||
                    !ValueSizeFitsType(type, item_end - item_start)) {
                    status.MarkDamaged(invalid);
                    break;
                }
                const auto value = data.subspan(item_start, item_end - item_start);
                if (noise_hit && TextShowsNoise(type, value)) {
                    status.MarkDamaged(invalid);
                    break;
                }
                bag.AddValue(id, type, value);
                break;
            }
        }
    }
    return status;
}

// A property context's B-tree header: 2-byte keys and 6-byte values.
bool IsPropertyBTreeHeader(std::span<const std::uint8_t> data, std::uint64_t at) {
    return at + 8 <= data.size() && data[at] == kBTreeHeapType && data[at + 1] == 2 && data[at + 2] == 6;
}

ReadStatus ParsePropertyContext(ReadingContext& context, std::span<const std::uint8_t> data, const HeapHeader& header,
                                const HeapPageMap& page_map, CPropertyBag& bag, const CSubnodeMap& subnodes,
                                const CDataBlockMap* blocks, bool headers_only, bool noise_hit) {
    // The B-tree header is the first allocation, read as one leaf level.
    if (page_map.offsets.size() <= 2) return ReadStatus::Found();
    const std::uint64_t bth = page_map.offsets[0];
    if (bth + 8 >= data.size() || bth + 8 >= header.page_map) return ReadStatus::Found();
    if (data[bth] != kBTreeHeapType || data[bth + 1] != 2 || data[bth + 2] != 6) return ReadStatus::Found();
    std::uint32_t start = 0, end = 0;
    if (!FetchHeapValue(data, header.page_map, ReadLe32(&data[bth + 4]), blocks, start, end)) {
        return ReadStatus::Found();
    }
    return ReadPropertyRecords(context, data, header, start, end, true, bag, subnodes, blocks, headers_only,
                               noise_hit);
}

// A property context whose page map noise took: its allocations still lie
// in order from the end of the heap header, the B-tree header first (its
// root the second allocation) and then the records, so the records are
// read from there while they hold together: property ids rising, types the
// format defines, the run ending before the page map. What they keep in
// heap items cannot be bounded and is dropped. Damaged (kNotHeap) when the
// B-tree header is not there.
ReadStatus ParsePropertyContextWithoutPageMap(ReadingContext& context, std::span<const std::uint8_t> data,
                                              const HeapHeader& header, CPropertyBag& bag,
                                              const CSubnodeMap& subnodes, bool headers_only) {
    constexpr std::uint64_t kFirstAllocation = 12;  // after the heap header
    constexpr std::uint32_t kSecondAllocation = 0x40;
    // Records right after the header only when it has no index levels.
    if (!IsPropertyBTreeHeader(data, kFirstAllocation) || data[kFirstAllocation + 3] != 0 ||
        ReadLe32(&data[kFirstAllocation + 4]) != kSecondAllocation) {
        return ReadStatus::Damaged(ReadDamage::kNotHeap);
    }
    const std::uint64_t start = kFirstAllocation + 8;
    const std::uint64_t limit = std::min<std::uint64_t>(data.size(), header.page_map);
    std::uint64_t end = start;
    for (std::int32_t last_id = -1; end + kPcRecordSize <= limit; end += kPcRecordSize) {
        const std::uint16_t id = ReadLe16(&data[end]);
        if (static_cast<std::int32_t>(id) <= last_id || !IsKnownPropertyType(ReadLe16(&data[end + 2]))) break;
        last_id = id;
    }
    ReadStatus status =
        ReadPropertyRecords(context, data, header, start, end, false, bag, subnodes, nullptr, headers_only, true);
    status.MarkDamaged(ReadDamage::kInvalidProperties);
    return status;
}

// Whether a page map read from a block noise hit can be the property
// context's: its first allocation right after the heap header holding the
// B-tree header, its starts rising and none past the page map.
bool PageMapHoldsTogether(std::span<const std::uint8_t> data, const HeapHeader& header, const HeapPageMap& page_map) {
    if (page_map.offsets.size() <= 2 || page_map.offsets[0] != 12 || !IsPropertyBTreeHeader(data, 12)) return false;
    return std::is_sorted(page_map.offsets.begin(), page_map.offsets.end()) &&
           page_map.offsets.back() <= header.page_map;
}

// The number of rows a table's row index holds: the records of its leaves,
// reached through any number of index levels (each page once, the levels
// bounded). pages_lost is set when a page it names is not in the heap.
std::uint32_t CountIndexedRows(std::span<const std::uint8_t> data, std::uint32_t page_map, const CDataBlockMap* blocks,
                               std::uint32_t hid, int levels, std::uint32_t leaf_record,
                               std::unordered_set<std::uint32_t>& visited, bool& pages_lost) {
    if (!visited.insert(hid).second) return 0;
    std::uint32_t start = 0, end = 0;
    if (!FetchHeapValue(data, page_map, hid, blocks, start, end)) {
        // The rows below a page the heap does not hold are lost.
        pages_lost = true;
        return 0;
    }
    if (levels == 0) return (end - start) / leaf_record;
    // An index page: a key and the HID of a page one level lower per record.
    constexpr std::uint32_t kIndexRecord = 8;
    std::uint64_t rows = 0;
    for (std::uint32_t at = start; end - at >= kIndexRecord; at += kIndexRecord) {
        rows += CountIndexedRows(data, page_map, blocks, ReadLe32(&data[at + 4]), levels - 1, leaf_record, visited,
                                 pages_lost);
        if (rows > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<std::uint32_t>(rows);
}

// The row id the row index gives for each row position: the records of its
// leaves (a row id, then the position in 2 bytes with 6-byte records, 4
// otherwise), reached as CountIndexedRows reaches them. Empty when a
// position lies past row_count, is given twice or not at all.
void CollectIndexedRowIds(std::span<const std::uint8_t> data, std::uint32_t page_map, const CDataBlockMap* blocks,
                          std::uint32_t hid, int levels, std::uint32_t leaf_record,
                          std::unordered_set<std::uint32_t>& visited, std::vector<std::optional<std::uint32_t>>& ids) {
    std::uint32_t start = 0, end = 0;
    if (!visited.insert(hid).second || !FetchHeapValue(data, page_map, hid, blocks, start, end)) return;
    constexpr std::uint32_t kIndexRecord = 8;
    for (std::uint32_t at = start; end - at >= (levels == 0 ? leaf_record : kIndexRecord);
         at += levels == 0 ? leaf_record : kIndexRecord) {
        if (levels > 0) {
            CollectIndexedRowIds(data, page_map, blocks, ReadLe32(&data[at + 4]), levels - 1, leaf_record, visited,
                                 ids);
            continue;
        }
        const std::uint32_t position = leaf_record == 6 ? ReadLe16(&data[at + 4]) : ReadLe32(&data[at + 4]);
        if (position >= ids.size() || ids[position]) {
            ids.clear();
            return;
        }
        ids[position] = ReadLe32(&data[at]);
    }
}

// A found block standing in for a row matrix that cannot be read: the
// newest one whose every row starts with the id the row index gives its
// position. False when the index does not give every position or no block
// matches.
bool FindRowMatrixStandIn(RowMatrixCandidates& candidates, std::span<const std::uint8_t> data,
                          const HeapHeader& header, const CDataBlockMap* blocks, std::uint32_t index_root,
                          int index_levels, std::uint32_t row_id_size, std::uint32_t row_count,
                          std::uint32_t row_width, std::vector<std::uint8_t>& matrix) {
    if (row_width < 4 || std::uint64_t{row_count} * row_width > kMaxBlockSize) return false;
    std::vector<std::optional<std::uint32_t>> ids(row_count);
    std::unordered_set<std::uint32_t> visited;
    CollectIndexedRowIds(data, header.page_map, blocks, index_root, index_levels, row_id_size, visited, ids);
    if (ids.size() != row_count || std::find(ids.begin(), ids.end(), std::nullopt) != ids.end()) return false;
    bool found = false;
    candidates.Visit(std::size_t{row_count} * row_width, [&](std::uint64_t, std::span<const std::uint8_t> bytes) {
        for (std::uint32_t r = 0; r < row_count; ++r) {
            if (ReadLe32(&bytes[std::size_t{r} * row_width]) != *ids[r]) return false;
        }
        matrix.assign(bytes.begin(), bytes.end());
        found = true;
        return true;
    });
    return found;
}

// Where each row of the matrix starts. A matrix kept in a subnode of
// several blocks holds whole rows in every block, with unused bytes at the
// end of all but the last: a row never spans two blocks.
class RowPositions {
public:
    RowPositions(std::uint32_t row_width, const CDataBlockMap* blocks) : width_(row_width), blocks_(blocks) {}
    // The next row's start, or nothing past the matrix.
    std::optional<std::uint64_t> Next(std::uint64_t matrix_size) {
        if (blocks_ == nullptr || blocks_->starts.size() <= 1 || width_ == 0) {
            const std::uint64_t at = std::uint64_t{row_} * width_;
            ++row_;
            if (at >= matrix_size) return std::nullopt;
            return at;
        }
        while (block_ < blocks_->starts.size()) {
            const std::uint64_t block_start = blocks_->starts[block_];
            const std::uint64_t at = block_start + std::uint64_t{in_block_} * width_;
            if (std::uint64_t{in_block_ + 1} * width_ <= blocks_->sizes[block_] && at < matrix_size) {
                ++in_block_;
                return at;
            }
            ++block_;
            in_block_ = 0;
        }
        return std::nullopt;
    }

private:
    std::uint32_t width_;
    const CDataBlockMap* blocks_;
    std::uint32_t row_ = 0;
    std::size_t block_ = 0;
    std::uint32_t in_block_ = 0;
};

// Records where each block a data tree appends starts.
class BlockMappingSink final : public ByteSink {
public:
    void Append(std::span<const std::uint8_t> bytes) override {
        if (bytes.empty()) return;
        map.starts.push_back(static_cast<std::uint32_t>(bytes_.Size()));
        map.sizes.push_back(static_cast<std::uint32_t>(bytes.size()));
        bytes_.Append(bytes);
    }
    std::uint64_t Size() const override { return bytes_.Size(); }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_.Bytes(); }
    CDataBlockMap map;

private:
    MemorySink bytes_;
};

// The cell existence bitmap of a row: used only when the table's offsets
// place it where the format does (after the 1-byte cells, to the row's end,
// one bit per column); older or damaged tables without one take every cell.
struct ExistenceBitmap {
    std::uint32_t offset = 0;
    bool present = false;
};

ExistenceBitmap FindExistenceBitmap(std::span<const std::uint8_t> info, std::size_t columns) {
    const std::uint32_t end_4b = ReadLe16(&info[2]);
    const std::uint32_t end_2b = ReadLe16(&info[4]);
    const std::uint32_t end_1b = ReadLe16(&info[6]);
    const std::uint32_t end_bm = ReadLe16(&info[8]);
    ExistenceBitmap bitmap;
    if (end_4b <= end_2b && end_2b <= end_1b && end_1b <= end_bm && columns > 0 &&
        end_bm - end_1b == (columns + 7) / 8) {
        bitmap.offset = end_1b;
        bitmap.present = true;
    }
    return bitmap;
}

// Damaged (kMissingRows) when rows the row index counts are not in the row
// matrix whole: its subnode could not be read whole, it is not where the
// table says, or it ends before the last row does. The rows it holds are
// read all the same. Damaged (kMissingRows) with no rows, too, when the
// table's header cannot be read: its table info or row index is not in the
// heap or is not one, or the row index's root or a page below it is not in
// the heap. Only a row index whose root is 0, or whose root holds no
// records, is an empty table.
ReadStatus ParseTableContext(ReadingContext& context, std::span<const std::uint8_t> data, const HeapHeader& header,
                             const HeapPageMap& page_map, const CSubnodeMap& subnodes, const CDataBlockMap* blocks,
                             std::vector<CPropertyBag>& rows, const TableContextOptions& options) {
    const std::span<const std::uint16_t> only_columns = options.only_columns;
    const ReadDamage rows_lost = ReadDamage::kMissingRows;
    const ReadStatus header_lost = ReadStatus::Damaged(rows_lost);
    ReadStatus status = ReadStatus::Found();
    std::uint32_t info_start = 0, info_end = 0;
    if (!FetchHeapValue(data, header.page_map, header.user_root, blocks, info_start, info_end)) return header_lost;
    const auto info = data.subspan(info_start, info_end - info_start);
    if (info.size() < kTcInfoColumns || info[0] != kClientTableContext) return header_lost;
    const std::size_t columns = std::min<std::size_t>(info[1], (info.size() - kTcInfoColumns) / kColumnSize);
    const std::uint32_t row_width = ReadLe16(&info[8]);
    const std::uint32_t row_index = ReadLe32(&info[10]);
    const std::uint32_t hnid_rows = ReadLe32(&info[14]);
    const ExistenceBitmap bitmap = FindExistenceBitmap(info, columns);

    // The row count comes from the row index's TCROWID records, below any
    // number of index levels.
    std::uint32_t index_start = 0, index_end = 0;
    if (!FetchHeapValue(data, header.page_map, row_index, blocks, index_start, index_end)) return header_lost;
    if (index_end - index_start < 8 || data[index_start] != kBTreeHeapType || data[index_start + 1] != 4) {
        return header_lost;
    }
    const int index_levels = data[index_start + 3];
    const std::uint32_t index_root = ReadLe32(&data[index_start + 4]);
    if (index_root == 0) return status;  // a table of no rows
    if (index_levels > kMaxRowIndexLevels) return header_lost;
    const std::uint32_t row_id_size = context.format_kind == 1 ? 6 : 8;
    std::unordered_set<std::uint32_t> index_pages;
    bool index_pages_lost = false;
    const std::uint32_t row_count = CountIndexedRows(data, header.page_map, blocks, index_root, index_levels,
                                                     row_id_size, index_pages, index_pages_lost);
    if (index_pages_lost) status.MarkDamaged(rows_lost);
    if (row_count == 0) return status;

    // The row matrix: a heap item, a subnode, or failing both the third
    // allocation of the heap. A matrix read in part gives the rows it holds.
    std::span<const std::uint8_t> matrix;
    BlockMappingSink matrix_in_subnode;
    std::vector<std::uint8_t> stand_in;
    const CDataBlockMap* matrix_blocks = nullptr;
    std::uint32_t matrix_start = 0, matrix_end = 0;
    if (ClassifyHnid(hnid_rows) == HnidKind::Subnode) {
        std::uint64_t sub = 0;
        if (ReadSubnodeData(context, hnid_rows, subnodes, matrix_in_subnode, sub).IsFound()) {
            matrix = matrix_in_subnode.Bytes();
            matrix_blocks = &matrix_in_subnode.map;
        } else if (options.matrix_candidates != nullptr &&
                   FindRowMatrixStandIn(*options.matrix_candidates, data, header, blocks, index_root, index_levels,
                                        row_id_size, row_count, row_width, stand_in)) {
            matrix = stand_in;
        } else {
            status.MarkDamaged(rows_lost);
            matrix = matrix_in_subnode.Bytes();
            matrix_blocks = &matrix_in_subnode.map;
            // Found blocks were offered and none is this matrix: the heap
            // holds none either (its third item is the row index), so no
            // rows are guessed from it.
            if (matrix.empty() && options.matrix_candidates != nullptr) return status;
        }
    } else if (FetchHeapValue(data, header.page_map, hnid_rows, blocks, matrix_start, matrix_end)) {
        matrix = data.subspan(matrix_start);
    } else {
        status.MarkDamaged(rows_lost);
    }
    if (matrix.empty()) {
        status.MarkDamaged(rows_lost);
        if (page_map.offsets.size() <= 2 || page_map.offsets[2] == 0 ||
            std::uint64_t{page_map.offsets[2]} + page_map.sizes[2] > data.size()) {
            return status;
        }
        matrix = data.subspan(page_map.offsets[2]);
    }

    // Every value of a table has a heap item or subnode of its own. A cell
    // that names one an earlier cell already took (a damaged table: every row
    // at offset 0, or many columns on one cell) gets no value: copied for each
    // naming, a few kilobytes of table grew to gigabytes of rows or millions
    // of files.
    std::unordered_set<std::uint32_t> taken;
    std::size_t held_room = HeldSubnodeBytesPerContext();
    // The columns whose values the rows keep.
    std::vector<bool> kept(columns, only_columns.empty());
    std::size_t kept_count = only_columns.empty() ? columns : 0;
    for (std::size_t c = 0; c < columns && !only_columns.empty(); ++c) {
        const auto id = static_cast<std::uint16_t>(ReadLe32(&info[kTcInfoColumns + c * kColumnSize]) >> 16);
        if (std::find(only_columns.begin(), only_columns.end(), id) != only_columns.end()) {
            kept[c] = true;
            ++kept_count;
        }
    }
    RowPositions positions(row_width, matrix_blocks);
    for (std::uint32_t r = 0; r < row_count; ++r) {
        const auto position = positions.Next(matrix.size());
        if (!position) {
            // Rows past the matrix have no cells.
            status.MarkDamaged(rows_lost);
            break;
        }
        const std::uint64_t row_start = *position;
        // A row the matrix ends inside keeps the cells before the end.
        if (row_start + row_width > matrix.size()) status.MarkDamaged(rows_lost);
        CPropertyBag row;
        row.Reserve(kept_count);
        for (std::size_t c = 0; c < columns; ++c) {
            const std::uint8_t* column = &info[kTcInfoColumns + c * kColumnSize];
            const std::uint32_t tag = ReadLe32(column);
            const auto type = static_cast<std::uint16_t>(tag & 0xFFFF);
            const auto id = static_cast<std::uint16_t>(tag >> 16);
            if (bitmap.present) {
                const std::uint8_t bit = column[7];
                const std::uint64_t at = row_start + bitmap.offset + bit / 8;
                if (at >= matrix.size() || (matrix[at] & (0x80 >> (bit % 8))) == 0) continue;  // no such cell
            }
            const std::uint64_t cell = row_start + ReadLe16(column + 4);
            const std::size_t width = IsFixed8Type(type) ? 8 : IsInlineType(type) ? InlineCellWidth(type) : 4;
            // A cell that does not lie wholly inside the row data has no value.
            if (cell > matrix.size() || width > matrix.size() - cell) continue;
            const auto cell_bytes = matrix.subspan(cell, width);
            const bool keep = kept[c];
            if (IsFixed8Type(type)) {
                if (keep) row.AddValue(id, type, cell_bytes);
                continue;
            }
            if (IsInlineType(type)) {
                std::uint8_t widened[4] = {0, 0, 0, 0};
                std::copy(cell_bytes.begin(), cell_bytes.end(), widened);
                if (keep) row.AddValue(id, type, widened);
                continue;
            }
            const std::uint32_t hnid = ReadLe32(cell_bytes.data());
            switch (ClassifyHnid(hnid)) {
                case HnidKind::None:
                    // An existing cell without a heap item holds an empty
                    // value; without the bitmap it cannot be told from none.
                    if (bitmap.present && keep) row.AddValue(id, type, {});
                    break;
                case HnidKind::Subnode:
                    if (id == kPropAttachData) {
                        if (keep && subnodes.Find(hnid)) row.AddValue(id, type, cell_bytes);
                    } else if (!taken.insert(hnid).second || !keep) {
                        break;
                    } else {
                        ReadStatus cell_status = ReadStatus::Found();
                        AddSubnodeValue(context, hnid, subnodes, row, id, type, held_room, cell_status);
                    }
                    break;
                case HnidKind::Heap: {
                    std::uint32_t item_start = 0, item_end = 0;
                    if (FetchHeapValue(data, header.page_map, hnid, blocks, item_start, item_end)) {
                        if (!taken.insert(hnid).second || !keep) break;
                        row.AddValue(id, type, data.subspan(item_start, item_end - item_start));
                    } else if (id == kPropAttachData && keep) {
                        row.AddValue(id, type, cell_bytes);
                    }
                    break;
                }
            }
        }
        rows.push_back(std::move(row));
    }
    return status;
}

}  // namespace

ReadStatus ReadNode(ReadingContext& context, std::uint64_t bid_data, std::vector<std::uint8_t>& data,
                    CDataBlockMap* map) {
    // A block noise has hit is read as it is: the heap's reading keeps what
    // still validates.
    ReadStatus status = ReadCheckedBlock(context, bid_data, data);
    if (!status.IsFound() && status.Damage() != ReadDamage::kChecksumMismatch) return status;
    status.AddPart(ReadNodeData(context, data, bid_data, map));
    return status;
}

ReadStatus ReadPropertyContext(ReadingContext& context, std::uint64_t bid_data, CPropertyBag& bag,
                               const CSubnodeMap& subnodes, CDataBlockMap& blocks) {
    std::vector<std::uint8_t> data;
    const ReadStatus node = ReadNode(context, bid_data, data, &blocks);
    if (data.empty()) return node;
    // What the parse left out says more than why (a block's checksum): it
    // is the reason kept.
    const bool noise_hit = node.Damage() == ReadDamage::kChecksumMismatch;
    ReadStatus status = ParsePropertyContextData(context, data, bag, subnodes, &blocks,
                                                 {.headers_only = false, .noise_hit = noise_hit});
    status.AddPart(node);
    return status;
}

ReadStatus ParsePropertyContextData(ReadingContext& context, std::span<const std::uint8_t> data, CPropertyBag& bag,
                                    const CSubnodeMap& subnodes, const CDataBlockMap* blocks,
                                    PropertyContextOptions options) {
    const ReadStatus not_heap = ReadStatus::Damaged(ReadDamage::kNotHeap);
    HeapHeader header;
    if (!ReadHeapHeader(data, header)) return not_heap;
    HeapPageMap page_map;
    const bool page_map_read = ReadHeapPageMap(data, header.page_map, page_map);
    // A property context whose page map noise took still gives what its
    // records hold themselves.
    if (options.noise_hit && header.client == kClientPropertyContext &&
        (!page_map_read || !PageMapHoldsTogether(data, header, page_map))) {
        return ParsePropertyContextWithoutPageMap(context, data, header, bag, subnodes, options.headers_only);
    }
    if (!page_map_read) return not_heap;
    if (header.client == kClientPropertyContext) {
        return ParsePropertyContext(context, data, header, page_map, bag, subnodes, blocks, options.headers_only,
                                    options.noise_hit);
    }
    return header.client == kClientTableContext ? ReadStatus::Found() : not_heap;
}

ReadStatus ParseTableContextData(ReadingContext& context, std::span<const std::uint8_t> data,
                                 const CSubnodeMap& subnodes, const CDataBlockMap* blocks,
                                 std::vector<CPropertyBag>& rows, TableContextOptions options) {
    const ReadStatus not_heap = ReadStatus::Damaged(ReadDamage::kNotHeap);
    HeapHeader header;
    if (!ReadHeapHeader(data, header)) return not_heap;
    if (header.client == kClientPropertyContext) {
        CPropertyBag dropped;
        return ParsePropertyContextData(context, data, dropped, subnodes, blocks, options.as_property_context);
    }
    HeapPageMap page_map;
    if (header.client != kClientTableContext || !ReadHeapPageMap(data, header.page_map, page_map)) return not_heap;
    return ParseTableContext(context, data, header, page_map, subnodes, blocks, rows, options);
}

std::size_t HeldSubnodeBytesPerContext() {
    const std::size_t asked = held_subnode_bytes_for_tests.load(std::memory_order_relaxed);
    return asked != 0 ? asked : kHeldSubnodeBytesPerContext;
}

void SetHeldSubnodeBytesPerContextForTests(std::size_t bytes) {
    held_subnode_bytes_for_tests.store(bytes, std::memory_order_relaxed);
}

}  // namespace pst
