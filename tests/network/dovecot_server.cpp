/*
 * Runs a private Dovecot IMAP server for tests on the loopback address. Start needs root and the
 * dovecot and openssl binaries. It builds a mkdtemp folder holding a self-signed certificate, a
 * plain-text password file with two accounts, a mail folder owned by uid 65534 and a generated
 * config. It then picks two free loopback ports, spawns dovecot in the foreground and polls until
 * both ports accept connections, trying again with fresh ports when the process exits early. The
 * destructor stops the process, with SIGTERM and then SIGKILL, and removes the folder.
 */
#include "network/dovecot_server.h"

#include "support/run_program.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace pst::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDovecot = "/usr/sbin/dovecot";
constexpr const char* kOpenssl = "/usr/bin/openssl";
constexpr uid_t kMailUid = 65534;

// Standard output is appended to output_file and standard error is sent to the same file.
// posix_spawn does no PATH search, so argv[0] must be a full path. Returns -1 when spawning fails.
pid_t Spawn(const std::vector<std::string>& argv, const fs::path& output_file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Without literal_plus, the capability list is pinned to IMAP4rev1 UIDPLUS so that LITERAL+ is not
// advertised. instance_name carries the TLS port, so servers running at the same time differ. The
// plain listener has no ssl = yes, and with ssl = required its clients must use STARTTLS.
std::string Config(const fs::path& d, std::uint16_t plain_port, std::uint16_t tls_port, bool literal_plus) {
    const std::string dir = d.string();
    return std::string(literal_plus ? "" : "imap_capability = IMAP4rev1 UIDPLUS\n") +
           "base_dir = " + dir + "/run\n"
           "state_dir = " + dir + "/state\n"
           "instance_name = pstr-test-" + std::to_string(tls_port) + "\n"
           "listen = 127.0.0.1\n"
           "protocols = imap\n"
           "log_path = " + dir + "/dovecot.log\n"
           "info_log_path = " + dir + "/dovecot.log\n"
           "default_internal_user = dovecot\n"
           "default_login_user = dovenull\n"
           "ssl = required\n"
           "ssl_cert = <" + dir + "/cert.pem\n"
           "ssl_key = <" + dir + "/key.pem\n"
           "auth_mechanisms = plain login\n"
           "auth_failure_delay = 0\n"
           "mail_fsync = never\n"
           "mail_location = maildir:" + dir + "/mail/%u/Maildir\n"
           "mail_uid = 65534\n"
           "mail_gid = 65534\n"
           "first_valid_uid = 1\n"
           "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " + dir + "/passwd\n}\n"
           "userdb {\n  driver = static\n  args = uid=65534 gid=65534 home=" + dir + "/mail/%u\n}\n"
           "namespace inbox {\n  inbox = yes\n  separator = /\n}\n"
           "service imap-login {\n"
           "  inet_listener imap {\n    address = 127.0.0.1\n    port = " + std::to_string(plain_port) + "\n  }\n"
           "  inet_listener imaps {\n    address = 127.0.0.1\n    port = " + std::to_string(tls_port) +
           "\n    ssl = yes\n  }\n}\n"
           "service stats {\n  unix_listener stats-reader {\n    mode = 0600\n  }\n"
           "  unix_listener stats-writer {\n    mode = 0600\n  }\n}\n";
}

}  // namespace

// Binding to port 0 lets the kernel choose a port, which is read back before the socket is closed.
// Another process may take it before dovecot binds, which is why Start retries. Returns 0 on any
// failure.
std::uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// A completed connect means something is listening on the port.
bool LoopbackPortAnswers(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::unique_ptr<DovecotServer> DovecotServer::Start(std::string& why, bool literal_plus) {
    if (::access(kDovecot, X_OK) != 0 || ::access(kOpenssl, X_OK) != 0) {
        why = "dovecot or openssl is not installed (scripts/install-deps.sh installs them)";
        return nullptr;
    }
    if (::geteuid() != 0) {
        why = "the private Dovecot needs root to hand the maildir to its mail user";
        return nullptr;
    }
    std::string pattern = (fs::temp_directory_path() / "pstr-dovecot-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        why = "cannot make a temp folder";
        return nullptr;
    }
    std::unique_ptr<DovecotServer> server(new DovecotServer);
    server->folder_ = pattern;
    const fs::path& d = server->folder_;
    // Mode 0711: dovecot's unprivileged processes can pass through the folder but cannot list it.
    fs::permissions(d, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    server->certificate_ = d / "cert.pem";
    const ProgramRun openssl =
        RunProgram({kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", (d / "key.pem").string(),
                    "-out", server->certificate_.string()});
    if (openssl.exit_code != 0) {
        why = "openssl could not make the test certificate: " + openssl.err;
        return nullptr;
    }
    // The {PLAIN} scheme matches scheme=PLAIN in the passdb block of Config.
    std::ofstream(d / "passwd") << kUser << ":{PLAIN}" << kPassword << "\n"
                                << kUtf8User << ":{PLAIN}" << kUtf8Password << "\n";
    fs::create_directories(d / "mail");
    // The owner matches mail_uid in the config; chown needs root, hence the earlier geteuid check.
    if (::chown((d / "mail").c_str(), kMailUid, kMailUid) != 0) {
        why = "cannot hand the mail folder to the mail user";
        return nullptr;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        server->starttls_port_ = FreeLoopbackPort();
        server->tls_port_ = FreeLoopbackPort();
        // Zero or identical ports use up one of the three attempts without spawning anything.
        if (server->starttls_port_ == 0 || server->tls_port_ == 0 || server->starttls_port_ == server->tls_port_) {
            continue;
        }
        std::ofstream(d / "dovecot.conf", std::ios::trunc) << Config(d, server->starttls_port_, server->tls_port_, literal_plus);
        server->pid_ = Spawn({kDovecot, "-F", "-c", (d / "dovecot.conf").string()}, d / "stdout.log");
        if (server->pid_ < 0) break;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // The process ended, perhaps because a port was taken meanwhile; the next attempt
            // draws new ports.
            if (waitpid(server->pid_, &status, WNOHANG) == server->pid_) {
                server->pid_ = -1;  // it ended: perhaps a port was taken meanwhile
                break;
            }
            if (LoopbackPortAnswers(server->tls_port_) && LoopbackPortAnswers(server->starttls_port_)) return server;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Still running after 120 s without answering: give up without another attempt; the
        // destructor kills it because pid_ is still set.
        if (server->pid_ > 0) break;
    }
    // The folder goes with the server object: keep the log's words.
    std::ifstream log_file(d / "dovecot.log");
    std::string log_text((std::istreambuf_iterator<char>(log_file)), std::istreambuf_iterator<char>());
    // Only the last 2000 characters of the log are kept in why.
    if (log_text.size() > 2000) log_text.erase(0, log_text.size() - 2000);
    why = "dovecot did not start: " + log_text;
    return nullptr;
}

DovecotServer::~DovecotServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // waitpid with WNOHANG returns 0 while the child runs; it is polled every 20 ms for up to
        // 60 s.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

}  // namespace pst::testing
