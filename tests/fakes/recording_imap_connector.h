// An IMAP connector that keeps its mailboxes in memory, answers from a
// script and records every call, for tests of the IMAP target and the login
// page without a server.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "export/imap/imap_connector.h"

namespace pst::testing {

class RecordingImapConnector final : public ImapConnector {
public:
    struct Appended {
        std::string mailbox;
        std::string message;
        std::optional<std::int64_t> date;
        std::vector<std::string> flags;
    };

    bool Connect(const ImapServer& server) override;
    bool Login(std::string_view user, std::string_view password) override;
    std::optional<ImapMailboxList> ListMailboxes() override;
    bool CreateMailbox(std::string_view name) override;
    bool AppendMessage(std::string_view mailbox, std::string_view message, std::optional<std::int64_t> internal_date,
                       const std::vector<std::string>& flags) override;
    void Disconnect() override;
    bool IsConnected() const override { return connected_; }
    const ImapError& LastError() const override { return error_; }

    // The script. Each queue is taken from the front, one entry per call;
    // an entry of kind None, or an empty queue, is a success. A failure of
    // kind ConnectionLost (or a failed Connect) also drops the connection.
    std::deque<ImapError> connect_results;
    std::deque<ImapError> login_results;
    std::deque<ImapError> list_results;
    std::deque<ImapError> append_results;
    std::map<std::string, ImapError> create_refusals;  // by mailbox name, for every try
    char separator = '/';
    std::vector<std::string> mailboxes{"INBOX"};  // the server's mailboxes; CREATE adds

    // What happened.
    std::vector<std::string> calls;  // "connect host:port", "login user", "list", "create NAME",
                                     // "append NAME", "disconnect"
    std::vector<Appended> appended;
    ImapServer last_server;
    std::string last_user;
    std::string last_password;

private:
    bool Take(std::deque<ImapError>& results);

    bool connected_ = false;
    ImapError error_;
};

}  // namespace pst::testing
