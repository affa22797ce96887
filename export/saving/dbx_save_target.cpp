// Outlook Express output: one store for the whole save (the destination
// folder), each checked folder's path made as a chain of store folders below
// the folder picked in the wizard, and each item's message, composed in memory,
// streamed into the current store folder, marked unread.
#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

#include "export/saving/item_delivery.h"
#include "export/saving/oe_store_writer.h"
#include "export/saving/save_run.h"
#include "writer/dbx_store.h"

namespace pst {
namespace {

class DbxSaveTarget final : public SaveTarget {
public:
    bool Begin(SaveRun& run) override {
        store_.emplace(run.request.destination);
        // A folder's file is closed (its index made durable) while the next
        // folder's items are saved; End waits for every one.
        store_->CloseFoldersInBackground();
        writer_.emplace(*store_);
        if (writer_->CreateOeStore()) return true;
        const std::string message = writer_->Report().message;
        run.report.AddSaveFailed({}, SaveFailureReason::kFolderNotCreated, message);
        run.report.SetMessage(message);
        return false;
    }

    FolderStep BeginFolder(SaveRun& run, const SaveFolder& folder) override {
        const std::size_t failures = writer_->Report().failures.size();
        // Making the new folder chain lets the folder before it go; a
        // failure to write the index of a folder let go is that folder's.
        const bool made = writer_->CreateOeFolderPath(folder.levels, static_cast<OeFolderId>(run.request.oe_folder_id),
                                                      folder.display_path);
        ReportFailures(run, failures);
        // A folder that could not be made still has its items tried: each is
        // counted as failed, never filed into the parent folder.
        if (!made) run.report.AddFolderFailed(folder.display_path, SaveFailureReason::kFolderNotCreated, LastReason());
        return FolderStep::kSaveItems;
    }

    ItemDelivery DeliverItem(SaveRun& run, const std::filesystem::path& message_file) override {
        const std::size_t failures = writer_->Report().failures.size();
        const bool put = writer_->OePutMessage(message_file);
        ReportFailures(run, failures);
        if (put) return ItemDelivery::Saved();
        return ItemDelivery::Failed(SaveFailureReason::kCopyFailed, LastReason());
    }

    bool TakesMessageText() const override { return true; }

    ItemDelivery DeliverMessageText(SaveRun& run, std::string_view message) override {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
        const std::size_t failures = writer_->Report().failures.size();
        const bool put = writer_->OePutMessage(bytes);
        // Messages saved before this one that a failed write lost.
        ReportFailures(run, failures);
        if (put) return ItemDelivery::Saved();
        return ItemDelivery::Failed(SaveFailureReason::kCopyFailed, LastReason());
    }

    void End(SaveRun& run) override {
        if (!writer_) return;
        const std::size_t failures = writer_->Report().failures.size();
        writer_->Close();
        ReportFailures(run, failures);
    }

private:
    // Why the last message or folder failed.
    std::string LastReason() const {
        const auto& failures = writer_->Report().failures;
        for (auto failure = failures.rbegin(); failure != failures.rend(); ++failure) {
            if (failure->what != "write messages") return failure->reason;
        }
        return {};
    }

    // A folder's index that could not be written loses the messages saved
    // into it since, and a failed write the messages saved before it whose
    // bytes waited to go with it: they were reported saved and are not in
    // the store, so their rows become failures; a failure that lost no
    // message (the store's folder list) is reported for its folder.
    void ReportFailures(SaveRun& run, std::size_t before) {
        const auto& failures = writer_->Report().failures;
        for (std::size_t i = before; i < failures.size(); ++i) {
            const OeFailureRecord& failure = failures[i];
            if (failure.what != "write index" && failure.what != "write messages") continue;
            const std::string detail =
                (failure.what == "write index" ? "the folder's index could not be written: "
                                               : "the message could not be written: ") +
                failure.reason;
            const std::size_t lost = static_cast<std::size_t>(std::max(failure.messages_lost, 0));
            if (lost == 0 || run.report.RevokeSaved(failure.label, lost, SaveFailureReason::kCopyFailed, detail) == 0) {
                run.report.AddFolderFailed(failure.label.empty() ? failure.folder : failure.label,
                                           SaveFailureReason::kCopyFailed, detail);
            }
        }
    }

    std::optional<DbxStore> store_;
    std::optional<OeStoreWriter> writer_;
};

}  // namespace

std::unique_ptr<SaveTarget> MakeDbxSaveTarget() { return std::make_unique<DbxSaveTarget>(); }

}  // namespace pst
