#include "export/imap/imap_session.h"

#include <algorithm>

#include "export/imap/imap_mailbox_names.h"

namespace pst {
namespace {

constexpr std::string_view kInboxName = "INBOX";

std::string WithReason(const char* message, const ImapError& error) {
    std::string text = message;
    if (!error.text.empty()) text += "\r\n" + error.text;
    return text;
}

}  // namespace

ImapSessionOptions ReadImapSessionOptions(const SettingsStore& profile, std::string account_label) {
    ImapSessionOptions options;
    options.folder_prefix = profile.GetString(kFolderPrefixProfileKey, kFolderPrefixProfileKey, "");
    options.account_label = std::move(account_label);
    return options;
}

ImapSession::ImapSession(ImapConnector& connector, ImapLogin login, ImapSessionOptions options)
    : connector_(connector), login_(std::move(login)), options_(std::move(options)) {}

ImapSession::~ImapSession() { std::fill(login_.password.begin(), login_.password.end(), '\0'); }

bool ImapSession::Open() {
    if (!connector_.Connect(login_.server)) {
        report_.message = WithReason(kImapConnectFailedMessage, connector_.LastError());
        return false;
    }
    if (!connector_.Login(login_.user, login_.password)) {
        const ImapError error = connector_.LastError();
        report_.message = WithReason(
            error.kind == ImapFailure::LoginFailed ? kImapLoginFailedMessage : kImapConnectFailedMessage, error);
        connector_.Disconnect();
        return false;
    }
    report_.started = true;
    return true;
}

bool ImapSession::ReconnectImap() {
    ++report_.reconnects;
    connector_.Disconnect();
    if (connector_.Connect(login_.server) && connector_.Login(login_.user, login_.password)) return true;
    // One reconnect per lost connection; when it fails the server is gone
    // and everything after it is counted as not saved.
    lost_ = true;
    lost_reason_ = connector_.LastError().text;
    report_.message = WithReason(kImapConnectFailedMessage, connector_.LastError());
    connector_.Disconnect();
    return false;
}

bool ImapSession::EnsureConnected() {
    if (lost_) return false;
    if (connector_.IsConnected()) return true;
    return ReconnectImap();
}

void ImapSession::CountFailure(std::string mailbox, std::string what) {
    std::string answer = lost_ ? "The connection to the server was lost: " + lost_reason_ : connector_.LastError().text;
    report_.failures.push_back({std::move(mailbox), std::move(what), std::move(answer)});
}

bool ImapSession::SelectFolder(const std::vector<std::string>& folder_levels) {
    std::optional<ImapMailboxList> listed;
    if (EnsureConnected()) {
        listed = connector_.ListMailboxes();
        if (!listed && !connector_.IsConnected() && ReconnectImap()) listed = connector_.ListMailboxes();
    }
    if (listed) separator_ = listed->separator;
    const std::vector<std::string> names =
        PlanImapMailboxes(folder_levels, options_.folder_prefix, options_.account_label, separator_);
    current_mailbox_ = names.empty() ? std::string(kInboxName) : names.back();

    bool all_made = true;
    for (const std::string& name : names) {
        if (listed && ImapMailboxListed(listed->names, name, separator_)) continue;
        bool made = EnsureConnected() && connector_.CreateMailbox(name);
        if (!made && !lost_ && (connector_.IsConnected() || ReconnectImap())) made = connector_.CreateMailbox(name);
        if (made) {
            ++report_.mailboxes_created;
            if (listed) listed->names.push_back(name);
            continue;
        }
        ++report_.mailboxes_failed;
        CountFailure(name, "create mailbox");
        all_made = false;
    }
    return all_made;
}

ImapAppendOutcome ImapSession::AppendMessage(std::string_view message, std::optional<std::int64_t> date,
                                            const std::vector<std::string>& flags) {
    bool appended = EnsureConnected() && connector_.AppendMessage(current_mailbox_, message, date, flags);
    if (!appended && !lost_ && (connector_.IsConnected() || ReconnectImap())) {
        appended = connector_.AppendMessage(current_mailbox_, message, date, flags);
    }
    if (appended) {
        ++report_.messages_appended;
        return ImapAppendOutcome::Appended;
    }
    ++report_.messages_failed;
    CountFailure(current_mailbox_, "append message");
    return ImapAppendOutcome::Failed;
}

void ImapSession::Close() { connector_.Disconnect(); }

std::string TestImapLogin(ImapConnector& connector, const ImapLogin& login) {
    ImapSession session(connector, login, {});
    if (!session.Open()) return session.Report().message;
    session.Close();
    return {};
}

}  // namespace pst
