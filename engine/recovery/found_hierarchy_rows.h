// The rows of the folders' hierarchy tables that the whole-file scan found by
// their blocks: a table context of a folder lists each subfolder, keyed by
// the subfolder's NID (its row id), with its display name and container
// class. A folder whose own node or block is gone still has its name there
// while its parent's table survives, and the other rows of that table are
// its siblings, whose place tells where it belongs. A folder's own table,
// which the node B-tree still leads to, is read the same way (ReadOwnTable).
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

    // The subfolders the folder's own hierarchy table names, in row order:
    // the table the node B-tree gives for the folder, read with its subnode
    // tree (a row matrix whose subnode tree was cut taken from matrices).
    // None when the node B-tree no longer leads to the table or it cannot be
    // read; a damaged table gives the rows it could read.
    struct Subfolder {
        std::uint64_t nid = 0;
        std::string display_name;
        std::string container_class;  // empty when the row has none
    };
    static std::vector<Subfolder> ReadOwnTable(ReadingContext& context, std::uint64_t folder_nid,
                                               RowMatrixCandidates* matrices = nullptr);

    // The row naming the folder; null when no table found names it.
    const Row* Find(std::uint64_t folder_nid) const;
    // The folder NIDs of the table that gave row, the row's own included.
    const std::vector<std::uint64_t>& Siblings(const Row& row) const { return tables_[row.table]; }
    // The folders the rows name, each once: newest table first, each
    // table's in its row order.
    const std::vector<std::uint64_t>& NamedFolders() const { return named_; }
    // False when a newer table names one of the folders of row's table: that
    // table is an older copy of a hierarchy table written anew since (a
    // folder it lists may have been deleted or moved).
    bool IsCurrent(const Row& row) const { return !superseded_[row.table]; }

private:
    std::unordered_map<std::uint64_t, Row> rows_;
    std::vector<std::vector<std::uint64_t>> tables_;  // newest first
    std::vector<std::uint64_t> named_;
    std::vector<bool> superseded_;  // by table
};

}  // namespace pst
