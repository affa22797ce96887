/*
 * Lays out and writes a table context. The constructor fixes each row's layout and column bits.
 * AddRow fills one row, puts large cells on the heap or in subnodes, and records (row id, row
 * number). EmitRow gathers rows in memory and switches to a block stream once they outgrow one
 * heap item. Finish then writes the row index and the column descriptions into the heap, and
 * returns the data tree's top block.
 */
#include "writer/table_context_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "platform/little_endian.h"
#include "engine/ndb/node_ids.h"
#include "writer/property_value.h"

namespace pst::writer {
namespace {

constexpr std::uint8_t kClientTableContext = 0x7C;
constexpr std::size_t kNoSource = std::numeric_limits<std::size_t>::max();

}  // namespace

TableContextWriter::TableContextWriter(NdbWriter& file, std::vector<std::uint32_t> columns, SubnodeList& subnodes)
    : file_(file), subnodes_(subnodes), tree_(file), heap_(tree_, kClientTableContext) {
    // Row id and version first, then the other 8- and 4-byte cells, then the
    // 2-byte and the 1-byte ones, and the cell existence bitmap last.
    std::vector<Column> all;
    all.push_back({kTagRowId, 0, 4, 0, kNoSource});
    all.push_back({kTagRowVersion, 0, 4, 1, kNoSource});
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // A column's bit is its place before sorting: the row id is bit 0, the version bit 1, and
        // caller column i bit i + 2.
        all.push_back({columns[i], 0, CellWidth(static_cast<std::uint16_t>(columns[i] & 0xFFFF)),
                       static_cast<std::uint8_t>(all.size()), i});
    }
    // A column's bit and the column count are each stored in a single byte.
    if (all.size() > 255) throw WriteError("Too many columns in a table");
    // The stable sort orders columns by rank (row id and version, then 8/4-byte, 2-byte, 1-byte
    // cells); within a rank, columns keep the caller's order.
    auto rank = [](const Column& c) {
        if (c.source == kNoSource) return 0;
        return c.width >= 4 ? 1 : c.width == 2 ? 2 : 3;
    };
    std::stable_sort(all.begin(), all.end(), [&](const Column& a, const Column& b) { return rank(a) < rank(b); });
    std::uint16_t offset = 0;
    for (Column& column : all) {
        column.offset = offset;
        offset = static_cast<std::uint16_t>(offset + column.width);
        const int r = rank(column);
        // A column of rank r moves the end of its own group and of every later group, so an empty
        // group ends where the one before it ends. For example, with the row id and version, one
        // 8-byte and one 2-byte column, the offsets are 0, 4, 8 and 16, and ends_ is {16, 18, 18}.
        for (int group = std::max(r - 1, 0); group < 3; ++group) ends_[group] = offset;
    }
    columns_ = std::move(all);
    // The bitmap has one bit per column, rounded up to whole bytes. In the example, 4 columns give
    // 18 + 1 = 19 bytes per row.
    ends_[3] = static_cast<std::uint16_t>(ends_[2] + (columns_.size() + 7) / 8);
    row_size_ = ends_[3];
}

void TableContextWriter::AddRow(std::uint32_t row_id, const std::vector<const OutValue*>& cells) {
    std::vector<std::uint8_t> row(row_size_, 0);
    // Rows are numbered from 0 in the order they are added.
    const std::uint32_t row_number = static_cast<std::uint32_t>(RowCount());
    for (const Column& column : columns_) {
        std::uint8_t* cell = &row[column.offset];
        bool present = true;
        if (column.tag == kTagRowId) {
            WriteLe32(cell, row_id);
        } else if (column.tag == kTagRowVersion) {
            WriteLe32(cell, 1);
        } else {
            // A missing or null cell leaves the value unset, and its existence bit stays clear.
            const OutValue* value = column.source < cells.size() ? cells[column.source] : nullptr;
            const auto type = static_cast<std::uint16_t>(column.tag & 0xFFFF);
            if (value == nullptr) {
                present = false;
            } else if (IsFixed8Type(type) || IsInlineType(type)) {
                const std::vector<std::uint8_t> bytes = FixedBytes(*value, column.width);
                std::copy(bytes.begin(), bytes.end(), cell);
            } else {
                // Any other value goes to the heap or to a subnode, and the cell holds the
                // reference that StoreValue returns.
                WriteLe32(cell, StoreValue(heap_, subnodes_, type, *value));
            }
        }
        // Bits are set from the high bit down: bit 10 goes to bitmap byte 1 with mask 0x20.
        if (present) row[ends_[2] + column.bit / 8] |= static_cast<std::uint8_t>(0x80 >> (column.bit % 8));
    }
    row_index_.push_back(std::uint64_t{row_number} << 32 | row_id);
    EmitRow(row);
}

