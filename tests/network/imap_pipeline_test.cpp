// Whole sample files saved through the save pipeline into a private Dovecot
// on 127.0.0.1 (implicit TLS and STARTTLS) and read back with Python's
// imaplib: every listed item once, in the mailbox of its folder, with its
// subject and its delivery time as the internal date. A folder whose name
// holds the separator and the LIST wildcards lands in one mailbox. An item
// whose header was lost is kept with what could be read of it.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <set>
#include <sstream>

#include "export/listing/folder_listing.h"
#include "export/imap/imap_mailbox_names.h"
#include "export/saving/save_naming.h"
#include "export/saving/save_pipeline.h"
#include "export/save_test_store.h"
#include "network/dovecot_server.h"
#include "support/fixtures.h"
#include "support/item_kinds_store.h"
#include "support/mime_parts_check.h"
#include "support/run_program.h"

namespace pst {
namespace {

using testing::DovecotServer;

// mailbox -> "date|subject" of each message, sorted.
using Mailboxes = std::map<std::string, std::vector<std::string>>;

// "14-Nov-2023 22:13:20 +0000" in the item list's date form
// ("Tue 11/14/2023 10:13 PM"; the tests run with TZ=UTC).
std::string ListDateOfInternalDate(const std::string& internal_date) {
    std::tm tm{};
    if (::strptime(internal_date.c_str(), "%d-%b-%Y %H:%M:%S", &tm) == nullptr) return "?" + internal_date;
    const std::time_t seconds = ::timegm(&tm);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    char text[64];
    std::snprintf(text, sizeof text, "%s %02d/%02d/%d %02d:%02d %s", kDays[local.tm_wday], local.tm_mon + 1,
                  local.tm_mday, local.tm_year + 1900, local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12, local.tm_min,
                  local.tm_hour < 12 ? "AM" : "PM");
    return text;
}

Mailboxes ReadBack(const DovecotServer& server, std::vector<std::string>* names = nullptr) {
    ::setenv("IMAP_USER", DovecotServer::kUser, 1);
    ::setenv("IMAP_PASSWORD", DovecotServer::kPassword, 1);
    const testing::ProgramRun run =
        testing::RunProgram({"/usr/bin/python3", PSTR_NETWORK_TESTS_DIR "/imap_readback.py", "127.0.0.1",
                             std::to_string(server.tls_port()), server.certificate().string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    Mailboxes result;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (!line.empty() && line.back() == '\t') fields.emplace_back();  // an empty subject
        if (fields.size() == 2 && fields[0] == "MAILBOX" && names != nullptr) names->push_back(fields[1]);
        if (fields.size() == 4 && fields[0] == "MESSAGE") {
            result[fields[1]].push_back(ListDateOfInternalDate(fields[2]) + "|" + fields[3]);
        }
    }
    for (auto& [name, messages] : result) std::sort(messages.begin(), messages.end());
    return result;
}

class ImapPipelineTest : public ::testing::Test {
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

    static SaveRequest Request(const std::string& prefix, bool implicit_tls) {
        SaveRequest request;
        request.output_type = SaveOutputType::kImap;
        ImapServer& server = request.imap_login.server;
        server.host = "127.0.0.1";
        server.port = implicit_tls ? server_->tls_port() : server_->starttls_port();
        server.tls_mode = implicit_tls ? ImapTlsMode::ImplicitTls : ImapTlsMode::StartTls;
        server.timeout = std::chrono::milliseconds(60000);
        server.extra_ca_file = server_->certificate();  // the test server's own certificate, trusted here only
        request.imap_login.user = DovecotServer::kUser;
        request.imap_login.password = DovecotServer::kPassword;
        request.imap_options.folder_prefix = prefix;
        return request;
    }

    static DovecotServer* server_;
    static std::string start_failure_;
};

DovecotServer* ImapPipelineTest::server_ = nullptr;
std::string ImapPipelineTest::start_failure_;

// The levels of every folder below the source root, in tree order.
void CollectFolders(const testing::RecordingFolderTree& tree, TreeItem parent, std::vector<std::string> levels,
                    std::vector<std::pair<TreeItem, std::vector<std::string>>>& folders) {
    for (TreeItem item = tree.GetFirstChild(parent); item != kNoTreeItem; item = tree.GetNextSibling(item)) {
        std::vector<std::string> below = levels;
        below.push_back(tree.GetText(item));
        folders.emplace_back(item, below);
        CollectFolders(tree, item, below, folders);
    }
}

TEST_F(ImapPipelineTest, EveryFixtureSavesEachListedItemOnceIntoTheMailboxOfItsFolder) {
    namespace col = item_list_column;
    Mailboxes expected;
    std::map<std::string, std::size_t> saved_by_fixture;
    bool implicit_tls = true;
    for (const std::string& name : testing::AllFixtureNames()) {
        testing::ScannedStore store(testing::FixturePath(name));
        std::vector<std::pair<TreeItem, std::vector<std::string>>> folders;
        CollectFolders(store.tree, store.session.SourceRootItem(), {}, folders);
        const std::string prefix = "fixture-" + testing::FixtureTestName(name);

        // What the item list shows for each folder, with the mailbox it belongs in.
        std::size_t listed = 0, unreadable = 0;
        testing::RecordingItemList list;
        ListingViews views;
        views.item_list = &list;
        for (const auto& [item, levels] : folders) {
            ProcessFolderItems(store.session, item, views, 0, false, nullptr);
            // The folder's path as the save names it (the stop folder empty).
            const std::string mailbox =
                PlanImapMailboxes(GetFolderPath(store.session, item, "").levels, prefix, "", '/').back();
            for (const ItemRow& row : list.rows) {
                // An item listed as unreadable fails, saying what was lost.
                if (IsUnreadableItemRow(row)) {
                    ++unreadable;
                    continue;
                }
                const ItemCell* date = row.Cell(col::kDateTime);
                const ItemCell* subject = row.Cell(col::kSubject);
                // The reader gives subjects without blanks at their ends.
                std::string text = subject ? subject->text : "";
                while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
                expected[mailbox].push_back((date ? date->text : "") + "|" + text);
                ++listed;
            }
        }

        store.CheckAll();
        const SaveReport report = SaveCheckedFolders(store.session, Request(prefix, implicit_tls), {});
        EXPECT_EQ(report.FailedCount(), unreadable) << name << ": " << report.Message();
        EXPECT_EQ(report.SavedCount(), listed) << name;
        saved_by_fixture[name] = report.SavedCount();
        implicit_tls = !implicit_tls;  // the files alternate between the two ways of TLS
    }

    const Mailboxes back = ReadBack(*server_);
    std::size_t compared = 0;
    for (const auto& [mailbox, messages] : expected) {
        const auto found = back.find(mailbox);
        ASSERT_NE(found, back.end()) << mailbox;
        // Each dated item once with its date; items without a delivery time
        // get the server's clock, so only their subjects are compared.
        std::multiset<std::string> got(found->second.begin(), found->second.end());
        std::multiset<std::string> undated_expected, undated_got;
        for (const std::string& message : messages) {
            if (message.front() == '|') {
                undated_expected.insert(message.substr(1));
                continue;
            }
            const auto match = got.find(message);
            EXPECT_NE(match, got.end()) << mailbox << ": " << message;
            if (match != got.end()) got.erase(match);
        }
        for (const std::string& left : got) undated_got.insert(left.substr(left.find('|') + 1));
        EXPECT_EQ(undated_got, undated_expected) << mailbox << " holds " << ::testing::PrintToString(found->second);
        EXPECT_EQ(found->second.size(), messages.size()) << mailbox;
        compared += messages.size();
    }
    // Nothing beyond what was listed, in no other mailbox of the fixtures.
    for (const auto& [mailbox, messages] : back) {
        if (mailbox.rfind("fixture-", 0) == 0) { EXPECT_TRUE(expected.count(mailbox)) << mailbox; }
    }
    std::size_t saved = 0;
    for (const auto& [name, count] : saved_by_fixture) saved += count;
    EXPECT_EQ(compared, saved);
    EXPECT_GT(saved, 100u);
}

TEST_F(ImapPipelineTest, AFolderNamedWithTheSeparatorAndWildcardsLandsInOneMailbox) {
    testing::ScratchFolder scratch;
    const std::filesystem::path file = scratch.Path() / "odd.pst";
    testing::WriteStore(file, {{{"Inbox", "a/b%*"}, {"first body", "second body"}}, {{"a/b%*"}, {"top body"}}});
    testing::ScannedStore store(file);
    store.CheckAll();
    const SaveReport report = SaveCheckedFolders(store.session, Request("Odd", false), {});
    EXPECT_EQ(report.SavedCount(), 3u) << report.Message();
    EXPECT_EQ(report.FailedCount(), 0u) << report.Message();

    std::vector<std::string> names;
    const Mailboxes back = ReadBack(*server_, &names);
    std::vector<std::string> odd;
    for (const std::string& name : names) {
        if (name.rfind("Odd", 0) == 0) odd.push_back(name);
    }
    // One mailbox per folder: the name is never split at its "/".
    for (const char* name : {"Odd/Inbox/a_b__", "Odd/a_b__"}) {
        EXPECT_EQ(std::count(odd.begin(), odd.end(), name), 1) << name;
    }
    for (const std::string& name : odd) {
        EXPECT_EQ(name.find("/a/"), std::string::npos) << name;
        EXPECT_FALSE(name.size() >= 2 && name.compare(name.size() - 2, 2, "/a") == 0) << name;
        EXPECT_EQ(name.find_first_of("%*"), std::string::npos) << name;
    }
    ASSERT_TRUE(back.count("Odd/Inbox/a_b__"));
    ASSERT_TRUE(back.count("Odd/a_b__"));
    EXPECT_EQ(back.at("Odd/Inbox/a_b__").size(), 2u);
    EXPECT_EQ(back.at("Odd/a_b__").size(), 1u);
}

// A mail with a delivery report, a read report and a clear-signed message
// attached, saved into the server and fetched whole with imaplib: every part
// reads without a defect and the signed part has the bytes it was signed in.
// The server is reached without a mode of its own on its implicit-TLS port
// (not 993) after the short wait of the STARTTLS try.
TEST_F(ImapPipelineTest, ReportsAndASignedMessageKeepTheirForm) {
    testing::ScratchFolder scratch;
    const std::filesystem::path file = scratch.Path() / "reports.pst";
    testing::WriteReportStore(file);
    testing::ScannedStore store(file);
    store.CheckAll();
    SaveRequest request = Request("Reports", true);
    request.imap_login.server.tls_mode = ImapTlsMode::Auto;
    request.imap_login.server.first_answer_wait = std::chrono::milliseconds(800);
    const SaveReport report = SaveCheckedFolders(store.session, request, {});
    EXPECT_EQ(report.SavedCount(), 1u) << report.Message();

    const std::filesystem::path dump = scratch.Path() / "fetched";
    std::filesystem::create_directories(dump);
    ::setenv("IMAP_DUMP_DIR", dump.c_str(), 1);
    ::setenv("IMAP_DUMP_MAILBOX", "Reports/Inbox", 1);
    const Mailboxes back = ReadBack(*server_);
    ::unsetenv("IMAP_DUMP_DIR");
    ::unsetenv("IMAP_DUMP_MAILBOX");
    ASSERT_EQ(back.count("Reports/Inbox"), 1u);
    const std::filesystem::path fetched = dump / "1.eml";
    ASSERT_TRUE(std::filesystem::exists(fetched));
    EXPECT_TRUE(testing::HoldsSignedBytes(testing::ReadAllText(fetched), false)) << testing::ReadAllText(fetched);
    const testing::CheckedFiles checked = testing::CheckMimeParts({fetched});
    EXPECT_EQ(checked.exit_code, 0) << checked.output;
    const auto found = checked.by_subject.find(testing::kReportSubject);
    ASSERT_NE(found, checked.by_subject.end()) << checked.output;
    ASSERT_EQ(found->second.size(), 1u);
    EXPECT_EQ(testing::Joined(found->second.front().parts), testing::kReportMessageParts);
}

// A noisy copy of a sample file (1 % of its pages random) lists one message
// whose header (sender, subject, date) was lost but whose recipient reads:
// the save keeps it in its folder's mailbox, read in part, and counts as the
// listing does (only the items nothing of which was read fail); imaplib
// fetches it whole and Python's email reads it, with its recipient and with
// neither subject nor sender, without a defect.
TEST_F(ImapPipelineTest, AnItemWhoseHeaderIsLostIsSavedWithItsRecipient) {
    testing::ScratchFolder scratch;
    const std::filesystem::path file = scratch.Write(
        "noisy-enron.pst",
        testing::NoisyCopy(testing::ReadAllBytes(testing::FixturePath("unicode-enron.pst")), 512, 1, 2));
    testing::ScannedStore store(file);
    std::vector<std::pair<TreeItem, std::vector<std::string>>> folders;
    CollectFolders(store.tree, store.session.SourceRootItem(), {}, folders);
    std::size_t listed = 0, nothing_read = 0;
    std::set<std::string> header_lost_mailboxes;
    testing::RecordingItemList list;
    ListingViews views;
    views.item_list = &list;
    for (const auto& [item, levels] : folders) {
        ProcessFolderItems(store.session, item, views, 0, false, nullptr);
        for (const ItemRow& row : list.rows) {
            ++listed;
            if (IsHeaderLostItemRow(row)) {
                header_lost_mailboxes.insert(
                    PlanImapMailboxes(GetFolderPath(store.session, item, "").levels, "HeaderLost", "", '/').back());
            } else if (IsUnreadableItemRow(row)) {
                ++nothing_read;
            }
        }
    }
    ASSERT_EQ(header_lost_mailboxes.size(), 1u);

    store.CheckAll();
    const SaveReport report = SaveCheckedFolders(store.session, Request("HeaderLost", true), {});
    EXPECT_EQ(report.FailedCount(), nothing_read) << report.Message();
    EXPECT_EQ(report.SavedCount() + report.FailedCount(), listed) << report.Message();
    std::size_t header_lost_saved = 0;
    for (const SaveReportRow& row : report.Rows()) {
        if (row.outcome == SaveOutcome::kSaved && row.subject.empty() && !row.read_in_part.empty()) ++header_lost_saved;
    }
    EXPECT_EQ(header_lost_saved, 1u);

    const std::filesystem::path dump = scratch.Path() / "dump";
    std::filesystem::create_directories(dump);
    ::setenv("IMAP_DUMP_DIR", dump.c_str(), 1);
    ::setenv("IMAP_DUMP_MAILBOX", header_lost_mailboxes.begin()->c_str(), 1);
    ReadBack(*server_);
    ::unsetenv("IMAP_DUMP_DIR");
    ::unsetenv("IMAP_DUMP_MAILBOX");
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dump)) files.push_back(entry.path());
    const testing::CheckedFiles checked = testing::CheckMimeParts(files);
    std::size_t found = 0;
    for (const auto& [subject, messages] : checked.by_subject) {
        for (const testing::CheckedMessage& message : messages) {
            if (!subject.empty() || !message.from.empty() || !message.date.empty()) continue;
            ++found;
            EXPECT_NE(message.to.find('@'), std::string::npos) << checked.output;
            for (const std::string& part : message.parts) EXPECT_TRUE(part.ends_with("|")) << message.file << ": " << part;
        }
    }
    EXPECT_EQ(found, 1u) << checked.output;
}

}  // namespace
}  // namespace pst
