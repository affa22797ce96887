/*
 * Drives the IMAP save path against RecordingImapConnector. The connector records each call as a
 * string such as "append INBOX" and replays queued results for connect, login, create and append.
 * SaveToImapServer and TestImapLogin are driven end to end, and ImapSession is driven step by step
 * through Open, SelectFolder and AppendMessage. The tests compare the recorded call order and the
 * report's counters and failure entries. They also check that the password never shows in any
 * message, and that a lost connection leads to a single reconnect.
 */
#include "support/imap_save_driver.h"

#include <gtest/gtest.h>

#include "fakes/recording_fakes.h"
#include "fakes/recording_imap_connector.h"

namespace pst {
namespace {

using testing::RecordingImapConnector;
using Calls = std::vector<std::string>;

// The password reaches the connector (last_password) but must never show up in a report message.
constexpr const char* kPassword = "s3cret-pass";

// Every test logs in as the same user on port 993 of the same host, so expected calls read
// "connect imap.example.org:993" and "login tester".
ImapLogin TestLogin() {
    ImapLogin login;
    login.server.host = "imap.example.org";
    login.server.port = 993;
    login.user = "tester";
    login.password = kPassword;
    return login;
}

TEST(ImapTarget, ConnectionAndLoginFailuresEndTheSaveWithTheirMessage) {
    struct Case {
        ImapError connect;
        ImapError login;
        const char* message_start;
    };
    // Connect failures of any kind, and a connection lost during login, get
    // kImapConnectFailedMessage as their prefix. Only LoginFailed gets kImapLoginFailedMessage.
    const Case cases[] = {
        {{ImapFailure::ConnectFailed, "Cannot connect to imap.example.org port 993: refused"}, {},
         kImapConnectFailedMessage},
        {{ImapFailure::NoTls, "The server offers no secure connection (STARTTLS)"}, {}, kImapConnectFailedMessage},
        {{ImapFailure::CertificateRejected, "certificate rejected"}, {}, kImapConnectFailedMessage},
        {{}, {ImapFailure::LoginFailed, "The server refused the login: [AUTHENTICATIONFAILED]"}, kImapLoginFailedMessage},
        {{}, {ImapFailure::ConnectionLost, "The server closed the connection."}, kImapConnectFailedMessage},
    };
    for (const Case& c : cases) {
        RecordingImapConnector connector;
        connector.connect_results = {c.connect};
        connector.login_results = {c.login};
        bool produced = false;
        // The folder's producer must never run when the session did not start, which is why
        // produced stays false.
        const ImapSaveReport report = SaveToImapServer(
            connector, TestLogin(), {}, {{{"Inbox"}, [&](const ImapMessageSink&) { produced = true; }}}, nullptr);
        EXPECT_FALSE(report.started);
        EXPECT_EQ(report.message.rfind(c.message_start, 0), 0u) << report.message;
        // The expected reason is the connect error's text when connect failed, and the login
        // error's text otherwise. In both cases it must appear after the fixed prefix.
        const std::string& reason = c.connect.kind != ImapFailure::None ? c.connect.text : c.login.text;
        EXPECT_NE(report.message.find(reason), std::string::npos) << report.message;
        EXPECT_EQ(report.message.find(kPassword), std::string::npos);
        EXPECT_FALSE(produced);
        // Never a second try with other security settings.
        EXPECT_EQ(std::count_if(connector.calls.begin(), connector.calls.end(),
                                [](const std::string& call) { return call.rfind("connect", 0) == 0; }),
                  1);
    }
}

TEST(ImapTarget, LoginTestConnectsLogsInAndDisconnects) {
    RecordingImapConnector connector;
    // An empty string means the test login succeeded. The connection is still closed right after
    // the login.
    EXPECT_EQ(TestImapLogin(connector, TestLogin()), "");
    EXPECT_EQ(connector.calls, (Calls{"connect imap.example.org:993", "login tester", "disconnect"}));
    EXPECT_EQ(connector.last_password, kPassword);

    RecordingImapConnector refusing;
    refusing.login_results = {{ImapFailure::LoginFailed, "The server refused the login: NO"}};
    const std::string message = TestImapLogin(refusing, TestLogin());
    // On failure the fixed login message comes first, then CRLF, then the server's reason. A
    // disconnect is still the last call.
    EXPECT_EQ(message, std::string(kImapLoginFailedMessage) + "\r\nThe server refused the login: NO");
    EXPECT_EQ(refusing.calls.back(), "disconnect");
}

TEST(ImapTarget, MailboxStepCreatesOnlyMissingLevelsAndAppendsWithTheDate) {
    RecordingImapConnector connector;
    // "Backup" already exists on the server, so only the levels beneath it are created. Names are
    // joined with '/', the recorder's separator here.
    connector.mailboxes = {"INBOX", "INBOX.Archive", "Backup"};
    testing::MemorySettings profile;
    profile.SetString("folderprefix", "folderprefix", "Backup");
    const ImapSessionOptions options = ReadImapSessionOptions(profile, "Company IMAP Account");
    EXPECT_EQ(options.folder_prefix, "Backup");

    // Two folder sources run in order: Inbox\Projects with two messages, then Inbox with one.
    const std::vector<ImapFolderSource> folders{
        {{"Inbox", "Projects"},
         [](const ImapMessageSink& sink) {
             EXPECT_TRUE(sink({"Subject: one\r\n\r\nbody\r\n", 1700000000, {"\\Seen"}}));
             EXPECT_TRUE(sink({"Subject: two\r\n\r\nbody\r\n", std::nullopt, {}}));
         }},
        {{"Inbox"}, [](const ImapMessageSink& sink) { sink({"Subject: three\r\n\r\n", 0, {}}); }},
    };
    const ImapSaveReport report = SaveToImapServer(connector, TestLogin(), options, folders, nullptr);

    EXPECT_TRUE(report.started);
    // There is one list per folder. In the first folder only the missing levels Backup/Inbox and
    // Backup/Inbox/Projects are created. In the second folder Backup/Inbox now exists, so only an
    // append follows. With a prefix, Inbox maps to Backup/Inbox, not to the server's INBOX.
    EXPECT_EQ(connector.calls,
              (Calls{"connect imap.example.org:993", "login tester", "list", "create Backup/Inbox",
                     "create Backup/Inbox/Projects", "append Backup/Inbox/Projects", "append Backup/Inbox/Projects",
                     "list", "append Backup/Inbox", "disconnect"}));
    EXPECT_EQ(connector.last_password, kPassword);
    ASSERT_EQ(connector.appended.size(), 3u);
    // The date and flags offered by the producer pass through unchanged, and a message without a
    // date is appended with no date.
    EXPECT_EQ(connector.appended[0].date, 1700000000);
    EXPECT_EQ(connector.appended[0].flags, (std::vector<std::string>{"\\Seen"}));
    EXPECT_EQ(connector.appended[1].date, std::nullopt);
    // The counter matches the two create calls above. Three messages went in and none failed.
    EXPECT_EQ(report.mailboxes_created, 2);
    EXPECT_EQ(report.messages_appended, 3);
    EXPECT_EQ(report.messages_failed, 0);
    EXPECT_TRUE(report.failures.empty());
}

TEST(ImapTarget, InboxIsFoundWithoutCaseAndNotByPrefix) {
    RecordingImapConnector connector;
    // With '.' as separator the server lists a lower-case "inbox". Inbox maps to the name "INBOX",
    // and Inbox\Archive to "INBOX.Archive", which is found as listed.
    connector.separator = '.';
    connector.mailboxes = {"inbox", "INBOX.Archive"};
    ImapSession target(connector, TestLogin(), {});
    ASSERT_TRUE(target.Open());
    EXPECT_TRUE(target.SelectFolder({"Inbox"}));
    EXPECT_EQ(target.CurrentMailbox(), "INBOX");
    EXPECT_TRUE(target.SelectFolder({"Inbox", "Archive"}));
    EXPECT_TRUE(target.SelectFolder({"Inb"}));  // the prefix of a listed name is not that name
    // Each SelectFolder lists once. Only "Inb" is created, because being a prefix of a listed name
    // does not make it that name.
    EXPECT_EQ(connector.calls, (Calls{"connect imap.example.org:993", "login tester", "list", "list", "list",
                                      "create Inb"}));
}

TEST(ImapTarget, LostConnectionGetsOneReconnectAndTheMessageIsRetried) {
    RecordingImapConnector connector;
    // The second append reports a lost connection. The session disconnects, connects and logs in
    // again without a new list, and re-sends m2 there. The recorder's appended list holds only the
    // two that succeeded.
    connector.append_results = {{}, {ImapFailure::ConnectionLost, "The server closed the connection."}};
    ImapSession target(connector, TestLogin(), {});
    ASSERT_TRUE(target.Open());
    target.SelectFolder({"Inbox"});
    EXPECT_EQ(target.AppendMessage("m1", 1), ImapAppendOutcome::Appended);
    EXPECT_EQ(target.AppendMessage("m2", 2), ImapAppendOutcome::Appended);
    EXPECT_EQ(target.Report().reconnects, 1);
    EXPECT_EQ(target.Report().messages_appended, 2);
    ASSERT_EQ(connector.appended.size(), 2u);
    EXPECT_EQ(connector.appended[1].message, "m2");
    EXPECT_EQ(connector.calls,
              (Calls{"connect imap.example.org:993", "login tester", "list", "append INBOX", "append INBOX",
                     "disconnect", "connect imap.example.org:993", "login tester", "append INBOX"}));
}

TEST(ImapTarget, FailedReconnectCountsEveryLaterMessageWithoutMoreAttempts) {
    RecordingImapConnector connector;
    // The first append loses the connection, and the second connect result makes the only
    // reconnect fail. Every later append and the next mailbox create then fail without another
    // connect, so exactly two connects are recorded.
    connector.append_results = {{ImapFailure::ConnectionLost, "The server closed the connection."}};
    connector.connect_results = {{}, {ImapFailure::ConnectFailed, "Cannot connect: refused"}};
    ImapSession target(connector, TestLogin(), {});
    ASSERT_TRUE(target.Open());
    target.SelectFolder({"Inbox"});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(target.AppendMessage("m", i), ImapAppendOutcome::Failed);
    EXPECT_FALSE(target.SelectFolder({"Other"}));

    const ImapSaveReport& report = target.Report();
    EXPECT_EQ(report.reconnects, 1);
    EXPECT_EQ(report.messages_failed, 3);
    EXPECT_EQ(report.mailboxes_failed, 1);
    // Four failures: three appends and one create. The first append failure carries the failed
    // reconnect's text as its server answer, not the lost-connection text.
    ASSERT_EQ(report.failures.size(), 4u);
    EXPECT_EQ(report.failures[0].mailbox, "INBOX");
    EXPECT_EQ(report.failures[0].what, "append message");
    EXPECT_NE(report.failures[0].server_answer.find("Cannot connect: refused"), std::string::npos);
    EXPECT_EQ(report.failures[3].what, "create mailbox");
    EXPECT_EQ(report.message.rfind(kImapConnectFailedMessage, 0), 0u);
    EXPECT_EQ(std::count(connector.calls.begin(), connector.calls.end(), "connect imap.example.org:993"), 2);
}

TEST(ImapTarget, RefusedMailboxAndMessageAreCountedWithTheServersAnswer) {
    RecordingImapConnector connector;
    // Refusals by the server are retried once on the same connection: create Bad and append Bad
    // each appear twice, and there is no reconnect.
    connector.create_refusals["Bad"] = {ImapFailure::CommandRefused, "NO [CANNOT] Invalid mailbox name"};
    connector.append_results = {{ImapFailure::CommandRefused, "NO [OVERQUOTA] Quota exceeded"},
                                {ImapFailure::CommandRefused, "NO [OVERQUOTA] Quota exceeded"}};
    ImapSession target(connector, TestLogin(), {});
    ASSERT_TRUE(target.Open());
    EXPECT_FALSE(target.SelectFolder({"Bad"}));
    // A failed create still leaves "Bad" as the current mailbox, so the next append is tried
    // there.
    EXPECT_EQ(target.CurrentMailbox(), "Bad");
    EXPECT_EQ(target.AppendMessage("m", std::nullopt), ImapAppendOutcome::Failed);
    const ImapSaveReport& report = target.Report();
    EXPECT_EQ(report.reconnects, 0);  // the connection was fine: retried on it
    EXPECT_EQ(report.mailboxes_failed, 1);
    EXPECT_EQ(report.messages_failed, 1);
    ASSERT_EQ(report.failures.size(), 2u);
    EXPECT_EQ(report.failures[0].server_answer, "NO [CANNOT] Invalid mailbox name");
    EXPECT_EQ(report.failures[1].server_answer, "NO [OVERQUOTA] Quota exceeded");
    EXPECT_EQ(std::count(connector.calls.begin(), connector.calls.end(), "create Bad"), 2);
    EXPECT_EQ(std::count(connector.calls.begin(), connector.calls.end(), "append Bad"), 2);
}

TEST(ImapTarget, AbortStopsBeforeTheNextMessage) {
    RecordingImapConnector connector;
    int polls = 0;
    // The abort poll turns true on its fourth call. By then two messages are appended and the
    // third offer returns false, which ends the producer's loop.
    const AbortPollFn abort = [&] { return ++polls > 3; };
    int offered = 0;
    const ImapSaveReport report = SaveToImapServer(
        connector, TestLogin(), {},
        {{{"A"},
          [&](const ImapMessageSink& sink) {
              for (int i = 0; i < 5; ++i) {
                  ++offered;
                  if (!sink({"m", i, {}})) break;
              }
          }},
         {{"B"}, [](const ImapMessageSink&) { ADD_FAILURE() << "no folder after the stop"; }}},
        abort);
    EXPECT_EQ(report.messages_appended, 2);
    EXPECT_EQ(offered, 3);
    // Even after an abort the connection is closed last.
    EXPECT_EQ(connector.calls.back(), "disconnect");
}

}  // namespace
}  // namespace pst
