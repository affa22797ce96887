// EML output: each item's message file copied to "<n>.eml" in its folder's
// directory ("<n> (2).eml" when the name is taken). The copy has no name
// until it is whole, and takes one that nothing has: a failed copy leaves
// nothing behind and nothing there is ever replaced.
#include <fstream>

#include "export/saving/item_delivery.h"
#include "export/saving/save_run.h"

namespace pst {
namespace {

constexpr std::size_t kCopyChunkBytes = 65536;

class EmlFileTarget final : public SaveTarget {
public:
    bool Begin(SaveRun&) override { return true; }
    FolderStep BeginFolder(SaveRun& run, const SaveFolder&) override { return PrepareFolderDirectory(run); }

    ItemDelivery DeliverItem(SaveRun& run, const std::filesystem::path& message_file) override {
        std::ifstream in(message_file, std::ios::binary);
        if (!in) return ItemDelivery::Failed(SaveFailureReason::kCopyFailed, "the message file cannot be read");
        std::error_code error;
        std::unique_ptr<DestinationFile> out =
            run.folder_destination->BeginFile(std::to_string(run.items_done) + ".eml", error);
        if (!out) return ItemDelivery::Failed(SaveFailureReason::kCopyFailed, error.message());
        std::string chunk(kCopyChunkBytes, '\0');
        while (in) {
            in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            const auto got = static_cast<std::size_t>(in.gcount());
            if (got != 0 && !out->Write(std::string_view(chunk.data(), got), error)) {
                return ItemDelivery::Failed(SaveFailureReason::kCopyFailed, error.message());
            }
        }
        if (in.bad()) return ItemDelivery::Failed(SaveFailureReason::kCopyFailed, "the message file cannot be read");
        if (!out->Publish(true, error)) return ItemDelivery::Failed(SaveFailureReason::kCopyFailed, error.message());
        return ItemDelivery::Saved(out->Path());
    }

    void End(SaveRun&) override {}
};

}  // namespace

std::unique_ptr<SaveTarget> MakeEmlFileTarget() { return std::make_unique<EmlFileTarget>(); }

}  // namespace pst
