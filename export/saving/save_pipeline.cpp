#include "export/saving/save_pipeline.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <unordered_set>
#include <utility>

#include "engine/ltp/property_bag.h"
#include "engine/session/pst_recovery.h"
#include "export/listing/folder_items.h"
#include "export/saving/item_delivery.h"
#include "export/saving/item_opening_pool.h"
#include "export/opening/mime_message_builder.h"
#include "export/saving/save_run.h"
#include "export/opening/work_files.h"
#include "platform/byte_source.h"
#include "platform/nearby_read_view.h"
#include "platform/failure_reason.h"

namespace pst {
namespace {

// A folder-table row loaded from a snapshot before its tree was rebuilt.
constexpr TreeItem kSnapshotPlaceholderItem = 0xFFFF0000;
constexpr int kMaxTreeDepth = 4096;
// The message file every item of a save by the program's own writers is
// written over.
constexpr char kDirectMessageFileName[] = "SavedItem.eml";
// Items queued ahead per opening worker (SaveWalk::most_queued_).
constexpr std::size_t kQueuedPerWorker = 16;

bool HasCheckedItemAt(const CPstRecovery& session, TreeItem item, int depth) {
    const FolderTreeModel& tree = *session.FolderTree();
    if (depth > kMaxTreeDepth) return false;
    for (TreeItem child = tree.GetFirstChild(item); child != kNoTreeItem; child = tree.GetNextSibling(child)) {
        if (tree.GetCheck(child)) return true;
        if (tree.GetFirstChild(child) != kNoTreeItem && HasCheckedItemAt(session, child, depth + 1)) return true;
    }
    return tree.GetCheck(item) && tree.GetText(item) != session.source_path.string();
}

// The walks and the per-item step of one save.
class SaveWalk {
public:
    SaveWalk(SaveRun& run, SaveTarget& target) : run_(run), target_(target) {}

    void SaveToTarget(const std::function<void()>& walk);
    void SaveCheckedFolders();
    void SaveSelectedItems(std::span<const SelectedItem> items);

private:
    std::optional<SaveFolder> DescribeFolder(TreeItem item);
    // BeginFolder through the target; false when the save of the source ends.
    bool BeginFolder(const SaveFolder& folder, FolderStep& step);
    // The same while items of the folders before are still being written.
    void BeginFolderBesidePending(const SaveFolder& folder, FolderStep& step);
    // The walk reached a folder whose items it is about to walk (total: the
    // count its progress says, 0 for none). In turn, the folder begins here
    // and now; with the pool it begins once the items queued before it are
    // delivered, while its own items are already being opened. False when
    // the save of the source ends.
    bool ReachFolder(const SaveFolder& folder, std::uint32_t total);
    // Begins a folder the walk reached: on the target, its items' counts
    // set and a folder that failed noted.
    bool EnterFolder(const SaveFolder& folder, std::uint32_t total);
    // The walk of a folder's items ended. In turn, its failure ends with it;
    // with the pool that happens when the next folder is entered.
    void LeaveFolder();
    // Saves the rows the folder lists, in their order.
    void SaveFolderItems(TreeItem folder);
    void ProcessItem(const ItemRef& item);
    // Reports an item that was opened (in turn, or by the pool), and hands
    // its message to the target.
    void DeliverOpened(ItemOpenedForSave& opened);
    // The target takes the message as text and writes it itself, or takes
    // it with the engine property file's bytes for the engine: its items
    // may be opened ahead, by the pool (asked once the target has begun).
    bool OpensAhead() const {
        return (target_.TakesMessageText() && !target_.ThroughEngine()) || target_.TakesComposedItems();
    }
    // Starts the pool when the target's items may be opened ahead.
    void StartOpeningPool();
    // Pool: takes the oldest queued item and delivers it (or reports its
    // drop by the delete mode), in the order the walk reached them.
    void DeliverOldestQueued();
    // Pool: delivers every queued item (before the next folder begins and
    // when the walk ends); drops them once the save of the source ended.
    void DeliverQueued();
    // An item handed to the target, with what its report row needs.
    struct DeliveredItem {
        std::string folder;
        std::string subject;
        // What was lost (SavedItemLosses); empty for an item read whole.
        std::string read_in_part;
    };
    // Reports the outcome of an item's delivery (asks the target for it
    // when the delivery was left pending): one row, or one count of the
    // items not tried. A saved item read in part, or whose attached
    // messages nested too deeply were left out, says what was lost.
    void Report(DeliveredItem item, ItemDelivery delivery);
    // Waits for the items the target is still writing until at most keep
    // are left, and reports them.
    void SettlePendingItem(std::size_t keep = 0);
    void SettleOldestPendingItem();
    // The opened item goes to the target as a composed item or as text,
    // which the target may write while it still writes the items before.
    bool GoesWhileOthersAreWritten(const ItemOpenedForSave& opened) const;
    // The opened item is handed to the target (DeliverOpened reports no row
    // of its own for it first), so the target may take it while it still
    // writes the items before, as far as MayDeliverBeside lets it.
    bool GoesToTarget(const ItemOpenedForSave& opened) const;
    bool Stopped();
    // Stopped() for the walk of a folder's items. With the pool, the items
    // are reached ahead of their delivery: the poll is owed, and made when
    // the next item reached is delivered (PayOwedPolls), so that a stop
    // comes between the same two deliveries as when each item was opened
    // in turn.
    bool StoppedInWalk();
    // Makes the polls owed before an item's delivery; false when one of
    // them stopped the save.
    bool PayOwedPolls(std::size_t polls);
    // Pool: forgets the items reached and not delivered.
    void DropQueued();
    // Runs a part of the save; false when it ran out of memory.
    static bool WithinMemory(const std::function<void()>& part);
    // Ends the save of this source for want of memory. The first call
    // names the item in hand (with no subject: the folder being saved, where
    // the item's name is not known); its row is added once the target is
    // closed, after the items still being written have been reported, so
    // that the report ends where the save ended.
    void ReportOutOfMemory(const std::string& folder, const std::string& subject);
    void AddOutOfMemoryRow();

