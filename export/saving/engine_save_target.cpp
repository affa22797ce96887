// Output through the engine process: a PST file (one store for all folders,
// restarted on a new file when it reaches the split size) or one file per
// item (MSG, TXT, RTF, DOC, HTML, MHTML).
//
// Each item's message file, job file and property file are left in the work
// folder, then command 1126 names the target. For a PST, MSG or document
// file the message carries its attachments unencoded: the engine takes
// only their bytes from it (MHTML and PDF keep base64, their output being
// the message or its page). An engine that ends while
// saving is one failure and ends the save of this source, with one message.
//
// An item the engine took for its PST file is reported only once a commit
// of the file holds it (export/saving/pst_commit_ledger.h): a file cut short by a
// full disk, a killed engine or a failed close holds exactly the items the
// report counts as saved, and the others are reported as not saved.
//
// The engine writes an item (into the PST, or its own file) while the next
// one is opened: the opening keeps its property files in a staging folder
// of this target and leaves the engine's three input files in the work
// folder alone, and each item's files take their place there only once the
// engine has answered for the item before (it reads them by their fixed
// names). The PDF route, whose step does more than one command per item,
// has the engine write every item in turn; the step prints and converts an
// item while the engine writes the next ones (export/saving/pdf_save_step.h).
//
// A PST file (not split) takes up to four items at a time, a file per item
// up to sixteen small ones and four large ones (behind a large one, small
// ones up to the twenty slot folders): the engine reads each
// item's files from the folder named in its command, one of this target's
// slot folders in turn, so the next items are posted while the engine still
// writes the ones before and neither side waits for the other's every step
// (a few items in hand let the engine go on when the save's thread is slow
// to be woken for an answer). The engine writes the files of several items
// at once, on threads of its own, and answers for them in command order; a
// slot folder is written again only once the item that used it was
// answered (there are as many as items may be posted). A file's
// name is chosen here, in command order, before its item is posted. An
// item answered while a later one is awaited has its failure reported here
// (its success, as always, by the commit ledger).
//
// Items opened ahead by the save's workers (every route but PDF) come with
// their message text and property file's bytes in memory: they are written
// straight over the engine's input files in the slot folder the engine reads
// next (it has answered for the item that used them before), with no
// staging folder and no swap. The slot folders are this target's own, so
// their three files stay open from item to item (KeptWorkFile).
#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/session/pst_recovery.h"
#include "export/engine_client/engine_protocol.h"
#include "export/saving/item_delivery.h"
#include "export/engine_client/pst_engine_client.h"
#include "export/saving/save_run.h"
#include "export/opening/work_files.h"
#include "export/saving/pst_commit_ledger.h"
#include "platform/kept_work_file.h"
#include "platform/replace_file.h"
#include "platform/utf16.h"
#include "platform/work_folder.h"
#include "writer/ndb_writer.h"

namespace pst {
namespace {

// The engine's own reason follows these texts: what failed, the path and
// the system's words ("The folder ... cannot be written: Permission denied").
constexpr char kEngineStartFailedMessage[] = "The save could not be started";
constexpr char kEngineStartRemedy[] =
    "Choose a destination folder you may write to, with free space, and save again.";
constexpr char kEngineEndedRemedy[] = "Save again.";
constexpr char kSplitRestartFailedMessage[] = "Some problem occurs while saving";
constexpr char kEngineGoneMessage[] =
    "The engine process ended while saving; the rest of this file was not saved.";
constexpr char kItemMessageFileName[] = "EmlFile.Eml";
constexpr char kUncommittedDetail[] =
    "the engine process ended before a commit of the PST file held the item";

// The room of the record fields, in UTF-16 units without the ending zero.
constexpr std::size_t kOpenFieldUnits = 259;
constexpr std::size_t kFolderFieldUnits = 4999;
constexpr std::size_t kItemFieldUnits = 299;

// How many items a PST file (not split) takes at a time, each in a slot
// folder of its own; and a file per item (the engine writes up to three of
// them at once, and reads the next one's command meanwhile). The engine
// names the files in turn, so a large item (kLargeItemFileBytes) holds up
// the answers behind it: with sixteen small items posted besides the large
// ones, the small items after it are written meanwhile, and a few large
// items posted do not stop the small ones behind them, which may take
// every slot folder while a large one is posted (a killed engine then
// leaves no more items unanswered than the slot folders hold). The
// messages posted and not yet answered stay under kMostPostedFileBytes
// (one item goes at any size).
constexpr std::size_t kPstItemsInFlight = 4;
constexpr std::size_t kSmallItemFilesInFlight = 16;
constexpr std::size_t kLargeItemFilesInFlight = 4;
constexpr std::size_t kItemFilesInFlight = kSmallItemFilesInFlight + kLargeItemFilesInFlight;
constexpr std::size_t kMostPostedFileBytes = 64u << 20;

bool IsLargeItemMessage(std::size_t message_bytes) { return message_bytes >= kLargeItemFileBytes; }

// A folder of the target's own that holds one posted item's input files for
// the engine, with the three files kept open from item to item.
struct EngineSlotFolder {
    std::unique_ptr<WorkFolder> folder;
    KeptWorkFile message, properties, job;

