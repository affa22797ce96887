// Saving recovered mail into the mailboxes of an IMAP server: one connection
// for the whole save, one mailbox per saved folder (made level by level when
// missing), each message appended with its own date as the internal date.
//
// Nothing is lost silently: a connection or login failure ends the save with
// a message, and a mailbox or message the server refuses, after one
// reconnect and retry, is counted in the report with the server's answer.
// The password is kept only in memory, for reconnecting; it never appears in
// a report or a message.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/imap/imap_connector.h"
#include "platform/abort_poll.h"
#include "platform/settings_store.h"

namespace pst {

inline constexpr const char* kImapConnectFailedMessage =
    "Unable to connect destination server\r\nPlease verify server or internet settings and try again.";
inline constexpr const char* kImapLoginFailedMessage =
    "Unable to login destination server\r\nPlease verify login credentials and try again.";

// The profile value of the top-level mailbox that holds all saved folders
// (section and entry have the same name); empty for none.
inline constexpr const char* kFolderPrefixProfileKey = "folderprefix";

struct ImapLogin {
    ImapServer server;
    std::string user;
    std::string password;
};

struct ImapSessionOptions {
    std::string folder_prefix;  // a top-level mailbox for everything; may be empty
    std::string account_label;  // the chosen account ("AOL" makes names flat)
};

// The options of a save: the prefix from the profile and the account label.
ImapSessionOptions ReadImapSessionOptions(const SettingsStore& profile, std::string account_label);

struct ImapFailureRecord {
    std::string mailbox;
    std::string what;           // "create mailbox" or "append message"
    std::string server_answer;  // the connector's error text
};

struct ImapSaveReport {
    bool started = false;      // connected and logged in
    std::string message;       // why the save could not start or ended early
    int mailboxes_created = 0;
    int messages_appended = 0;
    int messages_failed = 0;
    int mailboxes_failed = 0;
    int reconnects = 0;
    std::vector<ImapFailureRecord> failures;
};

enum class ImapAppendOutcome { Appended, Failed };

// One save's connection and its current mailbox.
class ImapSession {
public:
    ImapSession(ImapConnector& connector, ImapLogin login, ImapSessionOptions options);
    ~ImapSession();
    ImapSession(const ImapSession&) = delete;
    ImapSession& operator=(const ImapSession&) = delete;

    // Connects and logs in. False, with the report's message set to the
    // connection or login message followed by the connector's reason, when
    // either fails.
    bool Open();

    // The mailbox step for one folder: the mailboxes of PlanImapMailboxes,
    // each created when the server does not list it. Sets the current
    // mailbox to the folder's own. False when a mailbox could not be made
    // (counted in the report); the current mailbox is still set, so the
    // folder's messages are tried and counted.
    bool SelectFolder(const std::vector<std::string>& folder_levels);
    const std::string& CurrentMailbox() const { return current_mailbox_; }

    // Appends one composed message to the current mailbox with its date as
    // the internal date. A failure is retried once, after a reconnect when
    // the connection was lost; a second failure is counted in the report.
    ImapAppendOutcome AppendMessage(std::string_view message, std::optional<std::int64_t> date,
                                    const std::vector<std::string>& flags = {});

    // Connects and logs in again with the kept settings and credentials (the
    // same TLS mode: never a plain connection). When that fails the server is
    // taken as gone: later folders and messages are counted as failures
    // without another attempt.
    bool ReconnectImap();

    // Logs out and disconnects.
    void Close();

    const ImapSaveReport& Report() const { return report_; }

private:
    bool EnsureConnected();
    void CountFailure(std::string mailbox, std::string what);

    ImapConnector& connector_;
    ImapLogin login_;
    ImapSessionOptions options_;
    char separator_ = '/';
    std::string current_mailbox_;
    // Set when a reconnect failed: nothing more is tried on this server.
    bool lost_ = false;
    std::string lost_reason_;
    ImapSaveReport report_;
};

// The login page's connection test: connects and logs in, then disconnects.
// Empty when both worked; otherwise the message to show (the connection or
// the login message, then the reason, never the password).
std::string TestImapLogin(ImapConnector& connector, const ImapLogin& login);

}  // namespace pst
