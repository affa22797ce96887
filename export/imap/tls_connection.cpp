/*
 * Implements TlsConnection on a non-blocking POSIX socket. Open looks up the host on a helper
 * thread and tries each address in turn. StartTls loads the TLS library and runs a GnuTLS
 * handshake over the same descriptor. After that, Send and Receive go through the TLS session when
 * there is one, and straight to the socket otherwise. Every wait goes through WaitFor, which polls
 * in slices of kPollSlice, so the abort callback is checked at least that often while the time-out
 * from SetLimits runs. Failures are recorded by Fail and kept until the next Open clears them.
 */
#include "export/imap/tls_connection.h"

#include "export/imap/tls_library.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pst {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the abort poll.
constexpr std::chrono::milliseconds kPollSlice{50};

// session_ is held as void* so the header needs no GnuTLS types; this casts it back for the
// library calls.
gnutls_session_t Session(void* p) { return static_cast<gnutls_session_t>(p); }

// A literal IPv4 or IPv6 address is not sent as the TLS server name; only DNS names are.
bool IsNumericHost(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

std::string ErrnoText(int error) { return std::strerror(error); }

// The socket calls of the TLS session: a peer that closed the connection
// must give an error, not a SIGPIPE that ends the program.
ssize_t PushToSocket(gnutls_transport_ptr_t socket, const void* data, size_t size) {
    // The transport pointer carries the descriptor as an integer, which is cast back here.
    // MSG_NOSIGNAL makes a closed peer give an EPIPE error instead of a signal.
    return ::send(static_cast<int>(reinterpret_cast<std::intptr_t>(socket)), data, size, MSG_NOSIGNAL);
}

ssize_t PullFromSocket(gnutls_transport_ptr_t socket, void* data, size_t size) {
    return ::recv(static_cast<int>(reinterpret_cast<std::intptr_t>(socket)), data, size, 0);
}

}  // namespace

TlsConnection::TlsConnection() = default;

TlsConnection::~TlsConnection() { Close(); }

void TlsConnection::SetLimits(std::chrono::milliseconds timeout, AbortPollFn abort_poll) {
    timeout_ = timeout;
    abort_poll_ = std::move(abort_poll);
}

// Always returns false, so callers can write return Fail(...) on a failure path.
bool TlsConnection::Fail(NetFailure failure, std::string text) {
    failure_ = failure;
    error_ = std::move(text);
    return false;
}

bool TlsConnection::FailWait(Wait wait, std::string_view what) {
    switch (wait) {
    case Wait::Timeout:
        return Fail(NetFailure::Timeout, "The server did not answer in time (" + std::string(what) + ").");
    case Wait::Cancelled:
        return Fail(NetFailure::Cancelled, "Cancelled.");
    default:
        return Fail(NetFailure::Io, "Connection error while " + std::string(what) + ".");
    }
}

// The deadline starts at each call, so every single wait gets the whole time-out. With the default
// 30 s and 50 ms slices, a cancel is noticed within about 50 ms. An EINTR only starts the next
// slice, still under the same deadline.
TlsConnection::Wait TlsConnection::WaitFor(short events) {
    const auto deadline = Clock::now() + timeout_;
    for (;;) {
        if (PollAbort(abort_poll_)) return Wait::Cancelled;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Wait::Timeout;
        pollfd fds{fd_, events, 0};
        // Taking the smaller of the time left and the slice keeps the last slice from running past
        // the deadline.
        const int ready = ::poll(&fds, 1, static_cast<int>(std::min(left, kPollSlice).count()));
        if (ready > 0) return Wait::Ready;  // errors and hang-ups show in the next call
        if (ready < 0 && errno != EINTR) return Wait::Error;
    }
}

namespace {

// A name lookup that runs on a thread of its own, so that waiting for it is
// bounded and can be cancelled; a lookup given up on frees its own result.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    // Set by the waiting side when it gives up. The thread then frees its own result, since nobody
    // will read it.
    bool abandoned = false;
    int status = 0;
    addrinfo* result = nullptr;
};

}  // namespace

