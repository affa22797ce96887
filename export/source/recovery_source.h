// A source file as the window holds it: one recovery session, reached only
// through this object. It opens the file (saying why when it cannot), scans
// it or restores a snapshot of an earlier scan, saves a snapshot, lists a
// folder's items, makes the openings that read an item, and saves checked
// folders or chosen items. What the scan writes to (the folder tree, the
// processing lines, the abort poll) is given once, when it is made.
//
// The session itself stays below: export's jobs and the tests reach it
// through Session(); the window never does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/session/snapshot_file.h"  // the snapshot file's name filter for the window's file dialogs
#include "export/listing/folder_listing.h"
#include "export/opening/item_opening.h"
#include "export/saving/save_pipeline.h"
#include "export/source/listed_item_id.h"
#include "platform/scan_wiring.h"

namespace pst {

class CPstRecovery;

// What opening, restoring or snapshotting a source came to: done, or not,
// with the reason the user is shown (the session's error text).
struct [[nodiscard]] SourceOutcome {
    bool ok = false;
    std::string reason{};
    explicit operator bool() const { return ok; }
};

// The passes a scan runs: quick reads the existing tree and searches the
// whole file only while no folder shows; advanced and raw search it from the
// start, raw putting every recovered message into "All Emails".
enum class ScanMode { kQuick = 0, kAdvanced = 1, kRaw = 2 };

class RecoverySource {
public:
    // temp_root: the folder the session's private work folder is made in
    // (empty for the system temporary folder).
    RecoverySource(std::filesystem::path temp_root, ScanWiring wiring);
    ~RecoverySource();
    RecoverySource(const RecoverySource&) = delete;
    RecoverySource& operator=(const RecoverySource&) = delete;

    // Opens the file read-only and classifies it from its header; not ok when
    // it cannot be read or cannot be a personal-folder file.
    SourceOutcome Open(const std::filesystem::path& source);
    // Runs the passes of the mode over the open source; true when some
    // folder shows below the root item.
    bool Scan(ScanMode mode);
    // Restores the scan a snapshot saved (its source opened unless one is),
    // so the tree and the listings are those of that scan.
    SourceOutcome RestoreSnapshot(const std::filesystem::path& snapshot);
    // Writes the scan to a snapshot file; the file appears only when whole.
    SourceOutcome SaveSnapshot(const std::filesystem::path& snapshot);

    const std::filesystem::path& SourcePath() const;
    TreeItem RootItem() const;
    bool IsOpen() const;
    // True when the tree item is one of the source's folders (not its root
    // or a "TO PARSE" placeholder).
    bool ShowsFolder(TreeItem item) const;

    // Lists a folder's items into the window's views (rows, cards or the
    // planner by folder_type, the tree image code), contacts' card text in
    // the viewing style.
    ListingCounts ListFolder(TreeItem folder, const ListingViews& views, int folder_type);
    // Lists a folder's items that meet the criteria into the search results,
    // keeping the results of the folders searched before.
    ListingCounts SearchFolder(TreeItem folder, const ListingViews& views, ListingCriteria& criteria);

    // A new opening context that reads items of this source.
    std::unique_ptr<ItemOpening> NewOpening();
    // True when the opening reads items of this source.
    bool Reads(const ItemOpening& opening) const;
    // Opens a listed item of this source through an opening it made (see
    // pst::OpenItem): the message file's path, empty when none was made.
    std::filesystem::path OpenItem(ItemOpening& opening, const ListedItemId& item);

    // True when some folder of the source is checked in the tree.
    bool HasCheckedFolder() const;
    SaveReport SaveCheckedFolders(const SaveRequest& request, const SaveServices& services);
    // Saves the chosen items, each into its folder's own destination, as
    // pst::SaveSelectedItems does the rows it is given.
    SaveReport SaveSelectedItems(const SaveRequest& request, std::span<const ChosenItem> items,
                                 const SaveServices& services);

    // The session the source reads through, for export's jobs and the tests.
    CPstRecovery& Session() { return *session_; }
    const CPstRecovery& Session() const { return *session_; }

private:
    std::unique_ptr<CPstRecovery> session_;
};

// Why the file at path cannot be scanned, as the rest of a sentence that
// begins with its name ("is empty: ..."), or nothing when it may be a
// personal-folder file: the scan's own rule, so that the wizard takes every
// file the scan would.
std::optional<std::string> SourceFileRefusal(const std::filesystem::path& path);

inline constexpr const char* kInvalidSnapshotFile = "invalid snapshot file";

// What a snapshot file's header says, checked before any session is made:
// the header's checks (ReadSnapshotHeader's error texts), then the whole body
// (every count and length against the bytes the file holds; a damaged body
// gives "invalid snapshot file"), then the source it names must open
// ("Unable to open sorce file", as the scan says). Nothing is created or
// changed on disk.
struct SnapshotChoice {
    bool ok = false;
    std::string error_text;
    std::filesystem::path source;
    std::filesystem::path temp_root;
};
SnapshotChoice ReadSnapshotChoice(const std::filesystem::path& snapshot);

}  // namespace pst
