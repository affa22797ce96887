// IMAP output: one connection for the whole save, one mailbox per folder,
// each item's message file appended with its delivery time as the date.
#include <optional>

#include "export/imap/imap_message_subject.h"
#include "export/saving/item_delivery.h"
#include "export/opening/mime_message_builder.h"
#include "export/saving/save_run.h"
#include "export/imap/tls_imap_connector.h"
#include "platform/filetime.h"

namespace pst {
namespace {

class ImapSaveTarget final : public SaveTarget {
public:
    bool Begin(SaveRun& run) override {
        ImapConnector* connector = run.services.imap_connector;
        if (connector == nullptr) {
            own_connector_ = std::make_unique<TlsImapConnector>();
            connector = own_connector_.get();
        }
        session_.emplace(*connector, run.request.imap_login, run.request.imap_options);
        if (session_->Open()) return true;
        const std::string message = session_->Report().message;
        run.report.AddSaveFailed({}, SaveFailureReason::kImapFailed, message);
        run.report.SetMessage(message);
        return false;
    }

    FolderStep BeginFolder(SaveRun& run, const SaveFolder& folder) override {
        const std::size_t failures = session_->Report().failures.size();
        if (!session_->SelectFolder(folder.levels)) {
            // The folder's messages are still tried (and counted) in the
            // mailbox the step left current.
            run.report.AddFolderFailed(folder.display_path, SaveFailureReason::kImapFailed, LastAnswer(failures));
        }
        return FolderStep::kSaveItems;
    }

    ItemDelivery DeliverItem(SaveRun& run, const std::filesystem::path& message_file) override {
        const std::optional<std::string> mime = ReadWholeFile(message_file);
        if (!mime) return ItemDelivery::Failed(SaveFailureReason::kCopyFailed, "the message file cannot be read");
        std::optional<std::int64_t> date;
        if (run.Job().delivery_time != 0) date = FileTimeToUnixSeconds(run.Job().delivery_time);
        // The mailbox shows the item's own subject, as the list does.
        const std::string message = WithImapSubject(*mime, run.Job().subject);
        const std::size_t failures = session_->Report().failures.size();
        if (session_->AppendMessage(message, date) == ImapAppendOutcome::Appended) return ItemDelivery::Saved();
        return ItemDelivery::Failed(SaveFailureReason::kImapFailed, LastAnswer(failures));
    }

    void End(SaveRun&) override {
        if (session_) session_->Close();
    }

private:
    // The server's answer to the failure counted after `before` failures.
    std::string LastAnswer(std::size_t before) const {
        const auto& failures = session_->Report().failures;
        if (failures.size() <= before) return {};
        return failures.back().what + " " + failures.back().mailbox + ": " + failures.back().server_answer;
    }

    std::unique_ptr<TlsImapConnector> own_connector_;
    std::optional<ImapSession> session_;
};

}  // namespace

std::unique_ptr<SaveTarget> MakeImapSaveTarget() { return std::make_unique<ImapSaveTarget>(); }

}  // namespace pst
