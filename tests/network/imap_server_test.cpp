// The IMAP connector and target against a real server (a private Dovecot on
// 127.0.0.1, started once for the suite) and against small servers of the
// test's own; what was saved is read back with Python's imaplib.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "support/imap_save_driver.h"
#include "export/imap/tls_library.h"
#include "export/imap/tls_imap_connector.h"
#include "network/dovecot_server.h"
#include "network/loopback_servers.h"
#include "support/run_program.h"

namespace pst {
namespace {

using testing::DovecotServer;
using testing::PlainImapServer;

constexpr std::int64_t kNov2023 = 1700000000;  // 14-Nov-2023 22:13:20 UTC
constexpr std::int64_t kJan2010 = 1263384000;  // 13-Jan-2010 12:00:00 UTC

std::string Message(const std::string& subject, std::size_t body_size = 40) {
    std::string body;
    while (body.size() < body_size) body += "Recovered text line of the body.\r\n";
    return "From: Sender <sender@example.org>\r\nTo: rcpt@example.org\r\nSubject: " + subject +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

struct ReadBack {
    std::vector<std::string> mailboxes;
    // mailbox -> "date|subject" of each message, in mailbox order
    std::map<std::string, std::vector<std::string>> messages;
};

class ImapServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        server_ = DovecotServer::Start(why).release();
        if (!server_) start_failure_ = why;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << "no private IMAP server: " << start_failure_;
    }

    static ImapServer Server(std::uint16_t port, ImapTlsMode mode) {
        ImapServer server;
        server.host = "127.0.0.1";
        server.port = port;
        server.tls_mode = mode;
        server.timeout = std::chrono::milliseconds(60000);
        server.extra_ca_file = server_->certificate();
        return server;
    }
    static ImapLogin Login(std::uint16_t port, ImapTlsMode mode) {
        return {Server(port, mode), DovecotServer::kUser, DovecotServer::kPassword};
    }

    static ReadBack ReadMailboxes(const DovecotServer* server = server_, const char* user = DovecotServer::kUser,
                                  const char* password = DovecotServer::kPassword) {
        ReadBack result;
        ::setenv("IMAP_USER", user, 1);
        ::setenv("IMAP_PASSWORD", password, 1);
        const testing::ProgramRun run =
            testing::RunProgram({"/usr/bin/python3", PSTR_NETWORK_TESTS_DIR "/imap_readback.py", "127.0.0.1",
                                 std::to_string(server->tls_port()), server->certificate().string()});
        std::istringstream in(run.out);
        std::string line;
        std::string all;
        while (std::getline(in, line)) {
            all += line + "\n";
            std::vector<std::string> fields;
            std::stringstream split(line);
            for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
            if (fields.size() == 2 && fields[0] == "MAILBOX") result.mailboxes.push_back(fields[1]);
            if (fields.size() == 4 && fields[0] == "MESSAGE") {
                result.messages[fields[1]].push_back(fields[2] + "|" + fields[3]);
            }
        }
        EXPECT_EQ(run.exit_code, 0) << all << run.err;
        return result;
    }

