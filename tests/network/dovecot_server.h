// A private Dovecot IMAP server on 127.0.0.1 for tests and benchmarks: a
// temp folder with a self-signed certificate, a test user and a maildir, an
// implicit-TLS port and a STARTTLS port. Started as a child process and
// stopped by its process id; the temp folder is removed afterwards.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pst::testing {

class DovecotServer {
public:
    // Null, with why set, when the server cannot be started (not installed,
    // not root, no free port, no answer in time). Without literal_plus the
    // server does not offer non-synchronizing literals after the login.
    static std::unique_ptr<DovecotServer> Start(std::string& why, bool literal_plus = true);
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    std::uint16_t tls_port() const { return tls_port_; }
    std::uint16_t starttls_port() const { return starttls_port_; }
    // The self-signed certificate, for the connector's extra CA setting.
    const std::filesystem::path& certificate() const { return certificate_; }
    const std::filesystem::path& folder() const { return folder_; }
    static constexpr const char* kUser = "tester";
    static constexpr const char* kPassword = "secret123";
    // A second user whose password is not ASCII (it travels as a literal).
    static constexpr const char* kUtf8User = "utf8user";
    static constexpr const char* kUtf8Password = "p\xC3\xA4ss w\xC3\xB6rd";

private:
    DovecotServer() = default;

    std::filesystem::path folder_;
    std::filesystem::path certificate_;
    pid_t pid_ = -1;
    std::uint16_t tls_port_ = 0;
    std::uint16_t starttls_port_ = 0;
};

// A free TCP port on 127.0.0.1 (bound once and released).
std::uint16_t FreeLoopbackPort();
// Whether something accepts connections on 127.0.0.1:port.
bool LoopbackPortAnswers(std::uint16_t port);

}  // namespace pst::testing
