// EML output: each item's message, composed in memory, written to "<n>.eml"
// in its folder's directory ("<n> (2).eml" when the name is taken). The file
// has no name until it is whole, and takes one that nothing has: a failed
// write leaves nothing behind and nothing there is ever replaced.
#include "export/opening/mime_message_builder.h"
#include "export/saving/item_delivery.h"
#include "export/saving/save_run.h"

namespace pst {
namespace {

class EmlFileTarget final : public SaveTarget {
public:
    bool Begin(SaveRun&) override { return true; }
    FolderStep BeginFolder(SaveRun& run, const SaveFolder&) override { return PrepareFolderDirectory(run); }

    ItemDelivery DeliverItem(SaveRun& run, const std::filesystem::path& message_file) override {
        const std::optional<std::string> message = ReadWholeFile(message_file);
        if (!message) return ItemDelivery::Failed(SaveFailureReason::kCopyFailed, "the message file cannot be read");
        return DeliverMessageText(run, *message);
    }

    bool TakesMessageText() const override { return true; }

    ItemDelivery DeliverMessageText(SaveRun& run, std::string_view message) override {
        std::error_code error;
        std::unique_ptr<DestinationFile> out =
            run.folder_destination->BeginFile(std::to_string(run.items_done) + ".eml", error);
        if (!out) return ItemDelivery::Failed(SaveFailureReason::kCopyFailed, error.message());
        if (!out->Write(message, error) || !out->Publish(true, error)) {
            return ItemDelivery::Failed(SaveFailureReason::kCopyFailed, error.message());
        }
        return ItemDelivery::Saved(out->Path());
    }

    void End(SaveRun&) override {}
};

}  // namespace

std::unique_ptr<SaveTarget> MakeEmlFileTarget() { return std::make_unique<EmlFileTarget>(); }

}  // namespace pst
