// One kind of destination of a save (EML files, MBOX files, the engine
// process, an IMAP server, ...): it prepares each folder's destination and
// takes each item's message file. The route table (MakeSaveTarget,
// export/saving/item_delivery.h) picks one by the output type; each kind lives in a
// file of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/saving/save_report.h"
#include "platform/folder_tree_model.h"

namespace pst {

class SaveRun;

// One folder about to be saved.
struct SaveFolder {
    TreeItem item = kNoTreeItem;
    std::string tree_text;              // the tree item's text
    std::vector<std::string> levels;    // the folder's path in the file, from the top (not sanitised)
    // Which of the folders of its name below its parent each level is (1 for
    // the first, names compared without ASCII case), so that folders of one
    // name stay apart where names are kept as they are (a new PST).
    std::vector<std::uint32_t> occurrences;
    std::string display_path;           // the levels joined by '\' (for progress and the report)
    std::filesystem::path directory;    // relative output directory: sanitised, unique in this save
    std::string container_class;
};

enum class FolderStep {
    kSaveItems,   // the destination is ready
    kSkipFolder,  // the folder failed (reported); go on with the next folder
    kEndSave,     // the save of this source ends (reported)
};

// How one item's delivery ended.
struct ItemDelivery {
    bool saved = false;
    std::filesystem::path file;  // the file written, when there is one
    SaveFailureReason reason = SaveFailureReason::kCopyFailed;
    std::string detail;
    // The target cannot take more items from this source (the engine process
    // is gone): the rest of the source is not attempted.
    bool end_source = false;
    // The target is still writing the item: FinishDelivery gives the outcome
    // (the pipeline opens the next item meanwhile).
    bool pending = false;
    // The target puts the item's row into the report itself once its
    // outcome is final (a PST file's item when a commit holds it).
    bool deferred = false;
    // The target never tried the item (the engine had ended before it got
    // it): no row, it counts among the items not tried.
    bool not_tried = false;

    static ItemDelivery Saved(std::filesystem::path file = {}) {
        ItemDelivery d;
        d.saved = true;
        d.file = std::move(file);
        return d;
    }
    static ItemDelivery Pending() {
        ItemDelivery d;
        d.pending = true;
        return d;
    }
    static ItemDelivery Deferred() {
        ItemDelivery d;
        d.deferred = true;
        return d;
    }
    // Not tried, and the save of the source ends with it.
    static ItemDelivery NotTried() {
        ItemDelivery d;
        d.not_tried = true;
        d.end_source = true;
        return d;
    }
    static ItemDelivery Failed(SaveFailureReason reason, std::string detail = {}) {
        ItemDelivery d;
        d.reason = reason;
        d.detail = std::move(detail);
        return d;
    }
};

class SaveTarget {
public:
    virtual ~SaveTarget() = default;
    // Before the first folder; false saves nothing (the target has put the
    // reason into the run's report).
    virtual bool Begin(SaveRun& run) = 0;
    virtual FolderStep BeginFolder(SaveRun& run, const SaveFolder& folder) = 0;
    // Delivers the message file of the item just opened (the run holds its
    // job, its running number and the current folder).
    virtual ItemDelivery DeliverItem(SaveRun& run, const std::filesystem::path& message_file) = 0;
    // A target that writes the item's message as it stands (MBOX, EML)
    // takes it as text: the opening composes it in memory, no message file
    // is made, and DeliverMessageText stands in for DeliverItem.
    virtual bool TakesMessageText() const { return false; }
    virtual ItemDelivery DeliverMessageText(SaveRun&, std::string_view) {
        return ItemDelivery::Failed(SaveFailureReason::kCopyFailed);
    }
    // The same for a target that may go on writing the message after the
    // call (its delivery then pending): it may take the text, moving it out.
    virtual ItemDelivery DeliverMessageTextToKeep(SaveRun& run, std::string& message) {
        return DeliverMessageText(run, message);
    }
    // Such a target may have a message made into the form it writes
    // where the message was composed, on an opening worker, so that the
    // save's thread only writes it (MBOX's mboxrd form): PrepareText turns
    // the message into that form, or leaves it and says false for a message
    // the target takes as it is. The workers call it at once: it reads
    // nothing the target changes. DeliverPreparedText then stands in for
    // DeliverMessageText.
    virtual bool PrepareText(std::string&) const { return false; }
    virtual ItemDelivery DeliverPreparedText(SaveRun&, std::string_view) {
        return ItemDelivery::Failed(SaveFailureReason::kCopyFailed);
    }
    // A target through the engine process that takes items opened ahead
    // by the save's workers (asked after Begin): their message as text and
    // their engine property file's bytes (none when not made), the run
    // holding their job; DeliverComposedItem stands in for DeliverItem.
    virtual bool TakesComposedItems() const { return false; }
    virtual ItemDelivery DeliverComposedItem(SaveRun&, std::string_view, const std::optional<std::string>&) {
        return ItemDelivery::Failed(SaveFailureReason::kCopyFailed);
    }
    // Whether a composed item, or an item taken as text, whose message is
    // message_bytes long may be delivered while the target still writes the
    // pending items before it (each one left pending; FinishDelivery gives
    // their outcomes in turn). Asked with one or more pending.
    virtual bool MayDeliverBeside(std::size_t /*pending*/, std::size_t /*message_bytes*/) const { return false; }
    // The outcome of the item DeliverItem left pending; the pipeline asks
    // before it reports anything else and before the next folder or End.
    virtual ItemDelivery FinishDelivery(SaveRun&) { return ItemDelivery::Failed(SaveFailureReason::kCopyFailed); }
    // The items left pending may still be written while the next folder
    // begins (each one's file named before it was delivered): the pipeline
    // then asks for their outcomes only when the folder's start reports
    // something, whose rows must come after theirs.
    virtual bool WritesAcrossFolders() const { return false; }
    // After the last folder, also when the save ended early.
    virtual void End(SaveRun& run) = 0;
    // The item opening asks before it composes: saving through the engine
    // process leaves an RTF body to the engine.
    virtual bool ThroughEngine() const { return false; }
};

}  // namespace pst
