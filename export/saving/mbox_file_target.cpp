// MBOX output: one "<folder name>.MBOX" in each folder's directory, a new
// file for every saved folder ("<folder name> (2).MBOX" when the name is
// taken: an earlier file is never truncated); each item appended as one
// mboxrd entry.
#include "export/saving/item_delivery.h"
#include "export/saving/mbox_file.h"
#include "export/saving/save_run.h"

namespace pst {
namespace {

class MboxFileTarget final : public SaveTarget {
public:
    bool Begin(SaveRun&) override { return true; }

    FolderStep BeginFolder(SaveRun& run, const SaveFolder& folder) override {
        mbox_.Close();
        const FolderStep step = PrepareFolderDirectory(run);
        if (step != FolderStep::kSaveItems) return step;
        const std::string name = SanitizeFolderLevel(folder.tree_text) + ".MBOX";
        std::error_code error;
        if (!mbox_.Open(*run.folder_destination, name, error)) {
            run.report.AddFailed(folder.display_path, {}, SaveFailureReason::kMboxNotWritable,
                                 (run.CurrentDirectory() / name).string() + ": " + error.message());
            return FolderStep::kSkipFolder;
        }
        return FolderStep::kSaveItems;
    }

    ItemDelivery DeliverItem(SaveRun&, const std::filesystem::path& message_file) override {
        std::error_code error;
        if (!mbox_.AppendMessageFile(message_file, error)) {
            return ItemDelivery::Failed(SaveFailureReason::kMboxNotWritable, error.message());
        }
        return ItemDelivery::Saved(mbox_.Path());
    }

    void End(SaveRun&) override { mbox_.Close(); }

private:
    MboxFile mbox_;
};

}  // namespace

std::unique_ptr<SaveTarget> MakeMboxFileTarget() { return std::make_unique<MboxFileTarget>(); }

}  // namespace pst
