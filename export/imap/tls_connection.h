// One TCP connection to a server, optionally secured with TLS (GnuTLS,
// loaded by the first StartTls of the process: tls_library.h):
// every wait is bounded by a time-out and polls an abort callback, the
// server's certificate is verified against the system's trusted CAs (plus an
// optional extra CA file, for tests) and the host name the user gave, and
// the host name is sent for servers that host several names (SNI).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/abort_poll.h"

struct addrinfo;

namespace pst {

struct TlsLibrary;

enum class NetFailure {
    None,
    Resolve,      // the host name could not be looked up
    Connect,      // no address of the host accepted the connection
    Timeout,      // the peer did not answer in time
    Closed,       // the peer closed the connection
    Cancelled,    // the abort poll asked to stop
    Certificate,  // the certificate did not verify
    Tls,          // the TLS library could not be loaded, or the handshake or a record failed
    Io,           // another socket error
};

class TlsConnection {
public:
    TlsConnection();
    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    // Every wait of the later calls is bounded by timeout and polls abort_poll.
    void SetLimits(std::chrono::milliseconds timeout, AbortPollFn abort_poll);

    // Connects to the first address of the host that accepts; closes any
    // earlier connection first.
    bool Open(const std::string& host, std::uint16_t port);
    // Runs the TLS handshake on the open connection and verifies the
    // certificate for host.
    bool StartTls(const std::string& host, const std::filesystem::path& extra_ca_file);
    bool Send(std::string_view bytes);
    // Waits for bytes and appends what arrived (at least one byte).
    bool Receive(std::string& buffer);
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    NetFailure Failure() const { return failure_; }
    const std::string& ErrorText() const { return error_; }

private:
    enum class Wait { Ready, Timeout, Cancelled, Error };
    // Looks the host up within the time-out; the caller frees the result.
    bool Resolve(const std::string& host, std::uint16_t port, ::addrinfo*& addresses);
    Wait WaitFor(short events);
    bool Fail(NetFailure failure, std::string text);
    bool FailWait(Wait wait, std::string_view what);

    int fd_ = -1;
    const TlsLibrary* tls_ = nullptr;  // set by StartTls
    void* session_ = nullptr;      // gnutls_session_t
    void* credentials_ = nullptr;  // gnutls_certificate_credentials_t
    std::chrono::milliseconds timeout_{30000};
    AbortPollFn abort_poll_;
    NetFailure failure_ = NetFailure::None;
    std::string error_;
};

}  // namespace pst