void TableContextWriter::EmitRow(const std::vector<std::uint8_t>& row) {
    // Once matrix_ exists, every further row goes to the stream, even if it would fit in memory.
    if (!matrix_ && small_matrix_.size() + row.size() <= kMaxHeapItem) {
        small_matrix_.insert(small_matrix_.end(), row.begin(), row.end());
        return;
    }
    // Rows never straddle a block: each block holds as many whole rows as
    // fit, the rest of it is left empty.
    const std::size_t per_block = kMaxBlockData / row_size_;
    auto append = [&](std::span<const std::uint8_t> bytes) {
        matrix_->Append(bytes);
        if (++rows_in_block_ == per_block) {
            const std::size_t used = per_block * row_size_;
            if (used < kMaxBlockData) matrix_->Append(std::vector<std::uint8_t>(kMaxBlockData - used, 0));
            matrix_->EndBlock();
            rows_in_block_ = 0;
        }
    };
    if (!matrix_) {
        matrix_ = std::make_unique<DataTreeWriter>(file_);
        // The rows gathered so far go through append first, so the block packing counts them as
        // well.
        for (std::size_t at = 0; at < small_matrix_.size(); at += row_size_) {
            append(std::span(small_matrix_).subspan(at, row_size_));
        }
        small_matrix_ = {};
    }
    append(row);
}

std::uint64_t TableContextWriter::Finish() {
    std::uint32_t rows_ref = 0;
    // With no rows at all, rows_ref stays 0.
    if (matrix_) {
        rows_ref = subnodes_.NewNid(kNidTypeLtp);
        subnodes_.Add(rows_ref, matrix_->Finish(), 0);
    } else if (!small_matrix_.empty()) {
        rows_ref = heap_.Allocate(small_matrix_);
    }

    // The row index, sorted by row id: (row id, row number) records, each
    // turned into its bytes in its own place (a large folder's index is
    // not copied).
    std::sort(row_index_.begin(), row_index_.end(), [](std::uint64_t a, std::uint64_t b) {
        // The sort looks only at the low 32 bits, which hold the row id.
        return static_cast<std::uint32_t>(a) < static_cast<std::uint32_t>(b);
    });
    // Rewriting each record as little-endian bytes in place leaves, in memory, a 4-byte row id key
    // followed by a 4-byte row number value, ready to be handed to WriteBTreeLevels.
    for (std::uint64_t& record : row_index_) {
        std::uint8_t bytes[8];
        WriteLe64(bytes, record);
        std::memcpy(&record, bytes, sizeof bytes);
    }
    const BTreeOnHeapRoot index_root = WriteBTreeLevels(
        heap_, 4, 4,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(row_index_.data()),
                                      row_index_.size() * sizeof(std::uint64_t)));
    row_index_ = {};
    const std::uint32_t row_index = heap_.Allocate(BTreeOnHeapHeader(4, 4, index_root));

    // The table description, its column descriptions sorted by tag.
    std::vector<Column> by_tag = columns_;
    std::sort(by_tag.begin(), by_tag.end(), [](const Column& a, const Column& b) { return a.tag < b.tag; });
    // The description is a 22-byte header followed by 8 bytes for each column.
    std::vector<std::uint8_t> info(22 + 8 * by_tag.size(), 0);
    info[0] = kClientTableContext;
    info[1] = static_cast<std::uint8_t>(by_tag.size());
    for (int i = 0; i < 4; ++i) WriteLe16(&info[2 + 2 * i], ends_[i]);
    WriteLe32(&info[10], row_index);
    WriteLe32(&info[14], rows_ref);
    WriteLe32(&info[18], 0);
    for (std::size_t i = 0; i < by_tag.size(); ++i) {
        std::uint8_t* desc = &info[22 + 8 * i];
        WriteLe32(desc, by_tag[i].tag);
        WriteLe16(desc + 4, by_tag[i].offset);
        desc[6] = by_tag[i].width;
        desc[7] = by_tag[i].bit;
    }
    // The description is allocated last, and its heap id becomes the heap's root.
    heap_.Finish(heap_.Allocate(info));
    return tree_.Finish();
}

}  // namespace pst::writer
