/*
 * Runs two small loopback servers for tests, each on a background thread that its constructor
 * starts and its destructor stops by setting the atomic stop flag and joining. Both serve one
 * client at a time and poll with a short timeout, so the stop flag is checked every few tens of
 * milliseconds. PlainImapServer stores every byte it receives under a mutex for Received() and
 * answers complete CRLF-ended lines by their tag. CuttingProxy relays bytes between a client and
 * the target port and can drop the first connection part way through.
 */
#include "network/loopback_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace pst::testing {
namespace {

// Poll timeout that bounds how long a stop request can go unnoticed by any loop below.
constexpr int kPollMs = 20;

// Binding port 0 lets the kernel pick a free port, which getsockname reads back into port; on
// failure port is left unchanged and -1 is returned.
int Listen(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Waits for a connection while not stopped; -1 when stopped.
int AcceptOne(int listener, const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd fds{listener, POLLIN, 0};
        // accept4 can still fail and give -1, which callers treat the same as being stopped.
        if (::poll(&fds, 1, kPollMs) > 0) return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return -1;
}

void SendAll(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        // An error or a zero-byte send ends the loop, leaving the rest of the text unsent.
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

int ConnectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

}  // namespace

PlainImapServer::PlainImapServer(Mode mode) : mode_(mode) {
    // listener_ and port_ are set before the thread starts, so Run sees them.
    listener_ = Listen(port_);
    thread_ = std::thread([this] { Run(); });
}

PlainImapServer::~PlainImapServer() {
    stop_ = true;
    // Joining before closing the listener keeps the thread from polling a closed descriptor.
    thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

std::string PlainImapServer::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void PlainImapServer::Run() {
    while (!stop_) {
        const int fd = AcceptOne(listener_, stop_);
        if (fd < 0) return;
        Serve(fd);
        ::close(fd);
    }
}

void PlainImapServer::Serve(int fd) {
    if (mode_ != Mode::Silent) SendAll(fd, "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] Plain test server ready\r\n");
    std::string pending;
    char chunk[4096];
    while (!stop_) {
        pollfd fds{fd, POLLIN, 0};
        // A timeout or poll error only loops back so the stop flag is checked again.
        if (::poll(&fds, 1, kPollMs) <= 0) continue;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        {
            std::lock_guard lock(mutex_);
            received_.append(chunk, static_cast<std::size_t>(n));
        }
        if (mode_ == Mode::Silent) continue;
        pending.append(chunk, static_cast<std::size_t>(n));
        // One chunk may hold several complete lines; an unfinished tail stays in pending for the
        // next recv.
        for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            const std::string tag = line.substr(0, line.find(' '));
            // For "a1 CAPABILITY" the tag is "a1" and the command "CAPABILITY"; a line with no
            // space becomes all tag with an empty command, which gets BAD.
            const std::string command = line.substr(tag.size() + (tag.size() < line.size() ? 1 : 0));
            if (command == "CAPABILITY") {
                SendAll(fd, "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n" + tag + " OK done\r\n");
            } else if (command == "STARTTLS" && mode_ == Mode::FakeStartTls) {
                SendAll(fd, tag + " OK Begin TLS negotiation now\r\n* OK this is not TLS at all\r\n");
            } else if (command == "LOGOUT") {
                SendAll(fd, "* BYE\r\n" + tag + " OK bye\r\n");
                return;
            } else {
                SendAll(fd, tag + " BAD Command not supported\r\n");
            }
        }
    }
}

CuttingProxy::CuttingProxy(std::uint16_t target_port, std::size_t cut_after, bool refuse_later)
    : target_port_(target_port), cut_after_(cut_after), refuse_later_(refuse_later) {
    listener_ = Listen(port_);
    thread_ = std::thread([this] { Run(); });
}

CuttingProxy::~CuttingProxy() {
    stop_ = true;
    thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

void CuttingProxy::Run() {
    while (!stop_) {
        const int client = AcceptOne(listener_, stop_);
        if (client < 0) return;
        // Refused clients are counted too, so connections() reports every accepted connection.
        const bool first = ++connections_ == 1;
        if (!first && refuse_later_) {
            ::close(client);
            continue;
        }
        Forward(client, first);
        ::close(client);
    }
}

void CuttingProxy::Forward(int client, bool cut) {
    const int server = ConnectLoopback(target_port_);
    if (server < 0) return;
    std::size_t from_client = 0;
    char chunk[16384];
    while (!stop_) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(fds, 2, kPollMs) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // Hang-up and error events are read as well, so recv returns 0 or -1 and ends the
            // relay.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                ::close(server);
                return;
            }
            if (i == 0) {
                from_client += static_cast<std::size_t>(n);
                // The check is strictly greater: with cut_after 10, a client sending 8 then 5
                // bytes reaches 13, so the second chunk is never forwarded and exactly the first 8
                // arrive.
                if (cut && from_client > cut_after_) {
                    ::close(server);  // the middle of whatever the client was sending
                    return;
                }
            }
            // Bytes from the client go to the server and bytes from the server go back to the
            // client.
            SendAll(i == 0 ? server : client, std::string(chunk, static_cast<std::size_t>(n)));
        }
    }
    ::close(server);
}

}  // namespace pst::testing