    explicit EngineSlotFolder(std::unique_ptr<WorkFolder> made)
        : folder(std::move(made)),
          message(folder->Path() / kItemMessageFileName),
          properties(folder->Path() / kEnginePropertyFileName),
          job(folder->Path() / kJobFileName) {}
    // Other files are about to be moved onto the names.
    void Forget() {
        message.Forget();
        properties.Forget();
        job.Forget();
    }
};

// Puts an item's input files for the engine into the slot folder given
// (none: the work folder) and says which folder that was; an outcome when
// they could not be put there.
using ItemFilesPlacer = std::function<std::optional<ItemDelivery>(std::filesystem::path& work, EngineSlotFolder* slot)>;

struct ItemFileKind {
    const char* extension;
    std::int32_t engine_type;
};

// The per-item file of a format code.
std::optional<ItemFileKind> ItemFileKindOf(std::int32_t format) {
    switch (format) {
        case item_output_format::kMsg: return ItemFileKind{".msg", engine_item_type::kUnicodeMsg};
        case item_output_format::kTxt: return ItemFileKind{".txt", engine_item_type::kText};
        case item_output_format::kRtf: return ItemFileKind{".rtf", engine_item_type::kRtf};
        case item_output_format::kDoc: return ItemFileKind{".doc", engine_item_type::kDoc};
        case item_output_format::kHtml: return ItemFileKind{".HTML", engine_item_type::kHtml};
        case item_output_format::kMhtml: return ItemFileKind{".mht", engine_item_type::kMhtml};
        case item_output_format::kEml: return ItemFileKind{".eml", engine_item_type::kEml};
        default: return std::nullopt;
    }
}

// The engine folder path of a folder: its names as the source holds them (a
// PST holds any name; only a file system's names are sanitised), each with
// its place among the folders of that name, so folders of one name stay apart.
std::string EngineFolderPath(const SaveFolder& folder) {
    std::vector<EngineFolderLevel> levels;
    for (std::size_t i = 0; i < folder.levels.size(); ++i) {
        levels.push_back({folder.levels[i], i < folder.occurrences.size() ? folder.occurrences[i] : 1});
    }
    return EncodeEngineFolderPath(levels);
}

class EngineSaveTarget final : public SaveTarget {
public:
    EngineSaveTarget(SaveOutputType type, EngineItemStep item_step)
        : pst_(type == SaveOutputType::kPst), item_step_(std::move(item_step)) {}

    bool ThroughEngine() const override { return true; }

    bool Begin(SaveRun& run) override {
        client_ = std::make_unique<CPstEngineClient>(
            run.services.engine_program.empty() ? DefaultEngineProgramPath() : run.services.engine_program);
        client_->SetReplyHandler([this, &run](std::uint32_t code, std::span<const std::uint8_t> record) {
            if (code == kEngineReplyStoreSize) {
                if (const auto size = DecodeEngineStoreSizeReply(record)) run.output_store_size = *size;
            } else if (code == kEngineReplyStoreName) {
                // It comes before the engine writes to the file: an engine
                // that ends before the file's first commit leaves a file
                // the ledger knows of.
                if (const auto name = DecodeEngineStoreNameReply(record)) {
                    run.report.stores.push_back({name->pst_file_name, name->store_name});
                    store_listed_ = true;
                    // The name alone when the path did not fit the reply.
                    std::filesystem::path path(name->pst_file_name);
                    if (!path.is_absolute()) path = run.output_folder / path;
                    ledger_.BeginStore(path);
                }
            } else if (code == kEngineReplyStoreCommit) {
                if (const auto commit = DecodeEngineStoreCommitReply(record)) {
                    if (commit->state == EngineCommitState::kRemoved) UnlistStore(run);
                    ledger_.Committed(*commit);
                    ledger_.ReportCommitted(run.report);
                    if (ledger_.StoreFull()) {
                        ledger_.LoseUncommitted(run.report, SaveFailureReason::kCopyFailed,
                                                "not in the PST file, which took no more items: " + commit->reason);
                    }
                }
            }
        });
        client_->SetVanishedHandler([this] { gone_ = true; });
        ended_.reset();
        unanswered_outcome_.reset();
        posted_files_.clear();
        earlier_destinations_.clear();
        posted_bytes_ = 0;
        posted_large_ = 0;
        settled_.clear();
        // The window stays responsive while the engine works on a command.
        if (run.services.abort_poll) client_->SetWhileWaiting([&run] { (void)run.services.abort_poll(); });
        std::string detail;
        // A file per item (not PDF): the engine starts while the first items
        // are opened, and its start is awaited before it is first needed.
        const bool start_behind = !pst_ && !item_step_;
        start_failed_ = false;
        if (!StartEngine(run, detail, !start_behind)) {
            ReportStartFailure(run, detail);
            return false;
        }
        start_pending_ = start_behind;
        run.opening.convert_embedded = [this, &run](const std::filesystem::path& message_file) {
            return ConvertEmbeddedMessage(run, message_file);
        };
        if (pst_ || !item_step_) PrepareOverlap(run);
        run.opening.unencoded_attachments = TakesAttachmentBytesOnly(run);
        return true;
    }

    FolderStep BeginFolder(SaveRun& run, const SaveFolder& folder) override {
        if (!pst_) {
            // The items still posted keep the folder their files go into.
            if (!posted_files_.empty() && run.folder_destination) {
                earlier_destinations_.push_back(std::move(run.folder_destination));
            }
            return PrepareFolderDirectory(run);
        }
        // The items of the folder before go into it (reported already when the engine went).
        SettleInFlight(run, 0);
        if (ended_) return FolderStep::kEndSave;
        const std::string path = EngineFolderPath(folder);
        if (Utf16Length(path) > kFolderFieldUnits) {
            run.report.AddFolderFailed(folder.display_path, SaveFailureReason::kPathTooLong, path);
            return FolderStep::kSkipFolder;
        }
        engine_folder_path_ = path;
        engine_folder_item_ = folder.item;
        folder_error_.clear();
        if (client_->SendFolder(path, GetFolderKind(folder.container_class))) return FolderStep::kSaveItems;
        if (Gone()) {
            ReportGone(run, folder.display_path, {});
            return FolderStep::kEndSave;
        }
        // Each of its items is reported as not saved, with this reason; none
        // goes into another folder.
        folder_error_ = "the engine did not make the folder " + path + ": " + client_->LastFailure();
        return FolderStep::kSaveItems;
    }

