// The IMAP connector of the program: IMAP4rev1 over a TlsConnection. Implicit
// TLS on 993, STARTTLS required on any other port, and when the server does
// not answer so, one more try with the other secure mode; never plain text
// (a server that cannot upgrade is refused before anything secret is sent).
// Certificates verified, every wait bounded by the server settings' time-out.
//
// The commands are our own rather than VMime's IMAP store: that store logs in
// as part of connecting (the login page must tell the two failures apart),
// keeps no server answer in its errors, writes characters above U+FFFF of
// mailbox names wrongly; its TLS layer does not name the host to the server
// (SNI, which large providers need), and its default certificate check links
// the chain by names only, not by signatures. TLS is GnuTLS's, as under VMime.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/imap/imap_connector.h"
#include "export/imap/imap_protocol.h"
#include "export/imap/tls_connection.h"

namespace pst {

inline constexpr std::size_t kImapMaxResponseLiteral = 16u << 20;
inline constexpr std::size_t kImapMaxResponseLine = 1u << 20;
// Literals up to this size go out in one write with their command.
inline constexpr std::size_t kImapCoalescedLiteral = 256u << 10;
// The most bytes of untagged responses one command may bring.
inline constexpr std::size_t kImapMaxUntaggedBytes = 64u << 20;

class TlsImapConnector final : public ImapConnector {
public:
    TlsImapConnector() = default;
    ~TlsImapConnector() override;

    bool Connect(const ImapServer& server) override;
    bool Login(std::string_view user, std::string_view password) override;
    std::optional<ImapMailboxList> ListMailboxes() override;
    bool CreateMailbox(std::string_view name) override;
    bool AppendMessage(std::string_view mailbox, std::string_view message, std::optional<std::int64_t> internal_date,
                       const std::vector<std::string>& flags) override;
    void Disconnect() override;
    bool IsConnected() const override;
    const ImapError& LastError() const override { return error_; }

private:
    // One try in one secure mode; the TLS handshake (implicit TLS) and the
    // greeting are waited for first_answer_wait at most.
    bool ConnectInMode(const ImapServer& server, ImapTlsMode mode, std::chrono::milliseconds first_answer_wait);
    // A command as text pieces and literals, sent in order. A literal's
    // bytes belong to the caller and live while the command runs.
    struct Piece {
        std::string text;
        std::string_view literal;
        bool is_literal = false;
    };
    struct Reply {
        ImapStatusLine status;
        std::vector<std::string> untagged;
    };

    std::optional<Reply> Run(const std::vector<Piece>& pieces);
    // Reads one whole response into response.
    bool ReadResponse(std::string& response);
    // Reads responses until the continuation or the tagged completion of tag.
    std::optional<ImapStatusLine> ReadUntil(const std::string& tag, bool stop_at_continuation, Reply& reply);
    bool FetchCapabilities();
    bool HasCapability(std::string_view name) const;
    // An astring argument: quoted when it can be, else a literal (text must
    // live while the command runs).
    static void AddString(std::vector<Piece>& pieces, std::string_view text);

    bool Fail(ImapFailure kind, std::string text);
    bool FailFromConnection();
    bool FailFromReply(const ImapStatusLine& status, ImapFailure kind, std::string_view what);

    TlsConnection connection_;
    ImapServer server_;
    std::string buffer_;
    std::vector<std::string> capabilities_;
    ImapError error_;
    std::string secret_;  // the password, only while Login runs
    unsigned tag_counter_ = 0;
    std::string bye_text_;  // the server's BYE, said before it closes
    bool connected_ = false;
    bool preauthenticated_ = false;
    bool reached_ = false;  // the last try's TCP connection was made
    bool greeted_ = false;  // the last try got an IMAP greeting
    // The mode that worked for the server connected to last (Auto only), so
    // that a reconnect starts with it.
    std::optional<ImapTlsMode> worked_mode_;
    std::string worked_host_;
    std::uint16_t worked_port_ = 0;
};

}  // namespace pst
