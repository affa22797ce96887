/*
 * Implements the scripted IMAP fake. Each call is first logged in calls. Every call except Connect
 * and Disconnect then fails with NotConnected while connected_ is false, and otherwise takes its
 * next scripted result. connected_ is cleared by a ConnectionLost result, a failed Connect or
 * Disconnect, so later calls fail until a Connect succeeds.
 */
#include "fakes/recording_imap_connector.h"

#include <algorithm>

namespace pst::testing {

// Pops one entry, and an empty queue or a None entry succeeds with error_ left as before. A queue
// of [ConnectionLost] fails the first call and drops the connection, and later calls succeed once
// reconnected.
bool RecordingImapConnector::Take(std::deque<ImapError>& results) {
    if (results.empty()) return true;
    const ImapError result = results.front();
    results.pop_front();
    if (result.kind == ImapFailure::None) return true;
    error_ = result;
    if (result.kind == ImapFailure::ConnectionLost) connected_ = false;
    return false;
}

bool RecordingImapConnector::Connect(const ImapServer& server) {
    calls.push_back("connect " + server.host + ":" + std::to_string(server.port));
    last_server = server;
    // Reset first, so a failed Connect leaves no connection even if one was open.
    connected_ = false;
    if (!Take(connect_results)) return false;
    connected_ = true;
    return true;
}

bool RecordingImapConnector::Login(std::string_view user, std::string_view password) {
    calls.push_back("login " + std::string(user));
    // Credentials are kept before the check, so a failed login still shows what was sent.
    last_user = user;
    last_password = password;
    if (!connected_) {
        error_ = {ImapFailure::NotConnected, "not connected"};
        return false;
    }
    return Take(login_results);
}

std::optional<ImapMailboxList> RecordingImapConnector::ListMailboxes() {
    calls.push_back("list");
    if (!connected_) {
        error_ = {ImapFailure::NotConnected, "not connected"};
        return std::nullopt;
    }
    if (!Take(list_results)) return std::nullopt;
    // Returns the current mailboxes, including those that CreateMailbox added.
    return ImapMailboxList{separator, mailboxes};
}

bool RecordingImapConnector::CreateMailbox(std::string_view name) {
    calls.push_back("create " + std::string(name));
    if (!connected_) {
        error_ = {ImapFailure::NotConnected, "not connected"};
        return false;
    }
    // Refusals are matched by exact name and apply on every try, unlike the queues.
    if (auto refusal = create_refusals.find(std::string(name)); refusal != create_refusals.end()) {
        error_ = refusal->second;
        if (error_.kind == ImapFailure::ConnectionLost) connected_ = false;
        return false;
    }
    // Creating a name that already exists succeeds without adding a duplicate.
    if (std::find(mailboxes.begin(), mailboxes.end(), name) == mailboxes.end()) mailboxes.emplace_back(name);
    return true;
}

bool RecordingImapConnector::AppendMessage(std::string_view mailbox, std::string_view message,
                                           std::optional<std::int64_t> internal_date,
                                           const std::vector<std::string>& flags) {
    calls.push_back("append " + std::string(mailbox));
    if (!connected_) {
        error_ = {ImapFailure::NotConnected, "not connected"};
        return false;
    }
    if (!Take(append_results)) return false;
    // Only successful appends are kept.
    appended.push_back({std::string(mailbox), std::string(message), internal_date, flags});
    return true;
}

void RecordingImapConnector::Disconnect() {
    calls.push_back("disconnect");
    connected_ = false;
}

}  // namespace pst::testing