    ItemDelivery DeliverItem(SaveRun& run, const std::filesystem::path& message_file) override {
        if (!EngineStarted(run)) return NotAttempted();
        if (pst_ && !folder_error_.empty()) {
            return ItemDelivery::Failed(SaveFailureReason::kEngineCommandFailed, folder_error_);
        }
        return SaveItemFile(run, message_file);
    }

    // Only where an item may be posted while the one before is written.
    bool TakesComposedItems() const override { return staging_ != nullptr; }

    // A file per item is named before it is posted: the engine goes on
    // writing the items posted while the next folder begins.
    bool WritesAcrossFolders() const override { return !pst_ && !item_step_ && staging_ != nullptr; }

    ItemDelivery DeliverComposedItem(SaveRun& run, std::string_view message,
                                     const std::optional<std::string>& property_file) override {
        if (!EngineStarted(run)) return NotAttempted();
        if (pst_ && !folder_error_.empty()) {
            return ItemDelivery::Failed(SaveFailureReason::kEngineCommandFailed, folder_error_);
        }
        // The items before may still be written: this one goes into the
        // next slot folder.
        while (!posted_files_.empty() && !RoomToPost(message.size())) SettleOldestPosted(run);
        const ItemFilesPlacer place = [&](std::filesystem::path& work, EngineSlotFolder* slot) {
            return WriteComposedItemFiles(run, message, property_file, work, slot);
        };
        return pst_ ? PostPstItem(run, place) : PostItemFile(run, place, message.size());
    }

    // A file of its own per item: composed items as long as RoomToPost lets
    // them be posted, each item's files in a slot folder of its own (PST:
    // one pending, see FinishPstDelivery). Every pending item is posted or
    // answered here, so the ones answered count as well.
    // A step of its own (PDF) says how many of its items may be pending.
    bool MayDeliverBeside(std::size_t pending, std::size_t message_bytes) const override {
        if (item_step_) return pending < item_step_.most_pending;
        return !pst_ && pending < SlotsInTurn() && RoomToPost(message_bytes);
    }

    ItemDelivery FinishDelivery(SaveRun& run) override {
        if (pst_) return FinishPstDelivery(run);
        if (item_step_ && item_step_.finish) return item_step_.finish(run);
        if (settled_.empty() && !posted_files_.empty()) SettleOldestPosted(run);
        if (settled_.empty()) {
            return ItemDelivery::Failed(SaveFailureReason::kEngineCommandFailed, "the engine was given no item");
        }
        ItemDelivery delivery = std::move(settled_.front());
        settled_.pop_front();
        return delivery;
    }

    void End(SaveRun& run) override {
        // An engine that failed to start is reported even when no item needed it.
        EngineStarted(run);
        SettlePostedItem(run);
        SettleInFlight(run, 0);
        if (client_) CloseEngine(run);
        run.opening.unencoded_attachments = false;
        // The engine reads none of them once it has answered the close: they
        // go while it ends (the client reaps it when it goes).
        RemoveWorkFolders(run);
    }

private:
    bool Gone() const { return gone_ || !client_->IsRunning(); }

    // Whether the engine takes only the attachments' bytes from the item's
    // message (a PST, MSG or document file), so that the message may carry
    // them unencoded; not where the message's text is the output (MHTML,
    // EML) or is shown (a PDF's page).
    bool TakesAttachmentBytesOnly(const SaveRun& run) const {
        if (pst_) return true;
        if (item_step_) return false;
        const std::optional<ItemFileKind> kind = ItemFileKindOf(run.item_format);
        if (!kind) return false;
        switch (kind->engine_type) {
            case engine_item_type::kUnicodeMsg:
            case engine_item_type::kMsgOrStore:
            case engine_item_type::kText:
            case engine_item_type::kHtml:
            case engine_item_type::kRtf:
            case engine_item_type::kDoc: return true;
            default: return false;
        }
    }

    void ReportGone(SaveRun& run, const std::string& folder, const std::string& subject) {
        const std::string message = GoneMessage(run);
        // Gone while a folder began: the row is the folder's.
        if (subject.empty()) {
            run.report.AddFolderFailed(folder, SaveFailureReason::kEngineGone, client_->LastFailure());
        } else {
            run.report.AddFailed(folder, subject, SaveFailureReason::kEngineGone, client_->LastFailure());
        }
        run.report.SetMessage(message);
    }

    // The fixed text, how the engine ended and what its PST file holds (the
    // file cut back to its last commit; the items after it lost).
    std::string GoneMessage(SaveRun& run) {
        const std::string& how = client_->LastFailure();
        std::string message = how.empty() ? std::string(kEngineGoneMessage) : std::string(kEngineGoneMessage) + "\n" + how;
        if (pst_ && ledger_.HasStore()) {
            const std::string file = ledger_.RepairAfterEngineEnd(run.report, kUncommittedDetail);
            if (!file.empty()) message += " " + file;
        }
        return message;
    }

    // The staging and slot folders with the files in them, and the last
    // item's property file in the work folder.
    void RemoveWorkFolders(SaveRun& run) {
        if (staging_) {
            std::error_code error;
            std::filesystem::remove(run.session.GetWorkFolder() / kEnginePropertyFileName, error);
            run.opening.exchange_folder = run.session.GetWorkFolder();
            run.opening.kept_work_files.clear();
            run.opening.keep_property_file = false;
            run.opening.message_file_in_place.clear();
            staging_.reset();
        }
        slots_.clear();
        next_slot_ = 0;
    }

