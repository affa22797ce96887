// Saving folders of ready messages into one IMAP connection, as the tests
// drive an ImapSession: open, the mailbox step and the messages of each
// folder, close.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/imap/imap_session.h"
#include "platform/abort_poll.h"

namespace pst {

// One message to save: its composed MIME bytes, its date (seconds since
// 1970, UTC) and its IMAP flags.
struct ImapOutgoingMessage {
    std::string_view mime;
    std::optional<std::int64_t> date;
    std::vector<std::string> flags;
};
// Receives the messages of a folder; returns false when the save should
// stop (it was aborted).
using ImapMessageSink = std::function<bool(const ImapOutgoingMessage&)>;

struct ImapFolderSource {
    std::vector<std::string> levels;  // the folder's path in the file, from the top
    // Hands each message of the folder to the sink.
    std::function<void(const ImapMessageSink&)> produce;
};

// Saves the folders in order into one connection: open, the mailbox step
// and the messages of each folder, close. The abort poll is tested before
// every folder and message.
inline ImapSaveReport SaveToImapServer(ImapConnector& connector, const ImapLogin& login,
                                       const ImapSessionOptions& options, const std::vector<ImapFolderSource>& folders, const AbortPollFn& abort_poll) {
    ImapSession session(connector, login, options);
    if (!session.Open()) return session.Report();
    bool stopped = false;
    for (const ImapFolderSource& folder : folders) {
        if (PollAbort(abort_poll)) {
            stopped = true;
            break;
        }
        session.SelectFolder(folder.levels);
        if (!folder.produce) continue;
        folder.produce([&](const ImapOutgoingMessage& message) {
            if (stopped || PollAbort(abort_poll)) {
                stopped = true;
                return false;
            }
            session.AppendMessage(message.mime, message.date, message.flags);
            return true;
        });
        if (stopped) break;
    }
    session.Close();
    return session.Report();
}

}  // namespace pst
