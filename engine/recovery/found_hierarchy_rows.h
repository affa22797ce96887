// The rows of the folders' hierarchy tables that the whole-file scan found by
// their blocks: a table context of a folder lists each subfolder, keyed by
// the subfolder's NID (its row id), with its display name and container
// class. A folder whose own node or block is gone still has its name there
// while its parent's table survives, and the other rows of that table are
// its siblings, whose place tells where it belongs.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace pst {

struct ReadingContext;
class CSpillList;
class RowMatrixCandidates;

class FoundHierarchyRows {
public:
    struct Row {
        std::string display_name;
        std::string container_class;  // empty when the row has none
        std::size_t table = 0;        // which table gave the row (Siblings)
    };

    // Reads every table-context block of the list, newest BID first (BIDs
    // only grow), and keeps, for each folder NID a row names with a display
    // name, the row of the newest table. A table that is no hierarchy table
    // (its rows are no folders) gives nothing, and so does one that cannot be
    // read. The abort poll of context is asked before each block. A table's
    // row matrix kept in a subnode (its node, and so its subnode tree, is
    // unknown) is taken from matrices when one matches its row index.
    static FoundHierarchyRows Read(ReadingContext& context, CSpillList& table_blocks,
                                   RowMatrixCandidates* matrices = nullptr);

    // The row naming the folder; null when no table found names it.
    const Row* Find(std::uint64_t folder_nid) const;
    // The folder NIDs of the table that gave row, the row's own included.
    const std::vector<std::uint64_t>& Siblings(const Row& row) const { return tables_[row.table]; }

private:
    std::unordered_map<std::uint64_t, Row> rows_;
    std::vector<std::vector<std::uint64_t>> tables_;
};

}  // namespace pst