    // Asks the engine to close its PST file and end. A close that failed,
    // or an engine that went away meanwhile, is reported; the items no
    // commit holds are reported as not saved.
    void CloseEngine(SaveRun& run) {
        const bool closed = client_->Close();
        if (!pst_ || !ledger_.HasStore()) return;
        ledger_.ReportCommitted(run.report);
        const std::string name = ledger_.StorePath().string();
        if (closed && ledger_.Uncommitted() == 0) return;
        if (ledger_.StoreFull() || closed) {
            const std::string why = ledger_.StoreFull() ? ledger_.FullReason() : "its last items were not committed";
            const std::string message = "The PST file " + name + " could not be completed (" + why + "); it holds the " +
                                        std::to_string(ledger_.CommittedItems()) + " item(s) saved before.";
            ledger_.LoseUncommitted(run.report, SaveFailureReason::kCopyFailed, "not in the PST file: " + why);
            run.report.SetMessage(message);
            return;
        }
        // No clean answer to the close: the engine ended on the way.
        const std::string message = "The engine process did not close the PST file " + name + " cleanly. " +
                                    ledger_.RepairAfterEngineEnd(run.report, kUncommittedDetail);
        run.report.SetMessage(message);
    }

    // Without a staging folder every item is written in turn.
    void PrepareOverlap(SaveRun& run) {
        std::error_code error;
        staging_ = WorkFolder::Create(run.session.temp_root, error);
        if (!staging_) return;
        run.opening.exchange_folder = staging_->Path();
        run.opening.kept_work_files = {kItemMessageFileName, kJobFileName, kEnginePropertyFileName};
        // The item's message and property files are written over the same
        // two files of the staging folder for every item and then swap
        // places with the engine's (SwapFiles): no file is made or freed per
        // item.
        run.opening.keep_property_file = true;
        run.opening.message_file_in_place = staging_->Path() / kItemMessageFileName;
        // A split file is checked for its size after every item, before the
        // next one is posted: one item at a time.
        const std::size_t wanted = !pst_ ? kItemFilesInFlight : run.options.split_index == 0 ? kPstItemsInFlight : 1;
        slots_.clear();
        next_slot_ = 0;
        while (slots_.size() < wanted) {
            auto folder = WorkFolder::Create(run.session.temp_root, error);
            if (!folder) break;
            slots_.push_back(std::make_unique<EngineSlotFolder>(std::move(folder)));
        }
    }

    // How many posted items the slot folders hold at once (without one,
    // the work folder holds one).
    std::size_t SlotsInTurn() const { return std::max<std::size_t>(slots_.size(), 1); }

    // Whether an item whose message is message_bytes long may be posted
    // beside the items posted and not yet answered: up to
    // kLargeItemFilesInFlight large ones, and kSmallItemFilesInFlight small
    // ones, or while a large one is posted as many as the slot folders
    // left hold (the engine writes them meanwhile, and their answers wait
    // for the large one's); never more than the slot folders hold, their
    // messages under kMostPostedFileBytes; with none posted, any item.
    bool RoomToPost(std::size_t message_bytes) const {
        if (posted_files_.empty()) return true;
        if (posted_files_.size() >= SlotsInTurn()) return false;
        if (posted_bytes_ + message_bytes > kMostPostedFileBytes) return false;
        if (IsLargeItemMessage(message_bytes)) return posted_large_ < kLargeItemFilesInFlight;
        return posted_large_ > 0 || posted_files_.size() < kSmallItemFilesInFlight;
    }

    // The slot folder the next posted item's files go into: the one of the
    // item posted that many items before, which has been answered (none:
    // the work folder).
    EngineSlotFolder* NextSlot() const { return slots_.empty() ? nullptr : slots_[next_slot_].get(); }
    void SlotPosted() {
        if (!slots_.empty()) next_slot_ = (next_slot_ + 1) % slots_.size();
    }

    // Waits for the items posted to the engine for their own files and
    // keeps their outcomes for FinishDelivery. (Their property files stay;
    // the next items' replace them or, when there is none, they are
    // deleted: PrepareItemFiles, WriteComposedItemFiles.)
    void SettlePostedItem(SaveRun& run) {
        while (!posted_files_.empty()) SettleOldestPosted(run);
    }

    // Waits for the earliest item posted for its own file. Once the engine
    // has gone, an item posted behind the one it ended with was written
    // whole before it ended (its file there) or not at all: then it is not
    // attempted, as the items not opened yet.
    void SettleOldestPosted(SaveRun& run) {
        const PostedFile item = std::move(posted_files_.front());
        posted_files_.pop_front();
        posted_bytes_ -= item.message_bytes;
        if (IsLargeItemMessage(item.message_bytes)) --posted_large_;
        writing_ = item.target;
        ItemDelivery outcome;
        if (ended_) {
            outcome = FileLeftByEndedEngine(run);
            if (!outcome.saved) outcome = NotAttempted();
        } else {
            outcome = client_->AwaitItem() ? CheckWrittenFile(ItemDelivery::Saved(writing_)) : EngineFailure(run);
        }
        writing_.clear();
        if (posted_files_.empty()) earlier_destinations_.clear();
        if (outcome.end_source) ended_ = outcome;
        settled_.push_back(std::move(outcome));
    }

    // The outcome of the item just delivered to a PST file. The items
    // before it are awaited until as many as the slot folders hold are in
    // flight; it stays in flight itself while the next one is opened.
    ItemDelivery FinishPstDelivery(SaveRun& run) {
        SettleInFlight(run, SlotsInTurn() - 1);
        // After the engine went the item fails too, and ends the source.
        if (ended_) SettleInFlight(run, 0);
        ItemDelivery delivery;
        if (unanswered_outcome_) {
            delivery = std::move(*unanswered_outcome_);
            unanswered_outcome_.reset();
        } else if (!in_flight_.empty()) {
            // Its failure, should it come, is reported when it is awaited.
            in_flight_.back().answered = true;
            delivery = ItemDelivery::Deferred();
        } else {
            delivery = ItemDelivery::Failed(SaveFailureReason::kEngineCommandFailed, "the engine was given no item");
        }
        if ((delivery.saved || delivery.deferred) && run.options.split_index != 0) SplitOutputPst(run, delivery);
        return delivery;
    }

