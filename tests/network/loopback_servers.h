// Small servers of the tests' own on 127.0.0.1, each run by a thread and
// stopped by its destructor: a plain IMAP server that offers no TLS, and a
// proxy that cuts a connection in the middle.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace pst::testing {

// A plain-text IMAP server that greets, answers CAPABILITY without STARTTLS
// and answers STARTTLS as its mode says; it keeps every byte it received.
class PlainImapServer {
public:
    enum class Mode {
        RefuseStartTls,   // "BAD" to STARTTLS
        FakeStartTls,     // "OK" to STARTTLS, then plain text instead of a handshake
        Silent,           // accepts and never says a word
    };
    explicit PlainImapServer(Mode mode);
    ~PlainImapServer();

    std::uint16_t port() const { return port_; }
    std::string Received() const;

private:
    void Run();
    void Serve(int fd);

    Mode mode_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

// Forwards connections to 127.0.0.1:target_port. The first connection is cut
// once the client has sent cut_after bytes; later connections are forwarded,
// or closed at once when refuse_later is set.
class CuttingProxy {
public:
    CuttingProxy(std::uint16_t target_port, std::size_t cut_after, bool refuse_later);
    ~CuttingProxy();

    std::uint16_t port() const { return port_; }
    int connections() const { return connections_; }

private:
    void Run();
    void Forward(int client, bool cut);

    std::uint16_t target_port_;
    std::size_t cut_after_;
    bool refuse_later_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace pst::testing
