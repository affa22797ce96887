// What opening, rendering and listing an item read a source through: the
// reading context (the file, its layout and roots), the named-property map
// and the work folder where values kept in subnodes and the files made for
// an item go. A session hands out its own, which carries the session's
// folder tables as well: an opening reads a damaged item's header from its
// folder's contents table through them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "export/opening/contents_row_fallback.h"

namespace pst {

class CNamedPropMap;
class CPstRecovery;
class ReadingContext;

class SourceReader {
public:
    // The session's reader, with its folder tables.
    explicit SourceReader(CPstRecovery& session);
    // The session's names, work folder and folder tables, with the items
    // read through reading (a context of its own over the session's file:
    // what its reading learns stays in it).
    SourceReader(CPstRecovery& session, ReadingContext& reading);
    // work_folder makes (or gives again) the work folder; empty when there
    // is none.
    SourceReader(ReadingContext& reading, const CNamedPropMap& names,
                 std::function<std::filesystem::path()> work_folder);

    ReadingContext& context;
    const CNamedPropMap& named_props;
    // The session's folder tables; none for a reader made of a reading
    // context alone (an opening worker of a save).
    std::optional<FolderTableReads> folder_tables;
    // The work folder, made on first use; empty when it cannot be made.
    std::filesystem::path GetWorkFolder() const {
        if (!held_work_folder_.empty()) return held_work_folder_;
        return work_folder_ ? work_folder_() : std::filesystem::path();
    }

private:
    friend class HeldWorkFolders;
    std::function<std::filesystem::path()> work_folder_;
    std::filesystem::path held_work_folder_;
};

// For one item's opening, the reader's work folder and its context's value
// folder are looked for once, and every step of the opening is given the
// same folders; they are looked for again (and made again when gone) at
// the next opening. Each asked for them before: three looks at the disk an
// item.
class HeldWorkFolders {
public:
    explicit HeldWorkFolders(SourceReader& reader);
    ~HeldWorkFolders();
    HeldWorkFolders(const HeldWorkFolders&) = delete;
    HeldWorkFolders& operator=(const HeldWorkFolders&) = delete;

    const std::filesystem::path& GetWorkFolder() const { return reader_.held_work_folder_; }

private:
    SourceReader& reader_;
    std::filesystem::path work_before_;
    std::filesystem::path value_before_;
};

}  // namespace pst