    // Waits for the items in flight until at most keep are left.
    void SettleInFlight(SaveRun& run, std::size_t keep) {
        while (in_flight_.size() > keep) SettleOldest(run);
    }

    // Waits for the earliest item in flight. One the engine took goes to the
    // commit ledger; a failure is reported here when the pipeline has had
    // the item's answer already, else kept as that answer. Once the engine
    // is gone (or the PST file takes no more), the items behind the one it
    // ended with were never written, as the items not opened yet: they are
    // not attempted.
    void SettleOldest(SaveRun& run) {
        PostedItem item = std::move(in_flight_.front());
        in_flight_.pop_front();
        if (ended_) {
            // One answered already (deferred) has no row to come: it is counted here.
            if (!item.answered) {
                unanswered_outcome_ = NotAttempted();
            } else {
                run.report.AddNotTried();
            }
            return;
        }
        if (client_->AwaitItem()) {
            ItemDelivery taken = TakenIntoStore(run, std::move(item.folder), std::move(item.subject), std::move(item.read_in_part));
            if (!item.answered) unanswered_outcome_ = std::move(taken);
            return;
        }
        ItemDelivery failure = EngineFailure(run);
        if (failure.end_source) ended_ = failure;
        if (!item.answered) {
            unanswered_outcome_ = std::move(failure);
            return;
        }
        run.report.AddFailed(item.folder, item.subject, failure.reason, failure.detail);
        if (failure.end_source) run.report.ended_early = true;
    }

    // The answer for an item the engine never had: no row, and the source ends.
    static ItemDelivery NotAttempted() { return ItemDelivery::NotTried(); }

    // An item the engine took for its PST file: reported once a commit holds it.
    ItemDelivery TakenIntoStore(SaveRun& run, std::string folder, std::string subject, std::string read_in_part) {
        ledger_.ItemTaken(std::move(folder), std::move(subject), std::move(read_in_part));
        ledger_.ReportCommitted(run.report);
        return ItemDelivery::Deferred();
    }

    void ReportStartFailure(SaveRun& run, std::string detail) {
        // An engine that ended is no fault of the destination.
        const std::string ended = EndedWhileMakingStore(run);
        if (!ended.empty()) detail = ended;
        const std::string message = std::string(kEngineStartFailedMessage) + ": " + detail + "\n\n" +
                                    (ended.empty() ? kEngineStartRemedy : kEngineEndedRemedy);
        run.report.AddSaveFailed({}, SaveFailureReason::kEngineStartFailed, detail);
        run.report.SetMessage(message);
        client_->Close();
    }

    // The new PST file's row leaves the report's list of files (the file
    // was never whole and is gone).
    void UnlistStore(SaveRun& run) {
        if (std::exchange(store_listed_, false) && !run.report.stores.empty()) run.report.stores.pop_back();
    }

    // When the engine ended while it made its new PST file (before it
    // answered the open): the file it named is cut back to its first
    // commit or, never whole, removed (a file it did not name is none of
    // the save's), and a sentence says so, naming the file. Empty when the
    // engine did not end.
    std::string EndedWhileMakingStore(SaveRun& run) {
        // (Not an engine that could not be started at all.)
        if (!pst_ || !gone_) return {};
        std::string how = client_->LastFailure();
        if (how.empty()) how = "the engine process ended";
        if (!ledger_.HasStore()) return how + " before the new PST file " + wished_store_ + " could be made";
        const std::string file = ledger_.StorePath().string();
        writer::CommitState state = writer::CommitState::kFailed;
        const std::string repaired = ledger_.RepairAfterEngineEnd(run.report, kUncommittedDetail, &state);
        switch (state) {
            case writer::CommitState::kNoCommit:
                UnlistStore(run);
                return how + " before the new PST file " + file + " could be made; the unfinished file was removed";
            case writer::CommitState::kWhole:
            case writer::CommitState::kCutBack:
                // Its first commit was whole: a file readers open, with no item yet.
                return how + " just after it made the new PST file " + file + ", which holds no item";
            case writer::CommitState::kFailed: break;
        }
        return how + " while it made the new PST file " + file + ". " + repaired;
    }

    // Whether the engine started: its start awaited the first time it is
    // needed, and a failed one reported as a start that failed in Begin is
    // (no item of the source is attempted).
    bool EngineStarted(SaveRun& run) {
        if (!std::exchange(start_pending_, false)) return !start_failed_;
        if (client_->AwaitStart()) return true;
        std::string detail = client_->LastFailure();
        if (detail.empty()) detail = "the engine program could not be started";
        ReportStartFailure(run, detail);
        start_failed_ = true;
        ended_ = NotAttempted();
        return false;
    }

    // Starts the engine; without wait, its answer to the start is left for
    // EngineStarted.
    bool StartEngine(SaveRun& run, std::string& detail, bool wait = true) {
        gone_ = false;
        // The engine writes per-item files only inside the output folder
        // (or its work folder), so it is told the folder on every route.
        std::string folder = run.output_folder.string(), name;
        if (folder.empty() || folder.back() != '/') folder += '/';
        if (pst_) {
            name = GetOutputPstName(run.session.source_path.string(), run.options.prefix);
            // The file this start makes is the one its engine names (the
            // earlier one was settled when its engine was closed).
            ledger_.BeginStore({});
            store_listed_ = false;
            wished_store_ = folder + name;
        }
        if (Utf16Length(folder) > kOpenFieldUnits || Utf16Length(name) > kOpenFieldUnits) {
            detail = "the output path does not fit the engine's record: " + folder + name;
            return false;
        }
        std::error_code error;
        std::filesystem::create_directories(run.output_folder, error);
        if (error) {
            detail = "The folder " + run.output_folder.string() + " cannot be created: " + error.message();
            return false;
        }
        if (!(wait ? client_->Start(folder, name) : client_->Launch(folder, name))) {
            // An engine that made the file and could not commit it says why.
            detail = ledger_.StoreFull() ? ledger_.FullReason() : client_->LastFailure();
            if (detail.empty()) detail = "the engine program could not be started";
            return false;
        }
        return true;
    }

