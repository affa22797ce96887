/*
 * Implements the IMAP client of TlsImapConnector over a TlsConnection. Connect opens the
 * connection in implicit TLS or STARTTLS mode, trying once in the other secure mode when the mode
 * is Auto, then reads the greeting and the capabilities. Login, ListMailboxes, CreateMailbox and
 * AppendMessage each build a command from Pieces and hand it to Run. Run tags the command, sends
 * literals as LITERAL+ allows, and reads responses until the tagged status arrives. Received bytes
 * build up in buffer_ and are cut into whole responses by FindImapResponse. Failures pass through
 * Fail, which masks the password while a login is under way.
 */
#include "export/imap/tls_imap_connector.h"

#include <algorithm>
#include <cstdio>

#include "export/imap/modified_utf7.h"
#include "export/imap/tls_library.h"
#include "platform/ascii_text.h"

namespace pst {
namespace {

// Message text with every line ended by CR LF, as APPEND requires; the
// text itself when it already is.
std::string_view WithCrLf(std::string_view message, std::string& storage) {
    // Scans first for a bare LF or CR, so a message already in CR LF form is passed on without a
    // copy.
    bool bare = false;
    for (std::size_t i = 0; i < message.size() && !bare; ++i) {
        bare = (message[i] == '\n' && (i == 0 || message[i - 1] != '\r')) ||
               (message[i] == '\r' && (i + 1 == message.size() || message[i + 1] != '\n'));
    }
    if (!bare) return message;
    storage.reserve(message.size() + message.size() / 32 + 2);
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        // A CR LF pair and a lone CR both become one CR LF. Example: "a\rb\nc\r\n" becomes
        // "a\r\nb\r\nc\r\n".
        if (c == '\r') {
            storage += "\r\n";
            if (i + 1 < message.size() && message[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            storage += "\r\n";
        } else {
            storage += c;
        }
    }
    return storage;
}

// A flag as an atom ("\\Seen", "$Label"); nothing for text that is not one.
bool IsFlagAtom(std::string_view flag) {
    if (flag.empty()) return false;
    for (std::size_t i = 0; i < flag.size(); ++i) {
        const auto c = static_cast<unsigned char>(flag[i]);
        // Refuses controls, 8-bit bytes and the atom-special characters. A backslash is allowed
        // only first, so "\\Seen" passes but "a\\b" does not.
        if (c <= 0x20 || c >= 0x7f || c == '(' || c == ')' || c == '{' || c == '%' || c == '*' || c == '"' ||
            c == ']' || (c == '\\' && i != 0)) {
            return false;
        }
    }
    return true;
}

// Closed, Io and any other kind fall to ConnectionLost; a failed lookup and a failed connect both
// count as ConnectFailed.
ImapFailure FailureOf(NetFailure failure) {
    switch (failure) {
    case NetFailure::Resolve:
    case NetFailure::Connect: return ImapFailure::ConnectFailed;
    case NetFailure::Timeout: return ImapFailure::TimedOut;
    case NetFailure::Cancelled: return ImapFailure::Cancelled;
    case NetFailure::Certificate: return ImapFailure::CertificateRejected;
    case NetFailure::Tls: return ImapFailure::TlsFailed;
    default: return ImapFailure::ConnectionLost;
    }
}

}  // namespace

// Auto becomes implicit TLS on kImapsPort and STARTTLS on any other port; no choice here gives
// plain text.
ImapTlsMode ResolveImapTlsMode(ImapTlsMode mode, std::uint16_t port) {
    if (mode != ImapTlsMode::Auto) return mode;
    return port == kImapsPort ? ImapTlsMode::ImplicitTls : ImapTlsMode::StartTls;
}

TlsImapConnector::~TlsImapConnector() {
    connection_.Close();
    // Overwrites the kept password before the string releases its memory.
    std::fill(secret_.begin(), secret_.end(), '\0');
}

bool TlsImapConnector::Fail(ImapFailure kind, std::string text) {
    // The empty check matters: an empty search string would match at every position and the loop
    // would never end.
    if (!secret_.empty()) {
        // Searching again from at + 3 steps past the "***" just inserted, so a replacement is
        // never matched again.
        for (std::size_t at = text.find(secret_); at != std::string::npos; at = text.find(secret_, at + 3)) {
            text.replace(at, secret_.size(), "***");
        }
    }
    error_ = {kind, std::move(text)};
    return false;
}

// A BYE seen before the close is added to the text, so the server's own reason is shown. Clearing
// buffer_ keeps bytes of the old connection from being parsed later.
bool TlsImapConnector::FailFromConnection() {
    const NetFailure failure = connection_.Failure();
    std::string text = connection_.ErrorText();
    if (failure == NetFailure::Closed && !bye_text_.empty()) text += " " + bye_text_;
    connection_.Close();
    connected_ = false;
    buffer_.clear();
    return Fail(FailureOf(failure), std::move(text));
}

bool TlsImapConnector::FailFromReply(const ImapStatusLine& status, ImapFailure kind, std::string_view what) {
    return Fail(kind, std::string(what) + ": " + PrintableServerText(status.text));
}

// Asks the connection for more bytes only while buffer_ holds no complete response. Bytes after
// the response stay in buffer_ for the next call.
bool TlsImapConnector::ReadResponse(std::string& response) {
    for (;;) {
        const ImapFrame frame = FindImapResponse(buffer_, kImapMaxResponseLiteral, kImapMaxResponseLine);
        if (frame.status == ImapFrameStatus::Complete) {
            response.assign(buffer_, 0, frame.length);
            buffer_.erase(0, frame.length);
            return true;
        }
        if (frame.status == ImapFrameStatus::Invalid) {
            connection_.Close();
            connected_ = false;
            buffer_.clear();
            return Fail(ImapFailure::ProtocolError, "The server sent an answer that is too long.");
        }
        if (!connection_.Receive(buffer_)) return FailFromConnection();
    }
}

// A "+" continuation ends the wait only when a literal is waiting to be sent; otherwise it is
// skipped. Responses tagged for other commands are ignored. Any response that carries a capability
// list replaces capabilities_.
std::optional<ImapStatusLine> TlsImapConnector::ReadUntil(const std::string& tag, bool stop_at_continuation,
                                                           Reply& reply) {
    std::size_t untagged_bytes = 0;
    std::string response;
    for (;;) {
        if (!ReadResponse(response)) return std::nullopt;
        ImapStatusLine status = ParseImapStatusLine(response);
        if (status.tag == "+") {
            if (stop_at_continuation) return status;
            continue;
        }
        if (status.tag == tag) {
            if (auto capabilities = ParseImapCapabilities(response)) capabilities_ = std::move(*capabilities);
            return status;
        }
        if (status.tag != "*") continue;
        if (status.status == ImapStatus::Bye) bye_text_ = PrintableServerText(status.text);
        if (auto capabilities = ParseImapCapabilities(response)) capabilities_ = std::move(*capabilities);
        untagged_bytes += response.size();
        // The total of untagged data for one command is capped; going past the cap ends the
        // connection instead of letting memory grow without limit.
        if (untagged_bytes > kImapMaxUntaggedBytes) {
            connection_.Close();
            connected_ = false;
            buffer_.clear();
            Fail(ImapFailure::ProtocolError, "The server sent too much data.");
            return std::nullopt;
        }
        reply.untagged.push_back(std::move(response));
        response.clear();
    }
}

std::optional<TlsImapConnector::Reply> TlsImapConnector::Run(const std::vector<Piece>& pieces) {
    if (!connection_.IsOpen()) {
        Fail(ImapFailure::NotConnected, "Not connected to the server.");
        return std::nullopt;
    }
    char tag_text[16];
    // Each command gets the next counter value, zero-padded to four digits, for example A0007.
    std::snprintf(tag_text, sizeof tag_text, "A%04u", ++tag_counter_);
    const std::string tag = tag_text;
    const bool literal_plus = HasCapability("LITERAL+");
    Reply reply;
    std::string out = tag + " ";
    for (const Piece& piece : pieces) {
        if (!piece.is_literal) {
            out += piece.text;
            continue;
        }
        // "{n+}" lets the literal follow at once under LITERAL+. Without it, the command so far is
        // sent and the server's "+" is awaited before the literal goes out. Example: "A0003 APPEND
        // <mailbox> () {120}", a wait for "+", then 120 bytes, then CR LF.
        out += "{" + std::to_string(piece.literal.size()) + (literal_plus ? "+" : "") + "}\r\n";
        // A small literal is joined to the command text, so the whole command goes out in one
        // Send.
        if (literal_plus && piece.literal.size() <= kImapCoalescedLiteral) {
            out += piece.literal;  // one write for a small message
            continue;
        }
        if (!connection_.Send(out)) {
            FailFromConnection();
            return std::nullopt;
        }
        out.clear();
        if (!literal_plus) {
            auto go_on = ReadUntil(tag, true, reply);
            if (!go_on) return std::nullopt;
            // A tagged answer in place of "+" means the server refused before the literal. It is
            // returned as the reply, and the literal is never sent.
            if (go_on->tag == tag) {  // refused before the literal
                reply.status = *go_on;
                return reply;
            }
        }
        if (!connection_.Send(piece.literal)) {
            FailFromConnection();
            return std::nullopt;
        }
    }
    // Ends the whole command after its last piece; a literal that was sent on its own is followed
    // by this CR LF.
    out += "\r\n";
    if (!connection_.Send(out)) {
        FailFromConnection();
        return std::nullopt;
    }
    auto status = ReadUntil(tag, false, reply);
    if (!status) return std::nullopt;
    reply.status = std::move(*status);
    return reply;
}

// Uses a quoted string when QuoteImapString can make one, and a literal piece otherwise, which Run
// sends through its literal path.
void TlsImapConnector::AddString(std::vector<Piece>& pieces, std::string_view text) {
    if (auto quoted = QuoteImapString(text)) {
        pieces.push_back({std::move(*quoted), {}, false});
    } else {
        pieces.push_back({{}, text, true});
    }
}

bool TlsImapConnector::HasCapability(std::string_view name) const {
    return std::find(capabilities_.begin(), capabilities_.end(), name) != capabilities_.end();
}

bool TlsImapConnector::FetchCapabilities() {
    // Cleared first, so the list afterwards holds only what this CAPABILITY exchange reported.
    capabilities_.clear();
    auto reply = Run({{"CAPABILITY", {}, false}});
    if (!reply) return false;
    if (reply->status.status != ImapStatus::Ok) {
        return FailFromReply(reply->status, ImapFailure::ProtocolError, "The server refused CAPABILITY");
    }
    return true;
}

bool TlsImapConnector::Connect(const ImapServer& server) {
    // Every mode needs TLS: without its library nothing goes to the server.
    std::string load_error;
    if (LoadTlsLibrary(load_error) == nullptr) {
        Disconnect();
        return Fail(ImapFailure::TlsFailed, std::move(load_error));
    }
    const ImapTlsMode usual = ResolveImapTlsMode(server.tls_mode, server.port);
    if (server.tls_mode != ImapTlsMode::Auto) return ConnectInMode(server, usual, server.timeout);
    // The mode that worked last for this server first, else the port's
    // usual one; a server that does not answer in it gets one more try in
    // the other secure mode (implicit TLS <-> STARTTLS), never in plain
    // text. The first try waits only a short while for the server's first
    // answer, as a server in the other mode says nothing.
    ImapTlsMode first = usual;
    // The remembered mode is reused only for the same host and port it worked with.
    if (worked_mode_ && worked_host_ == server.host && worked_port_ == server.port) first = *worked_mode_;
    const ImapTlsMode second = first == ImapTlsMode::ImplicitTls ? ImapTlsMode::StartTls : ImapTlsMode::ImplicitTls;
    bool ok = ConnectInMode(server, first, std::min(server.timeout, server.first_answer_wait));
    ImapTlsMode worked = first;
    // A second try happens only when the TCP connection reached the server and the failure was
    // neither a cancel nor a rejected certificate. Example: port 143 with no history tries
    // STARTTLS first, waiting only first_answer_wait for the greeting; if that fails, implicit TLS
    // is tried with the full time-out.
    if (!ok && reached_ && error_.kind != ImapFailure::Cancelled && error_.kind != ImapFailure::CertificateRejected) {
        const ImapError first_error = error_;
        const bool first_greeted = greeted_;
        ok = ConnectInMode(server, second, server.timeout);
        worked = second;
        // A server that greeted in the first mode speaks it: its answer
        // there says more than the failure of the other mode.
        if (!ok && first_greeted && !greeted_) error_ = first_error;
    }
    // Only a mode that succeeded is remembered for later Connect calls.
    if (ok) {
        worked_mode_ = worked;
        worked_host_ = server.host;
        worked_port_ = server.port;
    }
    return ok;
}

bool TlsImapConnector::ConnectInMode(const ImapServer& server, ImapTlsMode mode,
                                     std::chrono::milliseconds first_answer_wait) {
    // All per-connection state is reset, so nothing from an earlier attempt, such as capabilities,
    // PREAUTH or error_, carries into this one.
    Disconnect();
    server_ = server;
    buffer_.clear();
    bye_text_.clear();
    capabilities_.clear();
    preauthenticated_ = false;
    reached_ = false;
    greeted_ = false;
    error_ = {};

    // The TCP connect gets the full time-out; only the first answer uses the shorter wait, and the
    // full time-out is restored after the greeting.
    connection_.SetLimits(server.timeout, server.abort_poll);
    if (!connection_.Open(server.host, server.port)) return FailFromConnection();
    reached_ = true;
    // The handshake of implicit TLS, or the greeting in plain text, is the
    // server's first answer.
    connection_.SetLimits(first_answer_wait, server.abort_poll);
    if (mode == ImapTlsMode::ImplicitTls && !connection_.StartTls(server.host, server.extra_ca_file)) {
        return FailFromConnection();
    }

    std::string greeting;
    if (!ReadResponse(greeting)) return false;
    connection_.SetLimits(server.timeout, server.abort_poll);
    const ImapStatusLine status = ParseImapStatusLine(greeting);
    // The greeting must be an untagged OK or PREAUTH. For a BYE only its text is shown; for
    // anything else the whole greeting is.
    if (status.tag != "*" || (status.status != ImapStatus::Ok && status.status != ImapStatus::Preauth)) {
        const std::string text = PrintableServerText(status.status == ImapStatus::Bye ? status.text : greeting);
        connection_.Close();
        return Fail(ImapFailure::ConnectFailed, "The server did not greet as an IMAP server: " + text);
    }
    greeted_ = true;
    if (auto capabilities = ParseImapCapabilities(greeting)) capabilities_ = std::move(*capabilities);
    preauthenticated_ = status.status == ImapStatus::Preauth;

    if (mode == ImapTlsMode::StartTls) {
        const std::string refused = "The server " + server.host + " offers no secure connection (STARTTLS), so the "
                                    "login was not sent. Use the server's TLS port (993) or a server that offers TLS.";
        // A PREAUTH greeting means the session is already authenticated over plain text, where
        // STARTTLS is not allowed, so the connection is refused rather than kept unencrypted.
        if (preauthenticated_) {
            connection_.Close();
            return Fail(ImapFailure::NoTls, refused);
        }
        auto reply = Run({{"STARTTLS", {}, false}});
        if (!reply) return false;
        if (reply->status.status != ImapStatus::Ok) {
            connection_.Close();
            return Fail(ImapFailure::NoTls, refused + " The server said: " + PrintableServerText(reply->status.text));
        }
        // Bytes that came before the handshake were not protected by it.
        if (!buffer_.empty()) {
            connection_.Close();
            buffer_.clear();
            return Fail(ImapFailure::ProtocolError, "The server sent data before the secure connection began.");
        }
        if (!connection_.StartTls(server.host, server.extra_ca_file)) return FailFromConnection();
        // Capabilities learned before the handshake are dropped and fetched again over the secure
        // connection.
        capabilities_.clear();
    }
    // Needed only when neither the greeting nor an earlier answer carried a capability list.
    if (capabilities_.empty() && !FetchCapabilities()) return false;
    connected_ = true;
    return true;
}

bool TlsImapConnector::Login(std::string_view user, std::string_view password) {
    if (!IsConnected()) return Fail(ImapFailure::NotConnected, "Not connected to the server.");
    // A PREAUTH session is already logged in, so no credentials are sent.
    if (preauthenticated_) return true;
    if (HasCapability("LOGINDISABLED")) {
        return Fail(ImapFailure::LoginFailed, "The server does not accept a login name and password.");
    }
    // Kept only while LOGIN runs, so any error text that echoes the password has it replaced by
    // "***".
    secret_.assign(password);
    std::vector<Piece> pieces{{"LOGIN ", {}, false}};
    AddString(pieces, user);
    pieces.push_back({" ", {}, false});
    AddString(pieces, password);
    auto reply = Run(pieces);
    bool ok = false;
    if (reply) {
        ok = reply->status.status == ImapStatus::Ok;
        if (!ok) FailFromReply(reply->status, ImapFailure::LoginFailed, "The server refused the login");
    }
    std::fill(secret_.begin(), secret_.end(), '\0');
    secret_.clear();
    if (!ok) return false;
    // Capabilities may change with the login; the OK may have named them.
    if (!ParseImapCapabilities(reply->status.text) && !FetchCapabilities()) return false;
    return true;
}

std::optional<ImapMailboxList> TlsImapConnector::ListMailboxes() {
    auto reply = Run({{"LIST \"\" \"*\"", {}, false}});
    if (!reply) return std::nullopt;
    if (reply->status.status != ImapStatus::Ok) {
        FailFromReply(reply->status, ImapFailure::CommandRefused, "The server refused to list the mailboxes");
        return std::nullopt;
    }
    ImapMailboxList list;
    bool separator_known = false;
    for (const std::string& response : reply->untagged) {
        auto entry = ParseImapListResponse(response);
        if (!entry) continue;
        const bool nonexistent = std::any_of(entry->flags.begin(), entry->flags.end(), [](const std::string& flag) {
            return AsciiUppered(flag) == "\\NONEXISTENT";
        });
        // The separator comes from the first entry, even one flagged \NonExistent, which is left
        // out of the names.
        if (!separator_known) {
            list.separator = entry->delimiter;
            separator_known = true;
        }
        if (nonexistent) continue;
        auto name = DecodeModifiedUtf7(entry->name);
        // A name that is not valid modified UTF-7 is kept exactly as the server sent it.
        list.names.push_back(name ? std::move(*name) : std::move(entry->name));
    }
    if (!separator_known) {
        // No mailbox at all: the root's entry still names the separator.
        auto root = Run({{"LIST \"\" \"\"", {}, false}});
        if (!root) return std::nullopt;
        for (const std::string& response : root->untagged) {
            if (auto entry = ParseImapListResponse(response)) {
                list.separator = entry->delimiter;
                break;
            }
        }
    }
    return list;
}

bool TlsImapConnector::CreateMailbox(std::string_view name) {
    // The name is encoded to modified UTF-7 before being quoted or sent as a literal.
    const std::string wire = EncodeModifiedUtf7(name);
    std::vector<Piece> pieces{{"CREATE ", {}, false}};
    AddString(pieces, wire);
    auto reply = Run(pieces);
    if (!reply) return false;
    if (reply->status.status == ImapStatus::Ok) return true;
    // Made meanwhile by someone else: what was asked for is there.
    if (AsciiUppered(reply->status.text).rfind("[ALREADYEXISTS]", 0) == 0) return true;
    return FailFromReply(reply->status, ImapFailure::CommandRefused, "The server refused to create \"" + std::string(name) + "\"");
}

bool TlsImapConnector::AppendMessage(std::string_view mailbox, std::string_view message,
                                     std::optional<std::int64_t> internal_date,
                                     const std::vector<std::string>& flags) {
    const std::string wire = EncodeModifiedUtf7(mailbox);
    std::string converted;
    const std::string_view body = WithCrLf(message, converted);
    std::vector<Piece> pieces{{"APPEND ", {}, false}};
    AddString(pieces, wire);
    std::string flag_list;
    for (const std::string& flag : flags) {
        if (!IsFlagAtom(flag)) continue;
        flag_list += (flag_list.empty() ? "" : " ") + flag;
    }
    // The flag list is always sent, as "()" when no flag is a valid atom. Flags that are not atoms
    // are dropped without a report.
    pieces.push_back({" (" + flag_list + ")", {}, false});
    if (internal_date) {
        // The date is added only when FormatImapDateTime can format it; without one, the server
        // picks the internal date.
        if (auto date = FormatImapDateTime(*internal_date)) pieces.push_back({" " + *date, {}, false});
    }
    pieces.push_back({" ", {}, false});
    pieces.push_back({{}, body, true});
    auto reply = Run(pieces);
    if (!reply) return false;
    if (reply->status.status == ImapStatus::Ok) return true;
    return FailFromReply(reply->status, ImapFailure::CommandRefused,
                         "The server refused the message for \"" + std::string(mailbox) + "\"");
}

// LOGOUT is sent only on a fully set-up connection. The error_ from before it is restored, so a
// failed LOGOUT cannot hide the error that led to the disconnect.
void TlsImapConnector::Disconnect() {
    if (connected_ && connection_.IsOpen()) {
        const ImapError kept = error_;
        Run({{"LOGOUT", {}, false}});
        error_ = kept;
    }
    connection_.Close();
    connected_ = false;
    buffer_.clear();
}

// True only after ConnectInMode completed and while the socket is still open.
bool TlsImapConnector::IsConnected() const { return connected_ && connection_.IsOpen(); }

}  // namespace pst
