// The six-step scan of one session: the existing folders (step 1), the
// whole-file scan for lost and deleted data (step 2) and the rebuild of the
// folder tree (steps 3 to 6), or a snapshot in place of the scan.
#include <system_error>

#include "engine/ndb/btree_lookup.h"
#include "engine/session/pst_recovery.h"
#include "engine/session/snapshot_file.h"

namespace pst {

void CPstRecovery::ScanExistingTree(std::vector<NbtEntry>& nodes) {
    if (wiring_.progress) wiring_.progress->SetDetailLine("Please wait...");
    // The pages known grow while the tree is walked; the bar shows the share
    // of them taken so far.
    CollectFolderNodes(reader, nodes, [this](int percent) {
        if (wiring_.progress) wiring_.progress->SetPercent(percent);
    });
}

}  // namespace pst

namespace pst {
namespace {

constexpr const char* kSkipHint = "If you do not want to recover lost/deleted data then you can skip this process.";
constexpr const char* kSearching = "Searching for Lost/Deleted folder(s) and item(s).";

}  // namespace

bool CPstRecovery::RestoreSnapshot(FolderTreeModel* tree, const std::filesystem::path& snapshot) {
    const SnapshotHeaderCheck check = ReadSnapshotHeader(snapshot);
    if (!check.ok) {
        SetErrorText(check.error_text);
        return false;
    }
    if (!reader.source_file.IsOpen() && !OpenSourceFile(check.header.source_path)) return false;
    SetAnsi(check.header.format_kind);
    Set4K(check.header.is_4k);
    all_in_one_mode = check.header.all_in_one_mode;
    return RunScan(tree, false, snapshot);
}

bool CPstRecovery::RunScan(FolderTreeModel* tree, bool search, const std::filesystem::path& snapshot) {
    try {
        return RunScanSteps(tree, search, snapshot);
    } catch (const std::system_error& error) {
        // A found list could not spill to its temporary file (the disk is
        // full): the lists stay in step with what was appended before, but
        // the scan cannot go on.
        SetErrorText(std::string("The scan stopped: ") + error.what());
        if (wiring_.progress) {
            wiring_.progress->SetStepLine("");
            wiring_.progress->SetMessageLine("");
            wiring_.progress->OfferSkip(false);
        }
        return false;
    }
}

bool CPstRecovery::RunScanSteps(FolderTreeModel* tree, bool search, const std::filesystem::path& snapshot) {
    // The scanner reports through the same sinks as the session.
    scanner.progress = wiring_.progress;
    auto set_step = [this](const char* text) { if (wiring_.progress) wiring_.progress->SetStepLine(text); };
    // A damaged name-to-id map gives the names it could read: items still
    // list and open, only without the names it lost, so the outcome is not
    // kept.
    auto load_named_props = [this] { (void)LoadNamedPropMap(reader, named_props); };
    auto set_message = [this](const std::string& text) { if (wiring_.progress) wiring_.progress->SetMessageLine(text); };
    auto end_lines = [&] {
        set_step("");
        set_message("");
    };

    set_step("Step 1 of 6...");
    wiring_.folder_tree = tree;
    search_lost_deleted = search;
    opened_from_snapshot = !snapshot.empty();
    reader.found_block_fallback = false;
    scanned_ = false;
    step1_nodes.clear();
    folder_children.Drop();

    if (opened_from_snapshot) {
        const bool loaded = LoadSnapshot(snapshot);
        MarkScanned();
        if (!loaded) {
            // A damaged snapshot is reported, never shown as a partial tree.
            end_lines();
            return false;
        }
        load_named_props();
        if (all_in_one_mode) {
            // The all-in-one scan showed its table as it was, without the
            // standard folders (each of which would list every message).
            ShowFolderTable();
        } else {
            BuildFolderTree(step1_nodes);
        }
        end_lines();
        return true;
    }

    if (!all_in_one_mode) {
        ScanExistingTree(step1_nodes);
        load_named_props();
        BuildFolderTree(step1_nodes);
    }
    if (PollAbort(reader.abort_poll)) {
        end_lines();
        return true;
    }

    set_step("Step 2 of 6");
    MarkScanned();
    if (wiring_.progress) wiring_.progress->SetDetailLine(kSkipHint);
    const bool shows_folders = tree != nullptr && tree->GetFirstChild(wiring_.source_root_item) != kNoTreeItem;
    if (!search && shows_folders) {
        set_message(std::string(kSearching) + " " + kSkipHint);
        if (wiring_.progress) wiring_.progress->OfferSkip(true);
    } else {
        set_message(kSearching);
    }
    auto withdraw_skip = [this] { if (wiring_.progress) wiring_.progress->OfferSkip(false); };

    scanner.ScanFile();
    load_named_props();
    if (PollAbort(reader.abort_poll)) {
        end_lines();
        withdraw_skip();
        return true;
    }

    set_step("Step 3 of 6...");
    RebuildLostFolders();
    withdraw_skip();
    end_lines();
    return true;
}

}  // namespace pst