    ItemDelivery SendItem(SaveRun& run, const std::string& work, const std::string& target, std::int32_t type) {
        if (client_->SendItem(work, target, type)) return ItemDelivery::Saved(target);
        return EngineFailure(run);
    }

    // An item the engine did not take: refused, or the engine has gone.
    ItemDelivery EngineFailure(SaveRun& run) {
        if (Gone()) {
            const std::string message = GoneMessage(run);
            run.report.SetMessage(message);
            ItemDelivery gone = FileLeftByEndedEngine(run);
            gone.end_source = true;
            return gone;
        }
        if (pst_ && ledger_.StoreFull()) {
            // The file takes nothing more: the rest of this source is not tried.
            const std::string why = "the PST file " + ledger_.StorePath().string() +
                                    " took no more items: " + ledger_.FullReason();
            run.report.SetMessage("The PST file " + ledger_.StorePath().string() + " could not be completed (" +
                                  ledger_.FullReason() + "); it holds the " + std::to_string(ledger_.CommittedItems()) +
                                  " item(s) saved before.");
            ItemDelivery full = ItemDelivery::Failed(SaveFailureReason::kCopyFailed, why);
            full.end_source = true;
            return full;
        }
        const std::string& why = client_->LastFailure();
        return ItemDelivery::Failed(SaveFailureReason::kEngineCommandFailed,
                                    why.empty() ? std::string("the engine refused the item") : why);
    }

    // Leaves the item's message file and job file in the work folder (or the
    // slot folder given), where the engine reads them (with the property
    // file the opening wrote, moved there from the staging folder). A message
    // file no longer needed is moved rather than copied.
    std::optional<ItemDelivery> PrepareItemFiles(SaveRun& run, const std::filesystem::path& message_file,
                                                 std::filesystem::path& work, bool move_message = false,
                                                 EngineSlotFolder* slot = nullptr) {
        work = slot ? slot->folder->Path() : run.session.GetWorkFolder();
        if (work.empty()) return ItemDelivery::Failed(SaveFailureReason::kCopyFailed, "no work folder");
        // Files are moved onto the slot's names: its kept files are no longer them.
        if (slot) slot->Forget();
        if (Utf16Length(work.string()) > kItemFieldUnits) {
            return ItemDelivery::Failed(SaveFailureReason::kPathTooLong, work.string());
        }
        std::error_code error;
        const std::filesystem::path eml = work / kItemMessageFileName;
        // A message file written in place swaps places with the engine's
        // (the first time there is none to swap with).
        if (message_file != eml && !(move_message && SwapFiles(message_file, eml))) {
            std::filesystem::remove(eml, error);
            if (move_message) std::filesystem::rename(message_file, eml, error);
            if ((!move_message || error) &&
                !std::filesystem::copy_file(message_file, eml, std::filesystem::copy_options::overwrite_existing,
                                            error)) {
                return ItemDelivery::Failed(SaveFailureReason::kCopyFailed, error.message());
            }
        }
        if (staging_) {
            // The item's property file, or none: never the one of an item before.
            const std::filesystem::path staged = staging_->Path() / kEnginePropertyFileName;
            const std::filesystem::path property_file = work / kEnginePropertyFileName;
            const bool written = std::exchange(run.opening.property_file_written, false);
            if (!written) {
                std::filesystem::remove(property_file, error);
            } else if (!SwapFiles(staged, property_file)) {
                std::filesystem::remove(property_file, error);
                std::filesystem::rename(staged, property_file, error);
                std::error_code missing;
                if (error && std::filesystem::exists(staged, missing)) {
                    std::filesystem::copy_file(staged, property_file,
                                               std::filesystem::copy_options::overwrite_existing, error);
                }
                if (error) std::filesystem::remove(property_file, error);
            }
        }
        // A job file that cannot be written is left out; the engine reads
        // what the message file and the property file hold.
        run.opening.item.job.WriteJobFile(work / kJobFileName);
        return std::nullopt;
    }

    // Writes an item opened ahead into the slot folder (none: the work
    // folder) over the engine's input files there: its message file, its
    // property file (or none: never the one of an item before) and its job
    // file, as PrepareItemFiles leaves them.
    std::optional<ItemDelivery> WriteComposedItemFiles(SaveRun& run, std::string_view message,
                                                       const std::optional<std::string>& property_file,
                                                       std::filesystem::path& work, EngineSlotFolder* slot) {
        work = slot ? slot->folder->Path() : run.session.GetWorkFolder();
        if (work.empty()) return ItemDelivery::Failed(SaveFailureReason::kCopyFailed, "no work folder");
        if (Utf16Length(work.string()) > kItemFieldUnits) {
            return ItemDelivery::Failed(SaveFailureReason::kPathTooLong, work.string());
        }
        if (slot) return WriteKeptItemFiles(run, message, property_file, *slot);
        if (!RewriteWorkFile(work / kItemMessageFileName, message)) {
            const std::error_code why(errno, std::generic_category());
            return ItemDelivery::Failed(SaveFailureReason::kCopyFailed,
                                        "the item's message file could not be written: " + why.message());
        }
        const std::filesystem::path property_path = work / kEnginePropertyFileName;
        if (!property_file || !RewriteWorkFile(property_path, *property_file)) {
            std::error_code ignored;
            std::filesystem::remove(property_path, ignored);
        }
        run.opening.item.job.WriteJobFile(work / kJobFileName);
        return std::nullopt;
    }

