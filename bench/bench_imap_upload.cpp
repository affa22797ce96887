// Upload speed to an IMAP server: a few thousand small messages appended to
// one mailbox of a private Dovecot on 127.0.0.1 through the program's own
// connector (TLS, one connection); reports messages per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "export/imap/imap_session.h"
#include "export/imap/tls_imap_connector.h"
#include "network/dovecot_server.h"

namespace {

// Set by main before any benchmark runs and read by UploadMessages; the server it points to lives
// in main's unique_ptr until main returns.
pst::testing::DovecotServer* g_server = nullptr;

std::string SmallMessage(int number) {
    return "From: Sender <sender@example.org>\r\nTo: rcpt@example.org\r\nSubject: Message " +
           std::to_string(number) +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
           "A short recovered body of a few lines.\r\nSecond line.\r\n";
}

void UploadMessages(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    pst::ImapLogin login;
    login.server.host = "127.0.0.1";
    login.server.port = g_server->tls_port();
    login.server.tls_mode = pst::ImapTlsMode::ImplicitTls;
    login.server.extra_ca_file = g_server->certificate();
    login.user = pst::testing::DovecotServer::kUser;
    login.password = pst::testing::DovecotServer::kPassword;
    // Each iteration selects a mailbox of its own, "Bench/Run 1", "Run 2" and so on, so no run
    // appends into an earlier run's mailbox.
    int run = 0;
    std::int64_t appended = 0;
    for (auto _ : state) {
        // A new connector and session per iteration, so the TLS connection and the login are timed
        // along with the appends.
        pst::TlsImapConnector connector;
        pst::ImapSession target(connector, login, {});
        if (!target.Open()) {
            state.SkipWithError(target.Report().message.c_str());
            return;
        }
        target.SelectFolder({"Bench", "Run " + std::to_string(++run)});
        for (int i = 0; i < count; ++i) target.AppendMessage(SmallMessage(i), 1700000000 + i);
        target.Close();
        // Only the messages the report counts as appended go into the rate, not the ones
        // attempted.
        appended += target.Report().messages_appended;
        // A failure marks the run as an error but the loop still finishes and the counters are
        // still set.
        if (target.Report().messages_failed != 0) state.SkipWithError("some messages were not appended");
    }
    state.SetItemsProcessed(appended);
    // kIsRate divides by the measured time, which is wall-clock time under UseRealTime: 3000
    // messages in 1.5 s gives 2000 messages/s.
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(appended), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
    std::string why;
    // On failure Start returns null and puts the reason in why.
    std::unique_ptr<pst::testing::DovecotServer> server = pst::testing::DovecotServer::Start(why);
    if (!server) {
        std::fprintf(stderr, "cannot start the private IMAP server: %s\n", why.c_str());
        return 1;
    }
    g_server = server.get();
    // Arg(3000) becomes state.range(0), the message count, and Iterations(1) makes a single upload
    // run.
    benchmark::RegisterBenchmark("UploadMessages", UploadMessages)
        ->Arg(3000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