// The thread and the waiter share the Lookup through a shared_ptr, so whichever of them finishes
// last frees it. The host and port are copied into the lambda because the detached thread may
// outlive this call.
bool TlsConnection::Resolve(const std::string& host, std::uint16_t port, addrinfo*& addresses) {
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host, service = std::to_string(port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* result = nullptr;
        const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
        // The lock is taken only after getaddrinfo returns, so the blocking lookup never holds the
        // mutex the waiter polls under.
        std::lock_guard lock(lookup->mutex);
        if (lookup->abandoned) {
            if (result) ::freeaddrinfo(result);
            return;
        }
        lookup->status = status;
        lookup->result = result;
        lookup->done = true;
        lookup->done_signal.notify_one();
    }).detach();

    const auto deadline = Clock::now() + timeout_;
    std::unique_lock lock(lookup->mutex);
    while (!lookup->done) {
        const bool cancelled = PollAbort(abort_poll_);
        if (cancelled || Clock::now() >= deadline) {
            lookup->abandoned = true;
            return cancelled ? FailWait(Wait::Cancelled, "looking up the server")
                             : FailWait(Wait::Timeout, "looking up the server");
        }
        // wait_for releases the mutex while it sleeps, so the thread can publish its result. A
        // wake-up without a result just loops and checks the abort poll and the deadline again.
        lookup->done_signal.wait_for(lock, kPollSlice);
    }
    if (lookup->status != 0) {
        return Fail(NetFailure::Resolve, "Cannot find the server " + host + ": " + gai_strerror(lookup->status));
    }
    // The caller now owns the list; Open frees it on each of its return paths.
    addresses = lookup->result;
    return true;
}

// Close runs first and the failure state is cleared, so an earlier connection or error never
// carries over into this attempt.
bool TlsConnection::Open(const std::string& host, std::uint16_t port) {
    Close();
    failure_ = NetFailure::None;
    error_.clear();
    addrinfo* addresses = nullptr;
    if (!Resolve(host, port, addresses)) return false;

    std::string last_error = "no address";
    for (addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
        // The socket is non-blocking, so connect returns EINPROGRESS and its wait is bounded by
        // WaitFor rather than by the system's connect time-out.
        fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd_ < 0) {
            last_error = ErrnoText(errno);
            continue;
        }
        int error = 0;
        if (::connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                const Wait wait = WaitFor(POLLOUT);
                // A cancel stops the whole Open. A time-out or poll error counts only against this
                // address, as ETIMEDOUT, and the loop goes on to the next address.
                if (wait == Wait::Cancelled) {
                    ::freeaddrinfo(addresses);
                    Close();
                    return FailWait(wait, "connecting");
                }
                socklen_t length = sizeof error;
                if (wait != Wait::Ready) error = ETIMEDOUT;
                else if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            }
        }
        if (error == 0) {
            ::freeaddrinfo(addresses);
            // Commands are short and each waits for its answer: send at once.
            const int on = 1;
            ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return true;
        }
        last_error = ErrnoText(error);
        ::close(fd_);
        fd_ = -1;
    }
    ::freeaddrinfo(addresses);
    // Only the error of the last address tried is reported; the text stays "no address" when the
    // lookup gave none.
    return Fail(NetFailure::Connect,
                "Cannot connect to " + host + " port " + std::to_string(port) + ": " + last_error);
}

// Each object is stored in its member as soon as it exists (tls_, credentials_, session_), so
// Close frees whatever was made, even when a later step fails.
bool TlsConnection::StartTls(const std::string& host, const std::filesystem::path& extra_ca_file) {
    if (fd_ < 0) return Fail(NetFailure::Io, "Not connected.");
    std::string load_error;
    const TlsLibrary* tls = LoadTlsLibrary(load_error);
    if (tls == nullptr) return Fail(NetFailure::Tls, std::move(load_error));
    tls_ = tls;
    gnutls_certificate_credentials_t credentials = nullptr;
    if (tls->certificate_allocate_credentials(&credentials) < 0) {
        return Fail(NetFailure::Tls, "Cannot set up TLS.");
    }
    credentials_ = credentials;
    // The system's store; a machine without one still trusts an extra CA.
    tls->certificate_set_x509_system_trust(credentials);
    if (!extra_ca_file.empty() &&
        tls->certificate_set_x509_trust_file(credentials, extra_ca_file.c_str(), GNUTLS_X509_FMT_PEM) <= 0) {
        return Fail(NetFailure::Certificate, "Cannot read the CA certificate " + extra_ca_file.string() + ".");
    }
    gnutls_session_t session = nullptr;
    if (tls->init(&session, GNUTLS_CLIENT | GNUTLS_NONBLOCK) < 0) return Fail(NetFailure::Tls, "Cannot set up TLS.");
    session_ = session;
    tls->set_default_priority(session);
    tls->credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
    if (!IsNumericHost(host)) tls->server_name_set(session, GNUTLS_NAME_DNS, host.data(), host.size());
    // The handshake itself checks the certificate against host, so a bad certificate comes back
    // from handshake as GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR.
    tls->session_set_verify_cert(session, host.c_str(), 0);
    tls->transport_set_ptr(session, reinterpret_cast<gnutls_transport_ptr_t>(static_cast<std::intptr_t>(fd_)));
    tls->transport_set_push_function(session, PushToSocket);
    tls->transport_set_pull_function(session, PullFromSocket);

    for (;;) {
        const int result = tls->handshake(session);
        if (result == GNUTLS_E_SUCCESS) return true;
        if (result == GNUTLS_E_AGAIN || result == GNUTLS_E_INTERRUPTED) {
            // A direction of 0 means the library stopped while reading, so the wait is for input;
            // otherwise it is for output.
            const Wait wait = WaitFor(tls->record_get_direction(session) == 0 ? POLLIN : POLLOUT);
            if (wait != Wait::Ready) return FailWait(wait, "securing the connection");
            continue;
        }
        if (result == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
            const unsigned status = tls->session_get_verify_cert_status(session);
            gnutls_datum_t printed{};
            std::string reason = "it is not trusted";
            if (tls->certificate_verification_status_print(status, GNUTLS_CRT_X509, &printed, 0) == 0) {
                reason.assign(reinterpret_cast<const char*>(printed.data), printed.size);
                (*tls->free_function)(printed.data);
            }
            return Fail(NetFailure::Certificate, "The server's certificate for " + host + " was rejected: " + reason);
        }
        // Non-fatal handshake errors just run the handshake again; only fatal ones end it.
        if (!tls->error_is_fatal(result)) continue;
        return Fail(NetFailure::Tls, std::string("The secure connection failed: ") + tls->strerror(result));
    }
}