    SaveRun& run_;
    SaveTarget& target_;
    // Set when a failure ends the save of this source. The walk then goes
    // on only to count the items it reaches as not tried (no poll, nothing
    // opened).
    bool source_ended_ = false;
    // An item reached after the save of the source ended (or dropped from
    // the queue then): listed, never tried.
    void CountNotTried(std::size_t count = 1) {
        if (!stop_seen_) run_.report.AddNotTried(count);
    }
    // Reaches the folder (ReachFolder) unless the save of the source has
    // ended, when its items are only counted; false when the save stopped.
    bool ReachFolderOrCount(const SaveFolder& folder, std::uint32_t total) {
        return source_ended_ || ReachFolder(folder, total) || source_ended_;
    }
    // Set once the abort poll asked the save to stop.
    bool stop_seen_ = false;
    // The item in hand when memory ran out, until its row is added.
    std::optional<std::pair<std::string, std::string>> out_of_memory_at_;
    bool out_of_memory_reported_ = false;
    // Set by the item filter when it rejects the item being opened.
    bool filter_rejected_ = false;
    // The folder being walked could not be prepared (its directory, MBOX file
    // or engine folder): each of its items is reported not saved with this
    // outcome, so the counts say how many items were lost with it.
    std::optional<ItemDelivery> folder_failure_;
    void NoteFolderFailure(const SaveFolder& folder);
    // The items the target is still writing, earliest first.
    std::deque<DeliveredItem> pending_;

