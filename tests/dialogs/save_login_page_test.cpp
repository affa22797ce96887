// The mail-server login page on the real save wizard: what it shows for an
// account with and without a server of its own, its messages, the
// connection test through a fake connector and the save that follows it,
// the window kept alive during a slow test, and a screenshot.
#include <chrono>
#include <map>

#include <gtest/gtest.h>
#include <wx/timer.h>

#include "ui/command_ids.h"
#include "app/logic/save_completion.h"
#include "app/main_frame.h"
#include "dialogs/logic/imap_login_form.h"
#include "dialogs/save_filter_page.h"
#include "dialogs/save_login_page.h"
#include "dialogs/save_type_page.h"
#include "dialogs/wizard_sheet.h"
#include "export/saving/save_pipeline.h"
#include "fakes/recording_imap_connector.h"
#include "gui/gui_harness.h"
#include "network/dovecot_server.h"
#include "network/loopback_servers.h"
#include "support/fixtures.h"
#include "support/output_type_captions.h"

namespace pst {
namespace {

using gui::Frame;
using testing::RecordingImapConnector;

template <typename Page>
Page& PageOf(CWertoPropSheet& sheet) {
    for (std::size_t i = 0; i < sheet.PageCount(); ++i) {
        if (auto* page = dynamic_cast<Page*>(sheet.PageAt(i))) return *page;
    }
    throw std::runtime_error("no such page");
}

std::vector<std::string> TakeQuestions() {
    std::vector<std::string> asked = std::move(gui::Prompts().questions);
    gui::Prompts().questions.clear();
    return asked;
}

// Hands the page and the save a connector that forwards to one the test
// keeps, so that the test sees every call of both.
class ForwardingConnector final : public ImapConnector {
public:
    explicit ForwardingConnector(ImapConnector& target) : target_(target) {}
    bool Connect(const ImapServer& server) override { return target_.Connect(server); }
    bool Login(std::string_view user, std::string_view password) override { return target_.Login(user, password); }
    std::optional<ImapMailboxList> ListMailboxes() override { return target_.ListMailboxes(); }
    bool CreateMailbox(std::string_view name) override { return target_.CreateMailbox(name); }
    bool AppendMessage(std::string_view mailbox, std::string_view message, std::optional<std::int64_t> date,
                       const std::vector<std::string>& flags) override {
        return target_.AppendMessage(mailbox, message, date, flags);
    }
    void Disconnect() override { target_.Disconnect(); }
    bool IsConnected() const override { return target_.IsConnected(); }
    const ImapError& LastError() const override { return target_.LastError(); }

private:
    ImapConnector& target_;
};

void ScanSmallFixture() {
    if (!Frame().Sessions().empty()) return;
    Frame().SetEngineProgram(std::filesystem::path(PSTR_PROGRAM_PATH).parent_path() / "pst-engine");
    Frame().ScanSingleFile(testing::FixturePath("ansi-small.pst"), std::filesystem::temp_directory_path(), 0);
    ASSERT_FALSE(Frame().Sessions().empty());
}

// From the output types to the login page for a row.
CDlgImapSettings& GoToLoginPage(CWertoPropSheet& sheet, const char* caption) {
    gui::Settle();
    EXPECT_TRUE(PageOf<CDlgSaving1>(sheet).SelectRow(testing::TargetRowOf(caption)));
    sheet.Press(kIdWizardNext);
    sheet.Press(kIdWizardNext);
    auto& page = PageOf<CDlgImapSettings>(sheet);
    EXPECT_EQ(sheet.ActivePage(), &page) << caption;
    return page;
}

void Fill(CDlgImapSettings& page, const char* user, const char* password, const char* host, const char* port) {
    page.LoginField()->ChangeValue(user);
    page.PasswordField()->ChangeValue(password);
    page.ServerField()->ChangeValue(host);
    page.PortField()->ChangeValue(port);
}

TEST(SaveLoginPage, ChecksTestsTheLoginAndSavesToTheServer) {
    ScanSmallFixture();
    RecordingImapConnector server;
    ImapLoginServices services;
    services.make_connector = [&server] { return std::make_unique<ForwardingConnector>(server); };
    Frame().SetImapLoginServices(services);
    Frame().Profile().SetString("folderprefix", "folderprefix", "Stale");

    bool walked = false;
    gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) {
        walked = true;
        TakeQuestions();
        // A web-mail service with a server of its own: only the login is asked.
        CDlgImapSettings& page = GoToLoginPage(sheet, "Gmail");
        EXPECT_EQ(sheet.GetTitle(), "Login details");
        EXPECT_EQ(sheet.ButtonCode(), CWertoPropSheet::kBackFinish);
        EXPECT_EQ(page.HelpLine(), "Please put login details in the following fields to export to Gmail.");
        EXPECT_FALSE(page.ServerField()->IsShown());
        EXPECT_FALSE(page.PortField()->IsShown());
        EXPECT_EQ(page.ServerField()->GetValue(), "imap.gmail.com");
        EXPECT_EQ(page.PortField()->GetValue(), "993");
        EXPECT_TRUE(page.AllItemsButton()->GetValue());
        EXPECT_FALSE(page.WithoutDeletedButton()->IsEnabled());
        EXPECT_FALSE(page.DeletedOnlyButton()->IsEnabled());
        EXPECT_FALSE(page.FolderField()->IsEnabled());
        // Back passes over the destination page to the filters.
        sheet.Press(kIdWizardBack);
        EXPECT_EQ(sheet.ActivePage(), &PageOf<CDlgSaving2>(sheet));
        sheet.Press(kIdWizardBack);

        // AOL's port is 143 (STARTTLS there).
        GoToLoginPage(sheet, "AOL");
        EXPECT_EQ(page.PortField()->GetValue(), "143");
        sheet.Press(kIdWizardBack);
        sheet.Press(kIdWizardBack);

        // A company server: the server and port are asked, and each field
        // is checked in turn; nothing is sent until all are there.
        GoToLoginPage(sheet, "Company IMAP Account");
        EXPECT_TRUE(page.ServerField()->IsShown());
        EXPECT_TRUE(page.PortField()->IsShown());
        EXPECT_EQ(page.ServerField()->GetValue(), "");
        EXPECT_EQ(page.PortField()->GetValue(), "");
        sheet.Press(kIdWizardFinish);
        Fill(page, "ann", "", "", "");
        sheet.Press(kIdWizardFinish);
        Fill(page, "ann", "pw-9", "", "");
        page.FolderBox()->SetValue(true);
        wxCommandEvent toggled(wxEVT_CHECKBOX, page.FolderBox()->GetId());
        toggled.SetEventObject(page.FolderBox());
        page.FolderBox()->ProcessWindowEvent(toggled);
        EXPECT_TRUE(page.FolderField()->IsEnabled());
        sheet.Press(kIdWizardFinish);
        page.FolderField()->ChangeValue("Recovered");
        sheet.Press(kIdWizardFinish);
        Fill(page, "ann", "pw-9", "mail.example.org", "");
        sheet.Press(kIdWizardFinish);
        EXPECT_EQ(TakeQuestions(), (std::vector<std::string>{kPleaseProvideLoginId, kPleaseProvidePassword,
                                                             kPleaseProvideFolderName, kPleaseProvideServerName,
                                                             kPleaseProvidePort}));
        EXPECT_TRUE(server.calls.empty());

        // A refused login keeps the page open with the login message.
        Fill(page, "ann", "pw-9", "mail.example.org", "143");
        page.FolderField()->ChangeValue("Recovered");
        page.TopFolderField()->ChangeValue("Top of Personal Folders");
        server.login_results.push_back({ImapFailure::LoginFailed, "NO [AUTHENTICATIONFAILED] Authentication failed."});
        gui::SaveScreenshot("save-wizard-login-page");
        sheet.Press(kIdWizardFinish);
        const std::vector<std::string> asked = TakeQuestions();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].rfind(kImapLoginFailedMessage, 0), 0u) << asked[0];
        EXPECT_EQ(asked[0].find("pw-9"), std::string::npos);
        EXPECT_EQ(sheet.ActivePage(), &page);
        // Nothing is written before the test passes (the wizard's opening emptied it).
        EXPECT_EQ(Frame().Profile().GetString("folderprefix", "folderprefix", ""), "");