    // The same over a slot folder's kept files.
    static std::optional<ItemDelivery> WriteKeptItemFiles(SaveRun& run, std::string_view message,
                                                          const std::optional<std::string>& property_file,
                                                          EngineSlotFolder& slot) {
        if (!slot.message.Rewrite(message)) {
            const std::error_code why(errno, std::generic_category());
            return ItemDelivery::Failed(SaveFailureReason::kCopyFailed,
                                        "the item's message file could not be written: " + why.message());
        }
        if (!property_file || !slot.properties.Rewrite(*property_file)) slot.properties.Remove();
        // A job file that cannot be written is left out (as WriteJobFile does).
        const std::vector<std::uint8_t> job = run.opening.item.job.JobFileBytes();
        slot.job.Rewrite({reinterpret_cast<const char*>(job.data()), job.size()});
        return std::nullopt;
    }

    // An embedded message as a ".msg" file in the work folder; empty when
    // the engine made none.
    std::filesystem::path ConvertEmbeddedMessage(SaveRun& run, const std::filesystem::path& message_file) {
        if (!EngineStarted(run)) return {};
        std::filesystem::path work;
        SettlePostedItem(run);
        SettleInFlight(run, 0);
        if (Gone() || PrepareItemFiles(run, message_file, work)) return {};
        const std::filesystem::path target = work / (CPstRecovery::MakeGuidName() + ".msg");
        if (Utf16Length(target.string()) > kItemFieldUnits) return {};
        if (!client_->SendItem(work.string(), target.string(), engine_item_type::kMsgOrStore)) return {};
        return target;
    }

    ItemDelivery SaveItemFile(SaveRun& run, const std::filesystem::path& message_file) {
        std::filesystem::path work;
        SettlePostedItem(run);

        // A message file no longer needed is moved rather than copied.
        const ItemFilesPlacer place = [&](std::filesystem::path& placed, EngineSlotFolder* slot) {
            return PrepareItemFiles(run, message_file, placed, true, slot);
        };
        if (pst_ && staging_) return PostPstItem(run, place);
        if (staging_ && !item_step_) return PostItemFile(run, place);
        if (auto failed = PrepareItemFiles(run, message_file, work)) return *failed;
        const std::string work_text = work.string();

        if (pst_) {
            if (!client_->SendItem(work_text, {}, engine_item_type::kMsgOrStore)) return EngineFailure(run);
            ItemDelivery delivery = TakenIntoStore(run, run.current_folder.display_path, run.Job().subject, run.ItemReadInPart());
            if (run.options.split_index != 0) SplitOutputPst(run, delivery);
            return delivery;
        }
        if (item_step_) {
            const EngineItemWriter write = [&](const std::filesystem::path& target, std::int32_t type) {
                return WriteToTarget(run, work_text, target, type);
            };
            return item_step_.deliver(run, message_file, write);
        }
        const std::optional<ItemFileKind> kind = ItemFileKindOf(run.item_format);
        if (!kind) return ItemDelivery::Failed(SaveFailureReason::kTargetNotAvailable);
        return WriteToTarget(run, work_text, NumberedFilePath(run, kind->extension), kind->engine_type);
    }

    // Posts the item for the PST file into the slot folder the engine is not
    // reading from; its outcome comes with FinishDelivery or later.
    ItemDelivery PostPstItem(SaveRun& run, const ItemFilesPlacer& place) {
        SettleInFlight(run, SlotsInTurn() - 1);
        if (ended_) return NotAttempted();
        std::filesystem::path work;
        if (auto failed = place(work, NextSlot())) return *failed;
        if (!client_->PostItem(work.string(), {}, engine_item_type::kMsgOrStore)) {
            // The engine may have ended with an item in flight: theirs come first.
            SettleInFlight(run, 0);
            if (ended_) return NotAttempted();
            ItemDelivery failed = EngineFailure(run);
            if (failed.end_source) ended_ = failed;
            return failed;
        }
        in_flight_.push_back({run.current_folder.display_path, run.Job().subject, run.ItemReadInPart()});
        SlotPosted();
        return ItemDelivery::Pending();
    }

    // Posts command 1126 for the item's own file; its outcome comes with
    // FinishDelivery (SettlePostedItem). message_bytes: the size of its
    // message file, counted while it is posted.
    ItemDelivery PostItemFile(SaveRun& run, const ItemFilesPlacer& place, std::size_t message_bytes = 0) {
        if (ended_) return NotAttempted();
        std::filesystem::path work;
        if (auto failed = place(work, NextSlot())) return *failed;
        const std::optional<ItemFileKind> kind = ItemFileKindOf(run.item_format);
        if (!kind) return ItemDelivery::Failed(SaveFailureReason::kTargetNotAvailable);
        const std::filesystem::path target = NumberedFilePath(run, kind->extension);
        if (auto unusable = CheckTargetPath(run, target)) return *unusable;
        if (!client_->PostItem(work.string(), target.string(), kind->engine_type)) {
            // The engine may have ended with an item posted before: theirs come first.
            SettlePostedItem(run);
            if (ended_) return NotAttempted();
            writing_ = target;
            ItemDelivery failed = EngineFailure(run);
            writing_.clear();
            if (failed.end_source) ended_ = failed;
            return failed;
        }
        posted_files_.push_back({target, message_bytes});
        posted_bytes_ += message_bytes;
        if (IsLargeItemMessage(message_bytes)) ++posted_large_;
        SlotPosted();
        return ItemDelivery::Pending();
    }

    // Why the engine cannot be given target (no free name, or too long).
    static std::optional<ItemDelivery> CheckTargetPath(const SaveRun& run, const std::filesystem::path& target) {
        if (target.empty()) {
            return ItemDelivery::Failed(SaveFailureReason::kCopyFailed,
                                        "no free file name in " + run.CurrentDirectory().string());
        }
        if (Utf16Length(target.string()) > kItemFieldUnits) {
            return ItemDelivery::Failed(SaveFailureReason::kPathTooLong, target.string());
        }
        return std::nullopt;
    }

