// EML output: each item's message, composed in memory, written to "<n>.eml"
// in its folder's directory ("<n> (2).eml" when the name is taken). The file
// has no name until it is whole, and takes one that nothing has: a failed
// write leaves nothing behind and nothing there is ever replaced.
//
// A large message is written off the save's thread (FileWritesAside), and so
// is every message after it while one is being written, so that the save
// goes on with the next items; each file is named when its item's outcome is
// asked for, in the items' order.
#include "export/opening/mime_message_builder.h"
#include "export/saving/file_writes_aside.h"
#include "export/saving/item_delivery.h"
#include "export/saving/save_run.h"

namespace pst {
namespace {

// A message this large is written aside.
constexpr std::size_t kWrittenAsideBytes = 256u << 10;
// At most this many bytes wait to be written aside; a message past them is
// written in turn.
constexpr std::size_t kMostBytesAside = 64u << 20;
// Items written aside at once (the pipeline settles the oldest first).
constexpr std::size_t kMostItemsAside = 16;
// Two large messages in a row are written at the same time.
constexpr int kAsideWriterThreads = 2;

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
        return WriteInTurn(run, FileName(run), message);
    }

    ItemDelivery DeliverMessageTextToKeep(SaveRun& run, std::string& message) override {
        const bool aside = message.size() >= kWrittenAsideBytes || aside_.Count() > 0;
        if (!aside || aside_.Bytes() + message.size() > kMostBytesAside) return DeliverMessageText(run, message);
        std::error_code error;
        std::unique_ptr<DestinationFile> out = run.folder_destination->BeginFile(FileName(run), error);
        if (!out) return ItemDelivery::Failed(SaveFailureReason::kCopyFailed, error.message());
        aside_.Start(std::move(out), std::move(message));
        return ItemDelivery::Pending();
    }

    bool MayDeliverBeside(std::size_t pending, std::size_t) const override { return pending < kMostItemsAside; }

    ItemDelivery FinishDelivery(SaveRun& run) override {
        const std::unique_ptr<FileWritesAside::Write> written = aside_.TakeOldest();
        if (!written->error) return Published(*written->file);
        // A full disk may have been full only while the writes beside this
        // one held their room: it is written once more, in turn, when they
        // have ended (a failed one gave its room back), as it would have
        // been written had each file been written in turn.
        aside_.WaitForAll();
        return WriteInTurn(run, written->name, written->bytes);
    }

    void End(SaveRun&) override {}

private:
    static std::string FileName(const SaveRun& run) { return std::to_string(run.items_done) + ".eml"; }

    static ItemDelivery WriteInTurn(SaveRun& run, const std::string& name, std::string_view message) {
        std::error_code error;
        std::unique_ptr<DestinationFile> out = run.folder_destination->BeginFile(name, error);
        if (!out) return ItemDelivery::Failed(SaveFailureReason::kCopyFailed, error.message());
        if (!out->Write(message, error)) return ItemDelivery::Failed(SaveFailureReason::kCopyFailed, error.message());
        return Published(*out);
    }

    static ItemDelivery Published(DestinationFile& out) {
        std::error_code error;
        if (!out.Publish(true, error)) return ItemDelivery::Failed(SaveFailureReason::kCopyFailed, error.message());
        return ItemDelivery::Saved(out.Path());
    }

    FileWritesAside aside_{kAsideWriterThreads};
};

}  // namespace

std::unique_ptr<SaveTarget> MakeEmlFileTarget() { return std::make_unique<EmlFileTarget>(); }

}  // namespace pst
