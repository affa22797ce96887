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
class HeldWorkFolders;
class MadeWorkFiles;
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
    std::filesystem::path GetWorkFolder() const;
    // Notes a file just made in the work folder: the next opening deletes
    // it (nothing outside an opening).
    void NoteMadeFile(const std::filesystem::path& path) const;
    // During an opening: a step asked for the work folder or the value
    // folder and none could be made.
    bool WorkFolderMissing() const;

private:
    friend class HeldWorkFolders;
    std::function<std::filesystem::path()> work_folder_;
    HeldWorkFolders* held_ = nullptr;
};

// For one item's opening: the reader's work folder and its context's value
// folder are each looked for once, when a step first asks for it (an item
// whose opening makes no file looks at the disk not at all), and every step
// is given the same folder; they are looked for again (and made again when
// gone) at the next opening. The files the opening's steps make in them
// are noted in made.
class HeldWorkFolders {
public:
    HeldWorkFolders(SourceReader& reader, MadeWorkFiles& made);
    ~HeldWorkFolders();
    HeldWorkFolders(const HeldWorkFolders&) = delete;
    HeldWorkFolders& operator=(const HeldWorkFolders&) = delete;

    const std::filesystem::path& WorkFolder();
    bool FolderMissing() const { return missing_; }

private:
    // The folder find gives, found once into held.
    const std::filesystem::path& Find(const std::function<std::filesystem::path()>& find,
                                      std::optional<std::filesystem::path>& held);

    SourceReader& reader_;
    HeldWorkFolders* outer_;
    MadeWorkFiles* outer_made_;
    // The context's own way to its value folder, while this one stands in.
    std::function<std::filesystem::path()> value_folder_;
    std::optional<std::filesystem::path> work_folder_held_;
    std::optional<std::filesystem::path> value_folder_held_;
    bool missing_ = false;
};

}  // namespace pst