    // The file writing_ as the engine left it when it ended: a file under
    // its hidden temporary name (where the file system has no unnamed files)
    // is no output, so it goes; the engine gives a file its name only once
    // it is written whole, so one there was finished (its answer lost with
    // the engine) and is the item's.
    ItemDelivery FileLeftByEndedEngine(SaveRun& run) {
        if (!writing_.empty()) {
            if (run.folder_destination && writing_.parent_path() == run.folder_destination->Path()) {
                run.folder_destination->RemovePendingFiles(writing_.filename().string());
            }
            for (const auto& folder : earlier_destinations_) {
                if (writing_.parent_path() == folder->Path()) folder->RemovePendingFiles(writing_.filename().string());
            }
        }
        std::error_code error;
        if (!item_step_ && !writing_.empty() &&
            std::filesystem::is_regular_file(std::filesystem::symlink_status(writing_, error))) {
            return ItemDelivery::Saved(writing_);
        }
        return ItemDelivery::Failed(SaveFailureReason::kEngineGone, client_->LastFailure());
    }

    // A file the engine said it wrote counts only when it is there.
    static ItemDelivery CheckWrittenFile(ItemDelivery delivery) {
        std::error_code error;
        if (delivery.saved && !std::filesystem::is_regular_file(std::filesystem::symlink_status(delivery.file, error))) {
            return ItemDelivery::Failed(SaveFailureReason::kEngineCommandFailed, "the engine wrote no file");
        }
        return delivery;
    }

    // Command 1126 for a file at target; saved only when the file is there.
    ItemDelivery WriteToTarget(SaveRun& run, const std::string& work, const std::filesystem::path& target,
                               std::int32_t type) {
        if (auto unusable = CheckTargetPath(run, target)) return *unusable;
        writing_ = target;
        ItemDelivery delivery = SendItem(run, work, target.string(), type);
        writing_.clear();
        return CheckWrittenFile(std::move(delivery));
    }

    // Restarts the engine on a new PST file once the current one has reached
    // the chosen size, and selects the current folder again.
    void SplitOutputPst(SaveRun& run, ItemDelivery& delivery) {
        const std::uint64_t limit = SplitLimitBytes(run.options.split_index);
        if (limit == 0 || run.output_store_size < limit) return;
        CloseEngine(run);
        std::string detail;
        if (!StartEngine(run, detail)) {
            if (const std::string ended = EndedWhileMakingStore(run); !ended.empty()) detail = ended;
            const std::string message = std::string(kSplitRestartFailedMessage) + ": " + detail;
            client_->Close();
            run.report.SetMessage(message);
            run.report.AddFolderFailed(run.current_folder.display_path, SaveFailureReason::kEngineStartFailed, detail);
            delivery.end_source = true;
            return;
        }
        if (!client_->SendFolder(engine_folder_path_,
                                 GetFolderKind(GetFolderClassByItem(run.session, engine_folder_item_)))) {
            run.report.AddFolderFailed(run.current_folder.display_path, SaveFailureReason::kEngineCommandFailed,
                                       "the engine did not make the folder " + engine_folder_path_ + ": " +
                                           client_->LastFailure());
        }
    }

    bool pst_;
    EngineItemStep item_step_;
    std::unique_ptr<CPstEngineClient> client_;
    bool gone_ = false;
    // The engine's answer to its start is still to be awaited; it failed.
    bool start_pending_ = false;
    bool start_failed_ = false;
    // The staging folder of the opening's property files; the items posted
    // to the engine for their own files, earliest first, and their outcomes
    // once awaited, until the pipeline asks for them.
    std::unique_ptr<WorkFolder> staging_;
    struct PostedFile {
        std::filesystem::path target;
        std::size_t message_bytes = 0;
    };
    // The folders of items posted before the current folder began, kept
    // until those items are answered (their hidden temporary files are
    // looked for there when the engine ends).
    std::vector<std::unique_ptr<DestinationFolder>> earlier_destinations_;
    std::deque<PostedFile> posted_files_;
    std::size_t posted_bytes_ = 0;
    std::size_t posted_large_ = 0;  // of posted_files_, the large items
    std::deque<ItemDelivery> settled_;
    // PST output: the items posted and not yet answered, earliest first.
    struct PostedItem {
        std::string folder, subject;
        std::string read_in_part;  // what was lost, for an item read in part
        bool answered = false;  // the pipeline has had its answer (deferred)
    };
    std::deque<PostedItem> in_flight_;
    // The folders the posted items' files go into, in turn (the work folder
    // when none could be made); next_slot_ is the next item's.
    std::vector<std::unique_ptr<EngineSlotFolder>> slots_;
    std::size_t next_slot_ = 0;
    // The outcome of the latest item, settled before the pipeline asked for it.
    std::optional<ItemDelivery> unanswered_outcome_;
    // Set once the engine is gone or the PST file takes no more: how every
    // later item of this source fails.
    std::optional<ItemDelivery> ended_;
    PstCommitLedger ledger_;
    // The output folder and the name asked for the PST file being started;
    // the engine's name for it is in the report's list of files.
    std::string wished_store_;
    bool store_listed_ = false;
    // Set when the engine did not make the current folder: its items fail.
    std::string folder_error_;
    std::string engine_folder_path_;
    TreeItem engine_folder_item_ = kNoTreeItem;
    // The per-item file the engine is writing.
    std::filesystem::path writing_;
};

}  // namespace

std::unique_ptr<SaveTarget> MakeEngineSaveTarget(SaveOutputType type, EngineItemStep item_step) {
    return std::make_unique<EngineSaveTarget>(type, std::move(item_step));
}

}  // namespace pst