        // Then it passes: the wizard ends and the save starts.
        server.calls.clear();
        sheet.Press(kIdWizardFinish);
        EXPECT_EQ(server.calls,
                  (std::vector<std::string>{"connect mail.example.org:143", "login ann", "disconnect"}));
        EXPECT_EQ(server.last_server.tls_mode, ImapTlsMode::Auto);
        server.calls.clear();
    });
    Frame().OnSaveCommand();
    ASSERT_TRUE(walked);

    // The page's choices reached the profile and the save.
    EXPECT_EQ(Frame().Profile().GetString("folderprefix", "folderprefix", "?"), "Recovered");
    EXPECT_EQ(Frame().Profile().GetString("strFolderRoot", "strFolderRoot", "?"), "Top of Personal Folders");
    EXPECT_EQ(Frame().Profile().GetInt("saveDeleteditems", "saveDeleteditems", -1), 1);
    ASSERT_NE(Frame().LastSaveReport(), nullptr);
    const SaveReport& report = *Frame().LastSaveReport();
    EXPECT_GT(report.SavedCount(), 0u);
    EXPECT_EQ(report.FailedCount(), 0u);
    EXPECT_EQ(static_cast<std::size_t>(server.appended.size()), report.SavedCount());
    ASSERT_FALSE(server.calls.empty());
    EXPECT_EQ(server.calls.front(), "connect mail.example.org:143");
    EXPECT_EQ(server.last_password, "pw-9");
    for (const auto& message : server.appended) {
        EXPECT_EQ(message.mailbox.rfind("Recovered/", 0), 0u) << message.mailbox;
        EXPECT_TRUE(message.date.has_value()) << message.mailbox;
    }
    const std::vector<std::string> asked = TakeQuestions();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().rfind(kDataSaved, 0), 0u) << asked.back();
}

