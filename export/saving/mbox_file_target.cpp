// MBOX output: one "<folder name>.MBOX" in each folder's directory, a new
// file for every saved folder ("<folder name> (2).MBOX" when the name is
// taken: an earlier file is never truncated); each item appended as one
// mboxrd entry, from the message composed in memory. The entries go out
// through the file's buffer; when a write fails, the items it lost had been
// reported saved, and their rows become failures.
#include "export/opening/mime_message_builder.h"
#include "export/saving/item_delivery.h"
#include "export/saving/mbox_file.h"
#include "export/saving/save_run.h"

namespace pst {
namespace {

class MboxFileTarget final : public SaveTarget {
public:
    bool Begin(SaveRun&) override { return true; }

    FolderStep BeginFolder(SaveRun& run, const SaveFolder& folder) override {
        CloseMbox(run);
        const FolderStep step = PrepareFolderDirectory(run);
        if (step != FolderStep::kSaveItems) return step;
        const std::string name = SanitizeFolderLevel(folder.tree_text) + ".MBOX";
        std::error_code error;
        if (!mbox_.Open(*run.folder_destination, name, error)) {
            run.report.AddFolderFailed(folder.display_path, SaveFailureReason::kMboxNotWritable,
                                       (run.CurrentDirectory() / name).string() + ": " + error.message());
            return FolderStep::kSkipFolder;
        }
        mbox_folder_ = folder.display_path;
        return FolderStep::kSaveItems;
    }

    ItemDelivery DeliverItem(SaveRun& run, const std::filesystem::path& message_file) override {
        const std::optional<std::string> message = ReadWholeFile(message_file);
        if (!message) return ItemDelivery::Failed(SaveFailureReason::kMboxNotWritable, "the message file cannot be read");
        return DeliverMessageText(run, *message);
    }

    bool TakesMessageText() const override { return true; }

    ItemDelivery DeliverMessageText(SaveRun& run, std::string_view message) override {
        std::error_code error;
        const bool appended = mbox_.AppendMessage(message, error);
        return Appended(run, appended, error);
    }

    // Every message is converted on the worker that composed it, in its
    // own bytes: the save's thread then only copies it into the file's
    // buffer, which was most of its work per item.
    bool PrepareText(std::string& message) const override {
        ConvertToMboxrd(message);
        return true;
    }

    ItemDelivery DeliverPreparedText(SaveRun& run, std::string_view mboxrd) override {
        std::error_code error;
        const bool appended = mbox_.AppendConverted(mboxrd, error);
        return Appended(run, appended, error);
    }

    void End(SaveRun& run) override { CloseMbox(run); }

private:
    // The delivery of an entry appended (or not); the write it started may
    // have lost earlier ones.
    ItemDelivery Appended(SaveRun& run, bool appended, const std::error_code& error) {
        RevokeLostEntries(run, error);
        if (!appended) return ItemDelivery::Failed(SaveFailureReason::kMboxNotWritable, error.message());
        return ItemDelivery::Saved(mbox_.Path());
    }

    void CloseMbox(SaveRun& run) {
        std::error_code error;
        if (mbox_.IsOpen() && !mbox_.Flush(error)) RevokeLostEntries(run, error);
        mbox_.Close();
    }

    // The items of entries a failed write cut off were reported saved.
    void RevokeLostEntries(SaveRun& run, const std::error_code& error) {
        if (mbox_.EntriesLost().empty()) return;
        run.report.RevokeSavedFromEnd(mbox_folder_, mbox_.EntriesLost(), SaveFailureReason::kMboxNotWritable,
                                      error.message());
    }

    MboxFile mbox_;
    // The display path of the folder the open file belongs to.
    std::string mbox_folder_;
};

}  // namespace

std::unique_ptr<SaveTarget> MakeMboxFileTarget() { return std::make_unique<MboxFileTarget>(); }

}  // namespace pst
