// The program's one way to talk to an IMAP server: connect, log in, list and
// create mailboxes, append messages, disconnect. The real connector speaks
// IMAP over TLS (tls_imap_connector.h); tests use a recording fake.
//
// Mailbox names cross this interface as UTF-8 with the server's hierarchy
// separator between levels; the connector encodes them for the wire.
// The password given to Login is never logged, shown or written anywhere,
// and no error text of a connector ever holds it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/abort_poll.h"

namespace pst {

// How the connection is secured. The password never crosses the network in
// clear: a server reached on a plain port must upgrade with STARTTLS, and one
// that cannot is refused.
enum class ImapTlsMode {
    Auto,         // implicit TLS on port 993, STARTTLS on any other port; when
                  // the server does not answer so, the other of the two
    ImplicitTls,  // TLS from the first byte (an "imaps" port)
    StartTls,     // plain connect, then STARTTLS before anything else
};

inline constexpr std::uint16_t kImapsPort = 993;
inline constexpr std::chrono::milliseconds kImapDefaultTimeout{30000};
inline constexpr std::chrono::milliseconds kImapFirstAnswerWait{5000};

// The effective mode: Auto becomes ImplicitTls on 993, StartTls elsewhere.
ImapTlsMode ResolveImapTlsMode(ImapTlsMode mode, std::uint16_t port);

struct ImapServer {
    std::string host;
    std::uint16_t port = kImapsPort;
    ImapTlsMode tls_mode = ImapTlsMode::Auto;
    // The longest wait for the server at any step (connect, handshake, each
    // answer); a server that stays silent longer is given up.
    std::chrono::milliseconds timeout = kImapDefaultTimeout;
    // Auto: how long the first try waits for the server's first answer (its
    // greeting, or the TLS handshake) before the other secure mode is tried.
    std::chrono::milliseconds first_answer_wait = kImapFirstAnswerWait;
    // Polled while waiting; true cancels the operation (the window's poll
    // keeps it responsive during a connection test).
    AbortPollFn abort_poll;
    // For tests only: one more trusted CA certificate (PEM) besides the
    // system's store, such as a test server's self-signed certificate. Empty
    // in the program.
    std::filesystem::path extra_ca_file;
};

enum class ImapFailure {
    None,
    NotConnected,        // an operation that needs a connection had none
    ConnectFailed,       // name lookup, TCP connect or greeting failed
    NoTls,               // the server offers no TLS: nothing secret was sent
    CertificateRejected, // the server's certificate did not verify
    TlsFailed,           // the TLS handshake or a TLS record failed
    LoginFailed,         // the server refused the login name and password
    CommandRefused,      // NO or BAD to a command; the connection stays up
    ConnectionLost,      // the server closed the connection or it broke
    TimedOut,            // the server did not answer in time
    Cancelled,           // the abort poll asked to stop
    ProtocolError,       // the server's answer could not be understood
};

struct ImapError {
    ImapFailure kind = ImapFailure::None;
    // What went wrong, with the server's own answer where there was one;
    // never the password.
    std::string text;
};

struct ImapMailboxList {
    // The server's hierarchy separator; '\0' when the server has no
    // hierarchy (every mailbox name is flat).
    char separator = '/';
    std::vector<std::string> names;  // UTF-8, levels joined by the separator
};

class ImapConnector {
public:
    virtual ~ImapConnector() = default;

    // Connects and secures the connection (TLS as the mode says, the
    // certificate verified against the system's trusted CAs and the host
    // name). Any earlier connection is closed first.
    virtual bool Connect(const ImapServer& server) = 0;
    virtual bool Login(std::string_view user, std::string_view password) = 0;
    // Every mailbox of the account; nothing on failure.
    virtual std::optional<ImapMailboxList> ListMailboxes() = 0;
    virtual bool CreateMailbox(std::string_view name) = 0;
    // Appends one message; internal_date (seconds since 1970, UTC) becomes
    // the message's INTERNALDATE, flags are IMAP flags such as "\\Seen".
    virtual bool AppendMessage(std::string_view mailbox, std::string_view message,
                               std::optional<std::int64_t> internal_date,
                               const std::vector<std::string>& flags) = 0;
    // Logs out when connected and closes the connection; never fails.
    virtual void Disconnect() = 0;
    virtual bool IsConnected() const = 0;
    // The failure of the last operation that failed.
    virtual const ImapError& LastError() const = 0;
};

}  // namespace pst