TEST(SaveLoginPage, TheWindowStaysAliveDuringASlowTestAndCancelEndsIt) {
    ScanSmallFixture();
    // A server that accepts and never answers; the test would wait for two
    // minutes.
    testing::PlainImapServer silent(testing::PlainImapServer::Mode::Silent);
    ImapLoginServices services;
    services.test_timeout = std::chrono::milliseconds(120000);
    Frame().SetImapLoginServices(services);

    int ticks = 0;
    wxTimer ticker;
    ticker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++ticks; });
    const auto start = std::chrono::steady_clock::now();
    bool cancelled_while_testing = false;
    gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) {
        CDlgImapSettings& page = GoToLoginPage(sheet, "Company IMAP Account");
        Fill(page, "ann", "pw-9", "127.0.0.1", std::to_string(silent.port()).c_str());
        gui::WhenReady([&] { return page.IsTesting() && ticks >= 3; },
                       [&] {
                           cancelled_while_testing = page.IsTesting();
                           // A second Finish meanwhile is refused, Cancel ends the wizard.
                           EXPECT_FALSE(page.OnWizardFinish());
                           sheet.Press(wxID_CANCEL);
                       });
        ticker.Start(20);
        sheet.Press(kIdWizardFinish);
        ticker.Stop();
    });
    Frame().OnSaveCommand();
    EXPECT_TRUE(cancelled_while_testing);
    EXPECT_GE(ticks, 3);  // timers ran while the test waited for the server
    // Ended by the cancel, not by the test's time running out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, services.test_timeout);
    EXPECT_EQ(Frame().LastSaveReport(), nullptr);
    EXPECT_TRUE(TakeQuestions().empty());
    EXPECT_EQ(silent.Received().find("pw-9"), std::string::npos);
}

// The messages a maildir holds below the top-level mailbox, by mailbox.
std::map<std::string, int> MaildirCounts(const std::filesystem::path& maildir, const std::string& top) {
    std::map<std::string, int> counts;
    std::error_code error;
    for (const auto& folder : std::filesystem::directory_iterator(maildir, error)) {
        const std::string name = folder.path().filename().string();
        if (name != "." + top && name.rfind("." + top + ".", 0) != 0) continue;
        for (const char* part : {"new", "cur"}) {
            for (const auto& file : std::filesystem::directory_iterator(folder.path() / part, error)) {
                if (file.is_regular_file()) ++counts[name];
            }
        }
    }
    return counts;
}

TEST(SaveLoginPage, TheWizardSavesASmallFileToAPrivateServer) {
    std::string why;
    const std::unique_ptr<testing::DovecotServer> dovecot = testing::DovecotServer::Start(why);
    if (!dovecot) GTEST_SKIP() << "no private IMAP server: " << why;
    ScanSmallFixture();
    // The test server's self-signed certificate is trusted for this run only.
    ImapLoginServices services;
    services.extra_ca_file = dovecot->certificate();
    Frame().SetImapLoginServices(services);

    gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) {
        CDlgImapSettings& page = GoToLoginPage(sheet, "Company IMAP Account");
        // A wrong password first: the server's refusal, and the page stays.
        Fill(page, testing::DovecotServer::kUser, "not-the-password", "127.0.0.1",
             std::to_string(dovecot->starttls_port()).c_str());
        sheet.Press(kIdWizardFinish);
        const std::vector<std::string> asked = TakeQuestions();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].rfind(kImapLoginFailedMessage, 0), 0u) << asked[0];
        EXPECT_EQ(sheet.ActivePage(), &page);
        Fill(page, testing::DovecotServer::kUser, testing::DovecotServer::kPassword, "127.0.0.1",
             std::to_string(dovecot->starttls_port()).c_str());
        page.FolderBox()->SetValue(true);
        page.FolderField()->Enable();
        page.FolderField()->ChangeValue("Wizard");
        sheet.Press(kIdWizardFinish);
    });
    Frame().OnSaveCommand();

    ASSERT_NE(Frame().LastSaveReport(), nullptr);
    const SaveReport& report = *Frame().LastSaveReport();
    EXPECT_GT(report.SavedCount(), 0u);
    EXPECT_EQ(report.FailedCount(), 0u) << report.Message();
    const std::vector<std::string> asked = TakeQuestions();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().rfind(kDataSaved, 0), 0u) << asked.back();
    // Read back from the server's own store: every saved item is there.
    int stored = 0;
    for (const auto& [mailbox, count] :
         MaildirCounts(dovecot->folder() / "mail" / testing::DovecotServer::kUser / "Maildir", "Wizard")) {
        stored += count;
    }
    EXPECT_EQ(static_cast<std::size_t>(stored), report.SavedCount());
}

}  // namespace
}  // namespace pst