// Loops until every byte is written. A partial write drops what went out, and a would-block waits
// for the socket to be writable before trying again.
bool TlsConnection::Send(std::string_view bytes) {
    if (fd_ < 0) return Fail(NetFailure::Io, "Not connected.");
    while (!bytes.empty()) {
        ssize_t sent = 0;
        bool again = false;
        if (session_) {
            sent = tls_->record_send(Session(session_), bytes.data(), bytes.size());
            if (sent == GNUTLS_E_AGAIN || sent == GNUTLS_E_INTERRUPTED) again = true;
            else if (sent < 0) return Fail(NetFailure::Closed, std::string("Sending failed: ") + tls_->strerror(static_cast<int>(sent)));
        } else {
            sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) again = true;
            else if (sent < 0) return Fail(NetFailure::Closed, "Sending failed: " + ErrnoText(errno));
        }
        if (again) {
            const Wait wait = WaitFor(POLLOUT);
            if (wait != Wait::Ready) return FailWait(wait, "sending");
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Returns after the first non-empty chunk of up to 16 KiB. Callers that need a whole response keep
// calling until they have one.
bool TlsConnection::Receive(std::string& buffer) {
    if (fd_ < 0) return Fail(NetFailure::Io, "Not connected.");
    char chunk[16384];
    for (;;) {
        ssize_t received = 0;
        if (session_) {
            received = tls_->record_recv(Session(session_), chunk, sizeof chunk);
            // A would-block is mapped to -1, so it falls through to the shared wait for input at
            // the end of the loop.
            if (received == GNUTLS_E_AGAIN || received == GNUTLS_E_INTERRUPTED) received = -1;
            else if (received == GNUTLS_E_PREMATURE_TERMINATION || received == 0) {
                return Fail(NetFailure::Closed, "The server closed the connection.");
            } else if (received < 0) {
                return Fail(NetFailure::Closed, std::string("Receiving failed: ") + tls_->strerror(static_cast<int>(received)));
            }
        } else {
            received = ::recv(fd_, chunk, sizeof chunk, 0);
            if (received == 0) return Fail(NetFailure::Closed, "The server closed the connection.");
            if (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return Fail(NetFailure::Closed, "Receiving failed: " + ErrnoText(errno));
            }
        }
        if (received > 0) {
            buffer.append(chunk, static_cast<std::size_t>(received));
            return true;
        }
        const Wait wait = WaitFor(POLLIN);
        if (wait != Wait::Ready) return FailWait(wait, "waiting for the server");
    }
}

// bye with GNUTLS_SHUT_WR sends the TLS close notice without waiting for the peer's answer. The
// session is freed before the credentials it uses. Each step checks and resets its own member, so
// a second call does nothing.
void TlsConnection::Close() {
    if (session_) {
        if (fd_ >= 0) tls_->bye(Session(session_), GNUTLS_SHUT_WR);
        tls_->deinit(Session(session_));
        session_ = nullptr;
    }
    if (credentials_) {
        tls_->certificate_free_credentials(static_cast<gnutls_certificate_credentials_t>(credentials_));
        credentials_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace pst