    static DovecotServer* server_;
    static std::string start_failure_;
};

DovecotServer* ImapServerTest::server_ = nullptr;
std::string ImapServerTest::start_failure_;

TEST_F(ImapServerTest, ConnectsWithImplicitTlsAndWithStartTls) {
    for (const auto& [port, mode] : {std::pair{server_->tls_port(), ImapTlsMode::ImplicitTls},
                                     std::pair{server_->starttls_port(), ImapTlsMode::StartTls}}) {
        TlsImapConnector connector;
        ASSERT_TRUE(connector.Connect(Server(port, mode))) << connector.LastError().text;
        ASSERT_TRUE(connector.Login(DovecotServer::kUser, DovecotServer::kPassword)) << connector.LastError().text;
        const auto list = connector.ListMailboxes();
        ASSERT_TRUE(list) << connector.LastError().text;
        EXPECT_EQ(list->separator, '/');
        EXPECT_NE(std::find(list->names.begin(), list->names.end(), "INBOX"), list->names.end());
        connector.Disconnect();
        EXPECT_FALSE(connector.IsConnected());
    }
}

TEST_F(ImapServerTest, SavesAFolderTreeThatReadsBackWithSubjectsAndDates) {
    ImapSessionOptions options;
    options.folder_prefix = "Tree";
    const std::string non_ascii = "Entw\xC3\xBC" "rfe \xF0\x9F\x93\xA7";
    const std::vector<ImapFolderSource> folders{
        {{"Inbox"},
         [](const ImapMessageSink& sink) {
             sink({Message("first"), kNov2023, {"\\Seen"}});
             sink({Message("second"), kJan2010, {}});
         }},
        {{"Inbox", "Projects"}, [](const ImapMessageSink& sink) { sink({Message("project"), kJan2010, {}}); }},
        {{"Inbox", "a/b%*"}, [](const ImapMessageSink& sink) { sink({Message("odd name"), kNov2023, {}}); }},
        {{non_ascii}, [](const ImapMessageSink& sink) { sink({Message("non-ascii"), kNov2023, {}}); }},
    };
    TlsImapConnector connector;
    const ImapSaveReport report = SaveToImapServer(connector, Login(server_->starttls_port(), ImapTlsMode::StartTls),
                                                   options, folders, nullptr);
    ASSERT_TRUE(report.started) << report.message;
    EXPECT_EQ(report.messages_appended, 5);
    EXPECT_EQ(report.messages_failed, 0);
    EXPECT_EQ(report.mailboxes_created, 5);  // Tree, Tree/Inbox, its two children, the non-ASCII one: none twice
    EXPECT_TRUE(report.failures.empty()) << report.failures.front().server_answer;

    const ReadBack back = ReadMailboxes();
    for (const char* name : {"Tree", "Tree/Inbox", "Tree/Inbox/Projects", "Tree/Inbox/a_b__",
                             "Tree/Entw&APw-rfe &2D3c5w-"}) {
        EXPECT_NE(std::find(back.mailboxes.begin(), back.mailboxes.end(), name), back.mailboxes.end()) << name;
    }
    EXPECT_EQ(back.messages.at("Tree/Inbox"),
              (std::vector<std::string>{"14-Nov-2023 22:13:20 +0000|first", "13-Jan-2010 12:00:00 +0000|second"}));
    EXPECT_EQ(back.messages.at("Tree/Inbox/Projects"), (std::vector<std::string>{"13-Jan-2010 12:00:00 +0000|project"}));
    EXPECT_EQ(back.messages.at("Tree/Inbox/a_b__"), (std::vector<std::string>{"14-Nov-2023 22:13:20 +0000|odd name"}));
    EXPECT_EQ(back.messages.at("Tree/Entw&APw-rfe &2D3c5w-"),
              (std::vector<std::string>{"14-Nov-2023 22:13:20 +0000|non-ascii"}));

    // The names come back from the server as they went in, and a second
    // save finds every mailbox instead of making it again.
    ASSERT_TRUE(connector.Connect(Server(server_->tls_port(), ImapTlsMode::ImplicitTls)));
    ASSERT_TRUE(connector.Login(DovecotServer::kUser, DovecotServer::kPassword));
    const auto list = connector.ListMailboxes();
    ASSERT_TRUE(list);
    EXPECT_NE(std::find(list->names.begin(), list->names.end(), "Tree/" + non_ascii), list->names.end());
    connector.Disconnect();
    const ImapSaveReport again =
        SaveToImapServer(connector, Login(server_->tls_port(), ImapTlsMode::ImplicitTls), options, folders, nullptr);
    EXPECT_EQ(again.mailboxes_created, 0);
    EXPECT_EQ(again.messages_appended, 5);

    // Without a prefix the folder Inbox is the server's INBOX, in any case.
    const ImapSaveReport inbox = SaveToImapServer(
        connector, Login(server_->tls_port(), ImapTlsMode::ImplicitTls), {},
        {{{"inbox", "Sub"}, [](const ImapMessageSink& sink) { sink({Message("in sub"), kNov2023, {}}); }}}, nullptr);
    EXPECT_EQ(inbox.mailboxes_created, 1);
    EXPECT_EQ(ReadMailboxes().messages.at("INBOX/Sub"), (std::vector<std::string>{"14-Nov-2023 22:13:20 +0000|in sub"}));
}

// Without a mode of its own the connector tries the port's usual one
// (STARTTLS on a port other than 993) and, when the server does not answer
// so, the other secure mode: a server with implicit TLS on another port is
// reached after a short wait, and both save and read back. The server on
// the implicit-TLS port never greets in plain text, so the short wait there
// always runs out; on the plain port the greeting is awaited for a minute.
TEST_F(ImapServerTest, AutoModeReachesImplicitTlsOnAnotherPortAndStartTlsOnAPlainPort) {
    for (const std::uint16_t port : {server_->tls_port(), server_->starttls_port()}) {
        ASSERT_NE(port, kImapsPort);
        ImapLogin login = Login(port, ImapTlsMode::Auto);
        login.server.first_answer_wait =
            std::chrono::milliseconds(port == server_->tls_port() ? 2000 : 60000);
        TlsImapConnector connector;
        ImapSessionOptions options;
        options.folder_prefix = "Auto" + std::to_string(port);
        const ImapSaveReport report = SaveToImapServer(
            connector, login, options,
            {{{"Inbox"}, [](const ImapMessageSink& sink) { sink({Message("through auto"), kNov2023, {}}); }}}, nullptr);
        ASSERT_TRUE(report.started) << report.message << " " << connector.LastError().text;
        EXPECT_EQ(report.messages_appended, 1);
        EXPECT_EQ(ReadMailboxes().messages.at(options.folder_prefix + "/Inbox"),
                  (std::vector<std::string>{"14-Nov-2023 22:13:20 +0000|through auto"}));
        // A reconnect starts with the mode that worked: on the implicit-TLS
        // port a first try in STARTTLS would wait out two minutes here.
        login.server.timeout = login.server.first_answer_wait = std::chrono::minutes(2);
        const auto again = std::chrono::steady_clock::now();
        ASSERT_TRUE(connector.Connect(login.server)) << connector.LastError().text;
        EXPECT_LT(std::chrono::steady_clock::now() - again, login.server.first_answer_wait);
        connector.Disconnect();
    }
    // Nothing answers on the port: no second try, the connection failure says so.
    ImapServer closed = Server(testing::FreeLoopbackPort(), ImapTlsMode::Auto);
    TlsImapConnector connector;
    EXPECT_FALSE(connector.Connect(closed));
    EXPECT_EQ(connector.LastError().kind, ImapFailure::ConnectFailed) << connector.LastError().text;
}

TEST_F(ImapServerTest, CertificateNotTrustedIsRefused) {
    for (const auto& [port, mode] : {std::pair{server_->tls_port(), ImapTlsMode::ImplicitTls},
                                     std::pair{server_->starttls_port(), ImapTlsMode::StartTls}}) {
        ImapServer server = Server(port, mode);
        server.extra_ca_file.clear();
        TlsImapConnector connector;
        EXPECT_FALSE(connector.Connect(server));
        EXPECT_EQ(connector.LastError().kind, ImapFailure::CertificateRejected) << connector.LastError().text;
        EXPECT_FALSE(connector.IsConnected());
    }
}

TEST_F(ImapServerTest, TlsLibraryThatCannotBeLoadedFailsTheConnectionWithItsName) {
    for (const auto& [port, mode] : {std::pair{server_->tls_port(), ImapTlsMode::ImplicitTls},
                                     std::pair{server_->starttls_port(), ImapTlsMode::StartTls},
                                     std::pair{server_->starttls_port(), ImapTlsMode::Auto}}) {
        SetTlsLibraryFileForTests("libgnutls-missing.so.30");
        TlsImapConnector connector;
        ImapSession target(connector, Login(port, mode), {});
        EXPECT_FALSE(target.Open());
        const std::string& message = target.Report().message;
        EXPECT_EQ(message.rfind(kImapConnectFailedMessage, 0), 0u) << message;
        EXPECT_NE(message.find("Cannot load the TLS library libgnutls-missing.so.30 (GnuTLS): "), std::string::npos)
            << message;
        EXPECT_NE(message.find("cannot open shared object file"), std::string::npos) << message;
        EXPECT_EQ(connector.LastError().kind, ImapFailure::TlsFailed) << connector.LastError().text;
        EXPECT_FALSE(connector.IsConnected());

        // Once the library is there, the same connector connects.
        SetTlsLibraryFileForTests("");
        EXPECT_TRUE(connector.Connect(Server(port, mode))) << connector.LastError().text;
        connector.Disconnect();
    }
}

TEST_F(ImapServerTest, ServerWithoutTlsNeverReceivesTheLogin) {
    for (const auto mode : {PlainImapServer::Mode::RefuseStartTls, PlainImapServer::Mode::FakeStartTls}) {
        PlainImapServer plain(mode);
        // Not 993: STARTTLS is required; implicit TLS, tried next, fails too.
        ImapServer server = Server(plain.port(), ImapTlsMode::Auto);
        TlsImapConnector connector;
        ImapSession target(connector, {server, "tester", "plain-secret-7"}, {});
        EXPECT_FALSE(target.Open());
        EXPECT_EQ(target.Report().message.rfind(kImapConnectFailedMessage, 0), 0u) << target.Report().message;
        // A server that says OK and goes on in plain text is caught before
        // the handshake: what it sent was not protected.
        EXPECT_EQ(connector.LastError().kind,
                  mode == PlainImapServer::Mode::RefuseStartTls ? ImapFailure::NoTls : ImapFailure::ProtocolError)
            << connector.LastError().text;
        const std::string received = plain.Received();
        EXPECT_NE(received.find("STARTTLS"), std::string::npos) << received;
        EXPECT_EQ(received.find("LOGIN"), std::string::npos) << received;
        EXPECT_EQ(received.find("plain-secret-7"), std::string::npos);
    }
}

TEST_F(ImapServerTest, SilentServerTimesOutAndAbortCancels) {
    PlainImapServer silent(PlainImapServer::Mode::Silent);
    ImapServer server = Server(silent.port(), ImapTlsMode::StartTls);
    server.timeout = std::chrono::milliseconds(300);
    TlsImapConnector connector;
    EXPECT_FALSE(connector.Connect(server));
    EXPECT_EQ(connector.LastError().kind, ImapFailure::TimedOut);

    // Cancelled long before the time is up: a wait that ignored the abort
    // would end timed out.
    server.timeout = std::chrono::milliseconds(120000);
    int polls = 0;
    server.abort_poll = [&] { return ++polls > 2; };
    EXPECT_FALSE(connector.Connect(server));
    EXPECT_EQ(connector.LastError().kind, ImapFailure::Cancelled);
}

TEST_F(ImapServerTest, ConnectionDroppedMidAppendGetsOneReconnect) {
    struct Case {
        bool refuse_later;
        int appended;
        int failed;
    };
    const std::vector<std::string> subjects{"big one", "big two", "big three"};
    for (const Case c : {Case{false, 3, 0}, Case{true, 0, 3}}) {
        testing::CuttingProxy proxy(server_->tls_port(), 60000, c.refuse_later);  // inside the first message
        ImapSessionOptions options;
        options.folder_prefix = c.refuse_later ? "DropRefused" : "DropRetried";
        TlsImapConnector connector;
        const ImapSaveReport report = SaveToImapServer(
            connector, Login(proxy.port(), ImapTlsMode::ImplicitTls), options,
            {{{"Inbox"},
              [&](const ImapMessageSink& sink) {
                  for (const std::string& subject : subjects) sink({Message(subject, 100000), kNov2023, {}});
              }}},
            nullptr);
        EXPECT_TRUE(report.started) << report.message;
        EXPECT_EQ(report.reconnects, 1);
        EXPECT_EQ(report.messages_appended, c.appended);
        EXPECT_EQ(report.messages_failed, c.failed);
        EXPECT_EQ(report.failures.size(), static_cast<std::size_t>(c.failed));
        if (c.refuse_later) {
            EXPECT_EQ(report.message.rfind(kImapConnectFailedMessage, 0), 0u) << report.message;
            EXPECT_EQ(proxy.connections(), 2);
        }
        const ReadBack back = ReadMailboxes();
        const auto found = back.messages.find(options.folder_prefix + "/Inbox");
        const std::size_t stored = found == back.messages.end() ? 0 : found->second.size();
        EXPECT_EQ(stored, static_cast<std::size_t>(c.appended));  // each message once, none half
    }
}

TEST_F(ImapServerTest, LiteralsWithAndWithoutLiteralPlus) {
    // A password that is not ASCII goes as a literal; a server without
    // LITERAL+ makes the client wait for its go-ahead before each literal.
    std::string why;
    const std::unique_ptr<DovecotServer> plain_literals = DovecotServer::Start(why, false);
    ASSERT_TRUE(plain_literals) << why;
    for (const DovecotServer* server : std::vector<const DovecotServer*>{server_, plain_literals.get()}) {
        ImapServer settings = Server(server->tls_port(), ImapTlsMode::ImplicitTls);
        settings.extra_ca_file = server->certificate();
        TlsImapConnector connector;
        ImapSession target(connector, {settings, DovecotServer::kUtf8User, DovecotServer::kUtf8Password}, {});
        ASSERT_TRUE(target.Open()) << target.Report().message;
        EXPECT_TRUE(target.SelectFolder({"Literal"}));
        EXPECT_EQ(target.AppendMessage(Message("literal"), kJan2010), ImapAppendOutcome::Appended)
            << connector.LastError().text;
        // A refused literal leaves the connection in step for the next command.
        EXPECT_FALSE(connector.AppendMessage("No such mailbox", Message("lost"), kJan2010, {}));
        EXPECT_EQ(connector.LastError().kind, ImapFailure::CommandRefused) << connector.LastError().text;
        EXPECT_NE(connector.LastError().text.find("TRYCREATE"), std::string::npos) << connector.LastError().text;
        EXPECT_TRUE(connector.IsConnected());
        EXPECT_TRUE(connector.CreateMailbox("Literal"));  // already there: no error
        target.Close();
        EXPECT_EQ(ReadMailboxes(server, DovecotServer::kUtf8User, DovecotServer::kUtf8Password).messages.at("Literal"),
                  (std::vector<std::string>{"13-Jan-2010 12:00:00 +0000|literal"}));
    }
}

// Last: after a failed login the server delays further logins from the
// same address for a few seconds.
TEST_F(ImapServerTest, WrongPasswordGivesTheLoginMessage) {
    ImapLogin login = Login(server_->tls_port(), ImapTlsMode::ImplicitTls);
    login.password = "wrong-password-42";
    TlsImapConnector connector;
    ImapSession target(connector, login, {});
    EXPECT_FALSE(target.Open());
    EXPECT_EQ(target.Report().message.rfind(kImapLoginFailedMessage, 0), 0u) << target.Report().message;
    EXPECT_NE(target.Report().message.find("AUTHENTICATIONFAILED"), std::string::npos) << target.Report().message;
    EXPECT_EQ(target.Report().message.find("wrong-password-42"), std::string::npos);
    EXPECT_EQ(connector.LastError().kind, ImapFailure::LoginFailed);
}

}  // namespace
}  // namespace pst
