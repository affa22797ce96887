/*
 * Tests the IMAP login form logic against a recording connector. TestImapLoginForm checks the
 * fields in a fixed order before any network call, then connects, logs in and disconnects. It maps
 * each failure kind to a message prefix and sets a cancelled flag. MakeImapLogin bundles the form
 * with services, a timeout and an abort poll, which the connector receives with the server.
 * ParseImapPort turns text into a port, with 0 meaning invalid. WriteImapLoginProfile stores three
 * save settings that never hold the credentials.
 */
#include "dialogs/logic/imap_login_form.h"

#include <gtest/gtest.h>

#include "fakes/recording_fakes.h"
#include "fakes/recording_imap_connector.h"

namespace pst {
namespace {

using testing::RecordingImapConnector;
using Calls = std::vector<std::string>;

// Gives a form that passes every field check; each case below changes only what it tests.
ImapLoginForm FilledForm() {
    ImapLoginForm form;
    form.user = "ann@example.org";
    form.password = "pa55-word";
    form.host = "imap.example.org";
    form.port_text = "993";
    return form;
}

TEST(ImapLoginForm, FinishChecksTheFieldsThenConnectsAndLogsIn) {
    struct Case {
        const char* name;
        void (*edit)(ImapLoginForm&);
        ImapError connect;
        ImapError login;
        bool passed;
        const char* message_start;  // empty: no message
        Calls calls;
    };
    // Once the connection is made, the recorded calls always end in "disconnect", even when the
    // login itself fails.
    const Calls full{"connect imap.example.org:993", "login ann@example.org", "disconnect"};
    const Case cases[] = {
        {"no login", [](ImapLoginForm& f) { f.user.clear(); }, {}, {}, false, kPleaseProvideLoginId, {}},
        {"no password", [](ImapLoginForm& f) { f.password.clear(); }, {}, {}, false, kPleaseProvidePassword, {}},
        {"folder box without a name",
         [](ImapLoginForm& f) {
             // Checking the folder box with its name empty reports the folder name even though the
             // server is also empty, so the folder check comes before the server check.
             f.use_folder = true;
             f.host.clear();
         },
         {}, {}, false, kPleaseProvideFolderName, {}},
        {"no server", [](ImapLoginForm& f) { f.host = "  "; }, {}, {}, false, kPleaseProvideServerName, {}},
        {"no port", [](ImapLoginForm& f) { f.port_text.clear(); }, {}, {}, false, kPleaseProvidePort, {}},
        {"a port that is no number", [](ImapLoginForm& f) { f.port_text = "99x"; }, {}, {}, false,
         kImapConnectFailedMessage, {}},
        {"a port out of range", [](ImapLoginForm& f) { f.port_text = "70000"; }, {}, {}, false,
         kImapConnectFailedMessage, {}},
        {"server not reached", [](ImapLoginForm&) {}, {ImapFailure::ConnectFailed, "refused"}, {}, false,
         kImapConnectFailedMessage, {"connect imap.example.org:993"}},
        {"server without TLS", [](ImapLoginForm&) {}, {ImapFailure::NoTls, "no STARTTLS"}, {}, false,
         kImapConnectFailedMessage, {"connect imap.example.org:993"}},
        {"certificate not trusted", [](ImapLoginForm&) {}, {ImapFailure::CertificateRejected, "untrusted"}, {},
         false, kImapConnectFailedMessage, {"connect imap.example.org:993"}},
        {"wrong password", [](ImapLoginForm&) {}, {}, {ImapFailure::LoginFailed, "[AUTHENTICATIONFAILED]"}, false,
         kImapLoginFailedMessage, full},
        {"connection lost at login", [](ImapLoginForm&) {}, {}, {ImapFailure::ConnectionLost, "closed"}, false,
         kImapConnectFailedMessage, full},
        {"cancelled while connecting", [](ImapLoginForm&) {}, {ImapFailure::Cancelled, "cancelled"}, {}, false, "",
         {"connect imap.example.org:993"}},
        {"an unchecked folder box ignores its empty name",
         [](ImapLoginForm& f) {
             // The folder name is only required while the box is checked.
             f.use_folder = false;
             f.folder.clear();
         },
         {}, {}, true, "", full},
        {"server and port with blanks around them",
         [](ImapLoginForm& f) {
             // Blanks are trimmed before connecting, so the recorded call still reads
             // "imap.example.org:993".
             f.host = " imap.example.org ";
             f.port_text = " 993";
         },
         {}, {}, true, "", full},
    };
    for (const Case& c : cases) {
        ImapLoginForm form = FilledForm();
        c.edit(form);
        RecordingImapConnector connector;
        // Each connector is scripted with one result for connect and one for login. A default
        // ImapError lets the step succeed, as the passing cases show.
        connector.connect_results.push_back(c.connect);
        connector.login_results.push_back(c.login);
        // No extra services, a 1500 ms timeout and no abort poll.
        const ImapLogin login = MakeImapLogin(form, {}, std::chrono::milliseconds(1500), nullptr);
        const ImapLoginTestResult result = TestImapLoginForm(connector, form, login);
        EXPECT_EQ(result.passed, c.passed) << c.name;
        // Only a cancelled connect sets the cancelled flag; it also leaves the message empty.
        EXPECT_EQ(result.cancelled, c.connect.kind == ImapFailure::Cancelled) << c.name;
        if (*c.message_start == '\0') {
            EXPECT_EQ(result.message, "") << c.name;
        } else {
            // rfind at position 0 tests for a prefix, because the server's reason may be appended.
            EXPECT_EQ(result.message.rfind(c.message_start, 0), 0u) << c.name << ": " << result.message;
        }
        // The password must never be echoed in a message shown to the user.
        if (!form.password.empty()) { EXPECT_EQ(result.message.find(form.password), std::string::npos) << c.name; }
        EXPECT_EQ(connector.calls, c.calls) << c.name;
        // The server's reason follows the message.
        if (!c.connect.text.empty() && !result.message.empty()) {
            EXPECT_NE(result.message.find(c.connect.text), std::string::npos) << c.name;
        }
    }
}

// Port 143 with an extra CA file and an abort poll checks that all of them reach the connector
// unchanged.
TEST(ImapLoginForm, TheTestedServerIsSecuredAsItsPortSaysAndBounded) {
    ImapLoginForm form = FilledForm();
    form.port_text = "143";
    ImapLoginServices services;
    services.extra_ca_file = "/tmp/test-ca.pem";
    bool polled = false;
    const ImapLogin login = MakeImapLogin(form, services, std::chrono::milliseconds(2500), [&] {
        polled = true;
        return false;
    });
    RecordingImapConnector connector;
    ASSERT_TRUE(TestImapLoginForm(connector, form, login).passed);
    // Auto: implicit TLS on 993, STARTTLS required on 143; never plain.
    EXPECT_EQ(connector.last_server.tls_mode, ImapTlsMode::Auto);
    // Auto resolves per port. For example, 143 gives StartTls, so the connection is never left
    // unencrypted.
    EXPECT_EQ(ResolveImapTlsMode(connector.last_server.tls_mode, 143), ImapTlsMode::StartTls);
    EXPECT_EQ(connector.last_server.port, 143);
    EXPECT_EQ(connector.last_server.timeout, std::chrono::milliseconds(2500));
    EXPECT_EQ(connector.last_server.extra_ca_file, "/tmp/test-ca.pem");
    ASSERT_TRUE(connector.last_server.abort_poll);
    // Calling the stored poll must reach the lambda given to MakeImapLogin.
    connector.last_server.abort_poll();
    EXPECT_TRUE(polled);
    EXPECT_EQ(connector.last_user, "ann@example.org");
    EXPECT_EQ(connector.last_password, "pa55-word");
}

// Valid ports are plain digits from 1 to 65535 with optional surrounding blanks. Zero,
// out-of-range values, signs, letters, empty text and values that overflow an int all give 0.
TEST(ImapLoginForm, PortTexts) {
    const std::pair<const char*, int> cases[] = {
        {"993", 993}, {" 143 ", 143}, {"1", 1}, {"65535", 65535}, {"0", 0},    {"65536", 0},
        {"", 0},      {"12a", 0},     {"-1", 0}, {"+993", 0},      {"9999999999999", 0},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(ParseImapPort(text), port) << text;
    // A zero port leaves the port box empty instead of showing "0".
    EXPECT_EQ(DefaultPortText(0), "");
    EXPECT_EQ(DefaultPortText(143), "143");
}

// A profile that keeps every value written, to look for the password in.
class WrittenValues final : public SettingsStore {
public:
    int GetInt(std::string_view section, std::string_view key, int fallback) const override {
        return profile.GetInt(section, key, fallback);
    }
    // Each setter records "section/key=value" before storing it, so the test can search every
    // written value for the credentials.
    void SetInt(std::string_view section, std::string_view key, int value) override {
        written.push_back(std::string(section) + "/" + std::string(key) + "=" + std::to_string(value));
        profile.SetInt(section, key, value);
    }
    std::string GetString(std::string_view section, std::string_view key, std::string_view fallback) const override {
        return profile.GetString(section, key, fallback);
    }
    void SetString(std::string_view section, std::string_view key, std::string_view value) override {
        written.push_back(std::string(section) + "/" + std::string(key) + "=" + std::string(value));
        profile.SetString(section, key, value);
    }
    testing::MemorySettings profile;
    // Every write, in order, including ones later overwritten.
    std::vector<std::string> written;
};

TEST(ImapLoginForm, FinishWritesTheSaveSettingsButNeverThePassword) {
    struct Case {
        const char* name;
        bool use_folder;
        const char* folder;
        bool all, without, deleted_only;
        const char* prefix;
        int mode;
    };
    // The stored mode follows the three choices: 1 for all items, 2 for without deleted, 3 for
    // deleted only and 0 when none is chosen. The prefix is written only while the folder box is
    // checked.
    const Case cases[] = {
        {"box checked", true, "Recovered", true, false, false, "Recovered", 1},
        {"box unchecked keeps the prefix empty", false, "Typed but off", true, false, false, "", 1},
        {"without deleted", false, "", false, true, false, "", 2},
        {"deleted only", false, "", false, false, true, "", 3},
        {"nothing chosen", false, "", false, false, false, "", 0},
    };
    for (const Case& c : cases) {
        WrittenValues profile;
        ImapLoginForm form = FilledForm();
        form.use_folder = c.use_folder;
        form.folder = c.folder;
        form.top_folder = "Top of Personal Folders";
        form.all_items = c.all;
        form.without_deleted = c.without;
        form.deleted_only = c.deleted_only;
        WriteImapLoginProfile(profile, form);
        EXPECT_EQ(profile.GetString("folderprefix", "folderprefix", "?"), c.prefix) << c.name;
        EXPECT_EQ(profile.GetString("strFolderRoot", "strFolderRoot", "?"), "Top of Personal Folders") << c.name;
        EXPECT_EQ(profile.GetInt("saveDeleteditems", "saveDeleteditems", -1), c.mode) << c.name;
        // Exactly three values are written: prefix, root folder and mode.
        EXPECT_EQ(profile.written.size(), 3u) << c.name;
        for (const std::string& value : profile.written) {
            EXPECT_EQ(value.find(form.password), std::string::npos) << c.name;
            EXPECT_EQ(value.find(form.user), std::string::npos) << c.name;
        }
    }
    // The help line wraps the given service name in a fixed sentence.
    EXPECT_EQ(ImapLoginHelpLine("Gmail"), "Please put login details in the following fields to export to Gmail.");
}

}  // namespace
}  // namespace pst