    // Opens the items ahead on worker threads (null: each item is opened
    // in turn, here).
    std::unique_ptr<ItemOpeningPool> pool_;
    // The items the walk reached and the pool has not delivered, in order:
    // an item the delete mode drops is reported in its place too, and each
    // folder the walk reached comes before its items (the folder begins on
    // the target when it is taken, after every item before it).
    struct QueuedItem {
        ItemRef item;
        bool dropped_by_mode = false;
        // The walk's polls owed before it (StoppedInWalk).
        std::size_t polls_before = 0;
        // Set for a folder: it and the item count its progress says.
        std::shared_ptr<const SaveFolder> folder;
        std::uint32_t folder_item_total = 0;
    };
    // The polls owed since the last item queued.
    std::size_t owed_polls_ = 0;
    std::deque<QueuedItem> queued_;
    // The most items (and folders) queued before the oldest is delivered:
    // enough that the workers go on with the items after a large one while
    // the save waits for it (sixteen per worker; with four the workers sat
    // idle behind the two largest items of a sample, and two made them idle
    // half the time). What they hold is bounded by its bytes besides.
    std::size_t most_queued_ = 0;
    // The crypt method the items opened so far left the reading with (at
    // first the session's, as the save began), which the next item is
    // opened with.
    std::uint32_t crypt_method_ = 0;
};

bool SaveWalk::Stopped() {
    if (source_ended_) return true;
    if (run_.AbortRequested()) {
        run_.report.stopped = true;
        stop_seen_ = true;
        return true;
    }
    return false;
}

bool SaveWalk::StoppedInWalk() {
    // After the save of the source ended the walk only counts.
    if (source_ended_) return stop_seen_;
    if (!pool_) return Stopped();
    if (stop_seen_) return true;
    ++owed_polls_;
    return false;
}

bool SaveWalk::PayOwedPolls(std::size_t polls) {
    for (std::size_t i = 0; i < polls; ++i) {
        if (Stopped()) return false;
    }
    return true;
}

void SaveWalk::DropQueued() {
    if (pool_) pool_->DropQueued();
    if (source_ended_) {
        CountNotTried(static_cast<std::size_t>(
            std::count_if(queued_.begin(), queued_.end(), [](const QueuedItem& queued) { return !queued.folder; })));
    }
    queued_.clear();
    owed_polls_ = 0;
}

bool SaveWalk::WithinMemory(const std::function<void()>& part) {
    try {
        part();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void SaveWalk::ReportOutOfMemory(const std::string& folder, const std::string& subject) {
    source_ended_ = true;
    run_.report.ended_early = true;
    if (out_of_memory_reported_ || out_of_memory_at_) return;
    out_of_memory_at_.emplace(folder, subject);
}

void SaveWalk::AddOutOfMemoryRow() {
    if (!out_of_memory_at_) return;
    out_of_memory_reported_ = true;
    run_.report.AddFailed(out_of_memory_at_->first, out_of_memory_at_->second, SaveFailureReason::kOutOfMemory,
                          std::string(kOutOfMemoryReason) + ": the save ended here");
    out_of_memory_at_.reset();
}

void SaveWalk::SaveToTarget(const std::function<void()>& walk) {
    const SaveRequest& request = run_.request;
    SaveOptions& options = run_.options;
    options.Reset();
    const SaveRoute& route = SaveRouteOf(request.output_type);
    options.target_kind = route.ToMailServer() ? 4 : 0;
    options.engine = target_.ThroughEngine();
    options.single_store = route.single_store;
    options.keep_hierarchy = request.keep_hierarchy;
    options.output_folder = request.destination;
    options.oe_folder_id = request.oe_folder_id;
    options.split_index = request.split_index;
    options.prefix = request.prefix;
    run_.item_format = route.item_format;
    // The engine program takes absolute paths only; a relative output
    // folder is the current directory's.
    std::error_code absolute_error;
    run_.output_folder = request.destination.empty() || route.ToMailServer()
                             ? request.destination
                             : std::filesystem::absolute(request.destination, absolute_error);
    if (absolute_error) run_.output_folder = request.destination;

    run_.opening.viewing = false;
    run_.opening.save_options = options;
    // The engine process reads the item's three files from the work folder.
    run_.opening.exchange_folder = run_.session.GetWorkFolder();
    if (run_.services.item_filter) {
        run_.opening.save_filter = [this](const SaveFilterQuery& query) {
            const bool allowed = run_.services.item_filter(query);
            if (!allowed) filter_rejected_ = true;
            return allowed;
        };
    }
    if (!route.ToMailServer() && !request.destination.empty()) {
        run_.report.output_folders.push_back(request.destination);
    }
    // The program's own writers read each item's message file before the
    // next item is opened: one work file is written over for every item
    // rather than a new one made and deleted per item.
    std::filesystem::path in_place_file;
    run_.opening.message_in_memory = target_.TakesMessageText();
    if (target_.TakesMessageText()) {
        // No message file at all: the target takes the composed text.
    } else if (!target_.ThroughEngine() && !run_.opening.exchange_folder.empty()) {
        in_place_file = run_.opening.exchange_folder / kDirectMessageFileName;
        run_.opening.message_file_in_place = in_place_file;
        run_.opening.kept_work_files = {kDirectMessageFileName};
    }
    // Running out of memory ends the save of this source (an item's step
    // lets it pass): the item written before it is still settled and the
    // target still closed, so that what was saved stays saved and the
    // report says where the save ended.
    const auto ended_for_want_of_memory = [this] { ReportOutOfMemory(run_.current_folder.display_path, {}); };
    // The first item is opened from the crypt method the session's reading
    // was on when the save began.
    crypt_method_ = run_.reading.crypt_method;
    bool began = false;
    if (!WithinMemory([&] { began = target_.Begin(run_); })) {
        ended_for_want_of_memory();
    } else if (began) {
        const bool walked = WithinMemory([&] {
            StartOpeningPool();
            walk();
            // The workers' folders go as soon as the last items are opened.
            if (pool_) pool_->QueueEnded();
            DeliverQueued();
        });
        // Items opened ahead of a save that ended are not reported.
        DropQueued();
        // Nothing more is opened: the workers free what they hold and remove
        // their folders while the last items are written and the target ends.
        if (pool_) pool_->LetWorkersEnd();
        if (!WithinMemory([this] { SettlePendingItem(); }) || !walked) ended_for_want_of_memory();
        if (!WithinMemory([this] { target_.End(run_); })) ended_for_want_of_memory();
    } else {
        // Nothing of the source is tried: the walk counts its items.
        run_.report.ended_early = true;
        source_ended_ = true;
        if (!WithinMemory(walk)) ended_for_want_of_memory();
    }
    AddOutOfMemoryRow();
    pool_.reset();
    run_.opening.message_in_memory = false;
    if (!in_place_file.empty()) {
        run_.opening.message_file_in_place.clear();
        run_.opening.kept_work_files.clear();
        std::error_code ignored;
        std::filesystem::remove(in_place_file, ignored);
    }
}

void SaveWalk::StartOpeningPool() {
    if (!OpensAhead()) return;
    const int workers = SaveOpeningWorkers();
    most_queued_ = kQueuedPerWorker * static_cast<std::size_t>(workers);
    // The engine puts an item's field text into its output itself.
    const bool engine = target_.ThroughEngine();
    ItemOpeningPool::TextPreparer prepare_text;
    if (target_.TakesMessageText()) {
        prepare_text = [&target = target_](std::string& message) { return target.PrepareText(message); };
    }
    pool_ = ItemOpeningPool::Start(run_.session, run_.opening, run_.services.item_filter, workers, !engine, engine,
                                   std::move(prepare_text));
}

std::optional<SaveFolder> SaveWalk::DescribeFolder(TreeItem item) {
    const CPstRecovery& session = run_.session;
    if (session.FolderTree() == nullptr) return std::nullopt;
    SaveFolder folder;
    folder.item = item;
    folder.tree_text = session.FolderTree()->GetText(item);
    const FolderPath path = GetFolderPath(session, item, run_.request.folder_root);
    folder.levels = path.levels;
    folder.display_path = JoinFolderPath(path.levels);
    for (const std::string& level : run_.directory_namer.Assign(path, &folder.occurrences)) folder.directory /= level;
    folder.container_class = GetFolderClassByItem(session, item);
    return folder;
}

bool SaveWalk::BeginFolder(const SaveFolder& folder, FolderStep& step) {
    if (run_.services.progress != nullptr) run_.services.progress->SetStepLine("Saving Folder : " + folder.display_path);
    if (!pending_.empty() && target_.WritesAcrossFolders()) {
        BeginFolderBesidePending(folder, step);
    } else {
        SettlePendingItem();
        if (source_ended_) return false;
        run_.current_folder = folder;
        step = target_.BeginFolder(run_, folder);
    }
    if (source_ended_) return false;
    if (step == FolderStep::kEndSave) {
        run_.report.ended_early = true;
        source_ended_ = true;
        return false;
    }
    return true;
}

void SaveWalk::NoteFolderFailure(const SaveFolder& folder) {
    // The target reported the folder; its reason is the items' reason.
    const auto& rows = run_.report.Rows();
    if (!rows.empty() && rows.back().outcome == SaveOutcome::kFailed && rows.back().scope == SaveRowScope::kFolder &&
        rows.back().folder == folder.display_path) {
        folder_failure_ = ItemDelivery::Failed(rows.back().failure_reason, rows.back().detail);
    } else {
        folder_failure_ = ItemDelivery::Failed(SaveFailureReason::kFolderNotCreated);
    }
}

bool SaveWalk::ReachFolder(const SaveFolder& folder, std::uint32_t total) {
    if (!pool_) return EnterFolder(folder, total);
    // The folder's polls are those the walk owes until here.
    queued_.push_back({{}, false, std::exchange(owed_polls_, 0), std::make_shared<const SaveFolder>(folder), total});
    while (!queued_.empty() && !source_ended_ && !stop_seen_ && queued_.size() > most_queued_) DeliverOldestQueued();
    return !source_ended_ && !stop_seen_;
}

void SaveWalk::BeginFolderBesidePending(const SaveFolder& folder, FolderStep& step) {
    run_.current_folder = folder;
    // What the folder's start reports goes aside; the items before it are
    // awaited only when there is something, and it follows their rows.
    SaveReport folder_report;
    std::swap(run_.report, folder_report);
    step = target_.BeginFolder(run_, folder);
    std::swap(run_.report, folder_report);
    if (step == FolderStep::kSaveItems && folder_report.RowCount() == 0 && folder_report.Message().empty() &&
        folder_report.output_folders.empty() && !folder_report.ended_early) {
        return;
    }
    SettlePendingItem();
    // An item before it ended the save of this source: the folder was never
    // reached, as when the items were awaited before it began.
    if (source_ended_) return;
    run_.report.Append(folder_report);
}

bool SaveWalk::EnterFolder(const SaveFolder& folder, std::uint32_t total) {
    // The failure of the folder before ends with its items.
    folder_failure_.reset();
    FolderStep step = FolderStep::kSaveItems;
    if (!BeginFolder(folder, step)) return false;
    if (step == FolderStep::kSkipFolder) NoteFolderFailure(folder);
    run_.items_done = 0;
    run_.folder_item_total = total;
    return true;
}

void SaveWalk::LeaveFolder() {
    if (!pool_) folder_failure_.reset();
}

void SaveWalk::SaveCheckedFolders() {
    CPstRecovery& session = run_.session;
    if (session.FolderTree() == nullptr) return;
    const FolderTreeModel& tree = *session.FolderTree();
    for (std::size_t i = 0; i < session.folders.Size(); ++i) {
        if (StoppedInWalk()) return;
        const FolderEntry entry = session.folders[i];
        if (entry.tree_item == kNoTreeItem || entry.tree_item == kSnapshotPlaceholderItem) continue;
        if (!tree.GetCheck(entry.tree_item)) continue;
        if (run_.services.folder_filter && !run_.services.folder_filter(tree.GetText(entry.tree_item))) continue;
        const std::optional<SaveFolder> folder = DescribeFolder(entry.tree_item);
        if (!folder) continue;
        if (!ReachFolderOrCount(*folder, entry.item_count > 0 ? static_cast<std::uint32_t>(entry.item_count) : 0)) {
            return;
        }
        SaveFolderItems(entry.tree_item);
        LeaveFolder();
    }
}

void SaveWalk::SaveSelectedItems(std::span<const SelectedItem> items) {
    // The folders in the order of their first row, each saved once with all
    // of its rows, into its own destination.
    std::vector<TreeItem> order;
    std::unordered_set<TreeItem> seen;
    for (const SelectedItem& row : items) {
        if (seen.insert(row.folder).second) order.push_back(row.folder);
    }
    for (const TreeItem folder_item : order) {
        if (StoppedInWalk()) return;
        const std::optional<SaveFolder> folder = DescribeFolder(folder_item);
        if (!folder) continue;
        // The progress counts against the rows chosen in this folder (a
        // total of 0 would tell every row as a found-again deleted item).
        const auto chosen = static_cast<std::uint32_t>(
            std::count_if(items.begin(), items.end(), [&](const SelectedItem& row) { return row.folder == folder_item; }));
        if (!ReachFolderOrCount(*folder, chosen)) return;
        for (const SelectedItem& row : items) {
            if (row.folder != folder_item) continue;
            if (StoppedInWalk()) return;
            ProcessItem(row.item);
        }
        LeaveFolder();
    }
}

void SaveWalk::SaveFolderItems(TreeItem folder) {
    // The rows the folder lists, in their order; without the deleted items
    // the ones the whole-file scan found are not walked at all.
    const std::int32_t mode = run_.request.delete_mode;
    const bool with_found = mode == delete_mode::kAllItems || mode == delete_mode::kDeletedOnly;
    const FoundItems found = with_found ? FoundItems::kInclude : FoundItems::kLeaveOut;
    ForEachFolderItem(run_.session, folder, found, [this] { return StoppedInWalk(); },
                      [this](const ItemRef& item) { ProcessItem(item); });
}

void SaveWalk::ProcessItem(const ItemRef& item) {
    if (StoppedInWalk()) return;
    if (source_ended_) {
        CountNotTried();
        return;
    }
    SaveReport& report = run_.report;
    const std::string& folder = run_.current_folder.display_path;
    const std::int32_t mode = run_.request.delete_mode;
    const bool dropped_by_mode = (mode == delete_mode::kWithoutDeleted && item.status != 0) ||
                                 (mode == delete_mode::kDeletedOnly && item.status == 0);
    if (pool_) {
        // Opened ahead; delivered in this order once a few are queued.
        queued_.push_back({item, dropped_by_mode, std::exchange(owed_polls_, 0), nullptr, 0});
        if (!dropped_by_mode) pool_->Queue(item, crypt_method_);
        while (!queued_.empty() && !source_ended_ && !stop_seen_ &&
               (queued_.size() > most_queued_ || pool_->WaitingBytes() > ItemOpeningPool::kMaxWaitingBytes)) {
            DeliverOldestQueued();
        }
        return;
    }
    if (dropped_by_mode) {
        SettlePendingItem();
        if (source_ended_) return CountNotTried();
        report.AddDropped(folder, {}, SaveDropReason::kDeleteMode);
        return;
    }
    // The engine property file goes when the item's step ends (only a save
    // through the engine writes one).
    TempFileGuard property_file;
    if (target_.ThroughEngine() && !run_.opening.exchange_folder.empty() && !run_.opening.keep_property_file) {
        property_file.Assign(run_.opening.exchange_folder / kEnginePropertyFileName);
    }
    // The program's own writers put a contact's, task's, journal entry's or
    // calendar item's field text into its message (the engine does so itself).
    ItemOpenedForSave opened =
        OpenItemForSave(run_.opening, filter_rejected_, item, crypt_method_, !target_.ThroughEngine());
    crypt_method_ = opened.crypt_after;
    // The item before this one was written meanwhile; its outcome comes
    // first in the report, and an engine gone with it ends the source here.
    // A target that goes on writing a few items (PDF) may take this one
    // beside them when it goes to the target at all.
    if (GoesToTarget(opened)) {
        while (!pending_.empty() && !target_.MayDeliverBeside(pending_.size(), 0)) SettleOldestPendingItem();
    } else {
        SettlePendingItem();
    }
    if (source_ended_) return CountNotTried();
    DeliverOpened(opened);
}

void SaveWalk::DeliverOldestQueued() {
    const QueuedItem next = std::move(queued_.front());
    queued_.pop_front();
    if (!PayOwedPolls(next.polls_before)) {
        DropQueued();
        return;
    }
    if (next.folder) {
        if (!EnterFolder(*next.folder, next.folder_item_total)) DropQueued();
        return;
    }
    if (next.dropped_by_mode) {
        SettlePendingItem();
        if (source_ended_) return CountNotTried();
        run_.report.AddDropped(run_.current_folder.display_path, {}, SaveDropReason::kDeleteMode);
        return;
    }
    ItemOpenedForSave opened = pool_->TakeOldest();
    if (opened.crypt_before != crypt_method_ || opened.wants_session || opened.wants_engine) {
        // The item before it left the reading on another crypt method than
        // this one was opened with, or the item's damage needs what only the
        // session reads (its folder's table), or an embedded message of it
        // is converted by the engine: it is opened again, here, as it would
        // have been in turn.
        opened = OpenItemForSave(run_.opening, filter_rejected_, next.item, crypt_method_, !target_.ThroughEngine());
    } else if (target_.TakesComposedItems()) {
        // The target finds the item's job and damage where an opening here
        // leaves them.
        OpenedItem& item = run_.opening.item;
        item.job = std::move(opened.job);
        item.read_in_part = opened.read_in_part;
        item.read_damage = opened.read_damage;
        run_.opening.embedded_left_out = opened.embedded_left_out;
    }
    crypt_method_ = opened.crypt_after;
    // A composed item may go to the target while it writes the ones before.
    if (GoesWhileOthersAreWritten(opened)) {
        const std::size_t message_bytes = opened.message.text->size();
        while (!pending_.empty() && !target_.MayDeliverBeside(pending_.size(), message_bytes)) {
            SettleOldestPendingItem();
        }
    } else {
        SettlePendingItem();
    }
    if (source_ended_) return CountNotTried();
    DeliverOpened(opened);
    // The target has written or copied what it takes of the item.
    pool_->GiveBack(std::move(opened));
}

bool SaveWalk::GoesWhileOthersAreWritten(const ItemOpenedForSave& opened) const {
    return (target_.TakesComposedItems() || target_.TakesMessageText()) && opened.message.text && GoesToTarget(opened);
}

bool SaveWalk::GoesToTarget(const ItemOpenedForSave& opened) const {
    return opened.message.Made() && opened.HoldsSomething() && !folder_failure_ && !opened.field_text_failure;
}

void SaveWalk::DeliverQueued() {
    if (!pool_) return;
    while (!queued_.empty() && !source_ended_ && !stop_seen_) DeliverOldestQueued();
    // The polls the walk made after its last item.
    if (!source_ended_ && !stop_seen_) PayOwedPolls(std::exchange(owed_polls_, 0));
    if (source_ended_ || stop_seen_) DropQueued();
}

void SaveWalk::DeliverOpened(ItemOpenedForSave& opened) {
    SaveReport& report = run_.report;
    const std::string& folder = run_.current_folder.display_path;
    // An item of which nothing could be read failed: it is no empty item.
    // One whose header was lost but whose recipients, attachments or body
    // could be read is saved with them, read in part.
    const bool nothing_read = opened.read_in_part && !opened.HoldsSomething();
    if (nothing_read && !opened.filter_rejected) {
        report.AddFailed(folder, opened.subject, SaveFailureReason::kOpenFailed, ReadDamageUserText(opened.read_damage));
        return;
    }
    if (!opened.message.Made()) {
        if (opened.filter_rejected) {
            report.AddDropped(folder, {}, SaveDropReason::kFilteredOut);
        } else if (opened.error.empty() && !opened.HoldsSomething()) {
            report.AddDropped(folder, {}, SaveDropReason::kEmptyItem);
        } else {
            report.AddFailed(folder, opened.subject, SaveFailureReason::kOpenFailed,
                             opened.error.empty() ? "no message file was made" : opened.error);
        }
        return;
    }
    if (!opened.HoldsSomething()) {
        report.AddDropped(folder, {}, SaveDropReason::kEmptyItem);
        return;
    }

    ++run_.items_done;
    if (ProgressSink* progress = run_.services.progress) {
        progress->SetMessageLine(opened.subject);
        const std::uint32_t total = run_.folder_item_total;
        if (total != 0 && run_.items_done <= total) {
            progress->SetStepLine("Saving " + std::to_string(run_.items_done) + " of " + std::to_string(total));
            progress->SetPercent(static_cast<int>(std::uint64_t{run_.items_done} * 100 / total));
        } else {
            progress->SetStepLine("Saving Deleted Item(s) " + std::to_string(run_.items_done) + " ");
            progress->StepIt();
        }
    }
    if (opened.field_text_failure) std::rethrow_exception(opened.field_text_failure);

    ItemDelivery delivery;
    try {
        if (folder_failure_) {
            delivery = *folder_failure_;
        } else if (opened.message.text && target_.TakesMessageText()) {
            delivery = opened.text_prepared ? target_.DeliverPreparedText(run_, *opened.message.text)
                                            : target_.DeliverMessageTextToKeep(run_, *opened.message.text);
        } else if (opened.message.text && target_.TakesComposedItems()) {
            delivery = target_.DeliverComposedItem(run_, *opened.message.text, opened.engine_property_bytes);
        } else {
            delivery = target_.DeliverItem(run_, opened.message.file);
        }
    } catch (const std::bad_alloc&) {
        // The item is named in the report before the save ends.
        ReportOutOfMemory(folder, opened.subject);
        throw;
    } catch (const std::exception& failure) {
        delivery = ItemDelivery::Failed(SaveFailureReason::kCopyFailed, FailureReason(failure));
    }
    DeliveredItem delivered{folder, opened.subject, opened.ReadInPart()};
    if (delivery.pending) {
        pending_.push_back(std::move(delivered));
        return;
    }
    // Its row comes after those of the items still being written; none
    // when the save of this source ended with one of them (the target never
    // had it).
    SettlePendingItem();
    if (source_ended_ && !delivery.end_source) return CountNotTried();
    Report(std::move(delivered), std::move(delivery));
}

void SaveWalk::SettlePendingItem(std::size_t keep) {
    while (pending_.size() > keep) SettleOldestPendingItem();
}

void SaveWalk::SettleOldestPendingItem() {
    DeliveredItem item = std::move(pending_.front());
    pending_.pop_front();
    ItemDelivery delivery;
    try {
        delivery = target_.FinishDelivery(run_);
    } catch (const std::bad_alloc&) {
        ReportOutOfMemory(item.folder, item.subject);
        throw;
    } catch (const std::exception& failure) {
        delivery = ItemDelivery::Failed(SaveFailureReason::kCopyFailed, FailureReason(failure));
    }
    Report(std::move(item), std::move(delivery));
}

void SaveWalk::Report(DeliveredItem item, ItemDelivery delivery) {
    SaveReport& report = run_.report;
    if (delivery.not_tried) {
        CountNotTried();
    } else if (delivery.saved) {
        report.AddSaved(std::move(item.folder), std::move(item.subject), std::move(delivery.file),
                        std::move(item.read_in_part));
    } else if (delivery.deferred) {
        // Its row comes from the target.
    } else {
        report.AddFailed(item.folder, item.subject, delivery.reason, delivery.detail);
    }
    if (delivery.end_source) {
        source_ended_ = true;
        report.ended_early = true;
    }
}

}  // namespace

SaveRun::SaveRun(CPstRecovery& owner, const SaveRequest& save_request, const SaveServices& save_services)
    : session(owner), request(save_request), services(save_services), opening(SourceReader(owner, reading)) {
    ByteSource* file = owner.reader.source_file.Source();
    reading.CloneFrom(owner.reader, file != nullptr ? std::make_unique<NearbyReadView>(*file) : nullptr);
    // The session's stop request and work folder, as the session's wiring
    // gives them.
    reading.abort_poll = [&owner] { return PollAbort(owner.reader.abort_poll); };
    reading.value_folder = [&owner] { return owner.GetWorkFolder(); };
}

bool SaveRun::AbortRequested() {
    return services.abort_poll ? services.abort_poll() : PollAbort(session.reader.abort_poll);
}

void SaveRun::Notify(std::string_view text) {
    if (services.prompter != nullptr) services.prompter->Ask(text, PromptButtons::Ok, PromptIcon::Warning);
}

bool HasCheckedItem(const CPstRecovery& session, TreeItem item) {
    if (session.FolderTree() == nullptr || item == kNoTreeItem) return false;
    return HasCheckedItemAt(session, item, 0);
}

bool HasCheckedFolder(const CPstRecovery& session) { return HasCheckedItem(session, session.SourceRootItem()); }

SaveReport SaveCheckedFolders(CPstRecovery& session, const SaveRequest& request, const SaveServices& services) {
    SaveRun run(session, request, services);
    const std::unique_ptr<SaveTarget> target = MakeSaveTarget(request.output_type);
    SaveWalk walk(run, *target);
    walk.SaveToTarget([&walk] { walk.SaveCheckedFolders(); });
    return std::move(run.report);
}

SaveReport SaveSelectedItems(CPstRecovery& session, const SaveRequest& request, std::span<const SelectedItem> items,
                             const SaveServices& services) {
    SaveRun run(session, request, services);
    const std::unique_ptr<SaveTarget> target = MakeSaveTarget(request.output_type);
    SaveWalk walk(run, *target);
    walk.SaveToTarget([&walk, items] { walk.SaveSelectedItems(items); });
    return std::move(run.report);
}

}  // namespace pst
