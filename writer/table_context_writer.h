// A table context written row by row: a heap holding the table's column
// descriptions, the row index (a B-tree-on-heap from row id to row number)
// and the variable-size cell values, and the row matrix, kept on the heap
// while it is small and streamed into a subnode once it is not. Memory holds
// one row-index entry (8 bytes) per row.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "writer/data_tree_writer.h"
#include "writer/heap_writer.h"
#include "writer/property_context_writer.h"
#include "writer/subnode_tree_writer.h"

namespace pst::writer {

// The row id and row version columns every table starts with.
inline constexpr std::uint32_t kTagRowId = 0x67F20003;
inline constexpr std::uint32_t kTagRowVersion = 0x67F30003;

class TableContextWriter {
public:
    // columns: the property tags (id << 16 | type) of the table besides the
    // row id and row version, each at most once. Large values and the row
    // matrix become subnodes in subnodes.
    TableContextWriter(NdbWriter& file, std::vector<std::uint32_t> columns, SubnodeList& subnodes);

    // Appends a row: cells[i] is the value of columns[i] or null.
    void AddRow(std::uint32_t row_id, const std::vector<const OutValue*>& cells);

    // Writes the rest; returns the identifier of the table's data.
    std::uint64_t Finish();

    std::size_t RowCount() const { return row_index_.size(); }

private:
    struct Column {
        std::uint32_t tag;
        std::uint16_t offset;
        std::uint8_t width;
        std::uint8_t bit;
        std::size_t source;  // index into the caller's columns, or SIZE_MAX
    };
    void EmitRow(const std::vector<std::uint8_t>& row);

    NdbWriter& file_;
    SubnodeList& subnodes_;
    DataTreeWriter tree_;
    HeapWriter heap_;
    std::vector<Column> columns_;  // in row layout order
    std::uint16_t ends_[4] = {};   // TCI_4b, TCI_2b, TCI_1b, TCI_bm
    std::size_t row_size_ = 0;
    std::vector<std::uint64_t> row_index_;  // row number << 32 | row id
    std::vector<std::uint8_t> small_matrix_;
    std::unique_ptr<DataTreeWriter> matrix_;  // once the rows outgrow a heap item
    std::size_t rows_in_block_ = 0;
};

}  // namespace pst::writer
