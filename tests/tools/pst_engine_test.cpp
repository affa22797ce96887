// The engine program driven by the client, as the save does it: an item's
// files in a work folder, a command, and the written file read back by
// readers we did not write.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "engine/ltp/named_prop_map.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/property_context.h"
#include "engine/session/pst_recovery.h"
#include "engine/ndb/subnode_reader.h"
#include "export/engine_client/engine_channel.h"
#include "export/engine_client/engine_protocol.h"
#include "export/engine_client/pst_engine_client.h"
#include "platform/utf16.h"
#include "support/btree_walk.h"
#include "support/file_size_limit.h"
#include "support/fixtures.h"
#include "support/msg_reader_install.h"
#include "support/run_program.h"
#include "support/strict_pst_check.h"

namespace pst {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::RunProgram;

const fs::path kScripts = fs::path(PSTR_TESTS_DIR) / "writer";
const fs::path kNpmPrefix = PSTR_NPM_DIR;

// A message with two recipients, a UTF-8 body, a file and an attached message.
constexpr char kEml[] =
    "From: =?utf-8?q?J=C3=B6rg?= <joerg@example.de>\r\n"
    "To: \"Zo\xC3\xAB\" <zoe@example.com>\r\n"
    "Cc: bob@example.com\r\n"
    "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n"
    "Date: Tue, 01 Feb 2022 10:20:30 +0100\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: 8bit\r\n"
    "\r\n"
    "Hallo \xC3\xA4\xC3\xB6\xC3\xBC\r\n"
    "--b1\r\n"
    "Content-Type: application/octet-stream; name=\"notes.bin\"\r\n"
    "Content-Disposition: attachment; filename=\"notes.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAECAwQF\r\n"
    "--b1\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "From: dave@example.com\r\n"
    "To: dave@example.com\r\n"
    "Subject: Inner\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "inner body\r\n"
    "--b1--\r\n";

std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.insert(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The engine program started on a channel of its own, as the client starts
// it; the program's end of the channel, or -1 (pid -1) when it did not start.
int SpawnEngineOnChannel(pid_t& pid) {
    pid = -1;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], kEngineChannelFd);
    std::string program = PSTR_ENGINE_PROGRAM;
    std::string title = "<GUID>{00000000-0000-0000-0000-000000000000}";
    char* argv[] = {program.data(), title.data(), nullptr};
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (pid > 0) return ends[0];
    ::close(ends[0]);
    return -1;
}

class EngineProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = scratch_.Path() / "work";
        out_ = scratch_.Path() / "out";
        fs::create_directories(work_);
        fs::create_directories(out_);
        std::ofstream(work_ / "EmlFile.Eml", std::ios::binary) << kEml;
    }
    void WriteJob(const std::string& text) {
        const Bytes bytes = Utf8ToUtf16Le(text);
        testing::WriteAllBytes(work_ / "11comtextjj.t", bytes);
    }

    testing::ScratchFolder scratch_;
    fs::path work_;
    fs::path out_;
    CPstEngineClient client_{PSTR_ENGINE_PROGRAM};
};

TEST_F(EngineProgramTest, SavesAFixtureItemAsMsgReadByIndependentReaders) {
    // The property file of a real item, written by the engine's own code.
    CPstRecovery session(scratch_.Path());
    ASSERT_TRUE(session.OpenSourceFile(testing::FixturePath("unicode-enron.pst")));
    (void)LoadNamedPropMap(session.reader, session.named_props);
    CPropertyBag item = testing::FirstMessageBag(session, [](const CPropertyBag& bag) {
        return bag.GetString(0x001A) == "IPM.Note" && !bag.GetString(0x0037).empty();
    });
    // The stored subject begins with the prefix-length marker U+0001 and
    // one character; the item file holds the plain subject.
    std::string subject = item.GetString(0x0037);
    ASSERT_TRUE(subject.starts_with("\x01")) << subject;
    subject = subject.substr(2);
    ASSERT_FALSE(subject.empty());
    ASSERT_TRUE(item.WriteEngineFile(work_ / kEnginePropertyFileName, session.named_props));
    WriteJob("EMAIL\r\nNO\r\n132880000000000000\r\nIPM.Note<SUBJECT>" + subject + "\r\n1\r\n0\r\n1\r\n");

    ASSERT_TRUE(client_.Start(out_.string() + "/", ""));
    const fs::path target = out_ / "1.msg";
    ASSERT_TRUE(client_.SendItem(work_.string(), target.string(), engine_item_type::kUnicodeMsg));
    ASSERT_TRUE(fs::exists(target));

    std::string why;
    ASSERT_TRUE(testing::EnsureMsgReader(kNpmPrefix, why)) << why;
    const fs::path read = scratch_.Path() / "read";
    fs::create_directories(read);
    const auto run = RunProgram({"node", (kScripts / "msg_read_msgreader.js").string(), kNpmPrefix.string(),
                                 target.string(), read.string()});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const auto lines = Lines(run.out);
    // The item's own properties win over the MIME message's; what they lack
    // (recipients, attachments) comes from the MIME message.
    const std::vector<std::string> expected = {
        "recipientCount=2",
        "recipient.0=[\"Zo\xC3\xAB\",\"zoe@example.com\",\"to\"]",
        "recipient.1=[\"bob@example.com\",\"bob@example.com\",\"cc\"]",
        "attachmentCount=2",
        "attachment.0.fileName=\"notes.bin\"",
        "attachment.0.size=6",
        "attachment.1.embedded=true",
        "attachment.1.inner.subject=\"Inner\"",
        "attachment.1.burned.body=\"inner body\"",
    };
    for (const std::string& line : expected) EXPECT_TRUE(lines.count(line)) << "missing: " << line << "\n" << run.out;
    EXPECT_TRUE(lines.count("subject=\"" + subject + "\"")) << run.out;
    EXPECT_EQ(testing::ReadAllBytes(read / "attachment.0.bin"), (Bytes{0, 1, 2, 3, 4, 5}));

    const auto ole = RunProgram({"/usr/bin/python3", (kScripts / "msg_read_olefile.py").string(), target.string(),
                                 read.string()});
    ASSERT_EQ(ole.exit_code, 0) << ole.out << ole.err;
    EXPECT_EQ(ole.out.find("sizeMismatch"), std::string::npos) << ole.out;
    EXPECT_EQ(ole.out.find("missingStream"), std::string::npos) << ole.out;
    EXPECT_NE(ole.out.find("version=3"), std::string::npos) << ole.out;
}

TEST_F(EngineProgramTest, WithoutAPropertyFileTheMimeMessageGivesSubjectBodyAndSender) {
    ASSERT_TRUE(client_.Start(out_.string(), ""));
    const fs::path target = out_ / "2.msg";
    ASSERT_TRUE(client_.SendItem(work_.string(), target.string(), engine_item_type::kMsgOrStore));
    std::string why;
    ASSERT_TRUE(testing::EnsureMsgReader(kNpmPrefix, why)) << why;
    const auto run = RunProgram({"node", (kScripts / "msg_read_msgreader.js").string(), kNpmPrefix.string(),
                                 target.string(), scratch_.Path().string()});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const auto lines = Lines(run.out);
    for (const std::string& line : {std::string("subject=\"Gr\xC3\xBC\xC3\x9F" "e\""),
                                    std::string("body=\"Hallo \xC3\xA4\xC3\xB6\xC3\xBC\""),
                                    std::string("senderName=\"J\xC3\xB6rg\""),
                                    std::string("senderEmail=\"joerg@example.de\"")}) {
        EXPECT_TRUE(lines.count(line)) << "missing: " << line << "\n" << run.out;
    }
}

TEST_F(EngineProgramTest, EmlAndMhtmlTargetsGetTheItemsMimeMessage) {
    ASSERT_TRUE(client_.Start(out_.string(), ""));
    for (const auto& [name, type] : {std::pair{"1.eml", engine_item_type::kEml}, std::pair{"1.mht", engine_item_type::kMhtml}}) {
        ASSERT_TRUE(client_.SendItem(work_.string(), (out_ / name).string(), type)) << name;
        EXPECT_EQ(testing::ReadAllBytes(out_ / name), testing::ReadAllBytes(work_ / "EmlFile.Eml")) << name;
    }
    // The IMAP route writes its copy into the work folder.
    ASSERT_TRUE(client_.SendItem(work_.string(), (work_ / "ZVL00894331.eml").string(), engine_item_type::kEml));
    const auto parsed = RunProgram({"/usr/bin/python3", "-c",
                                    "import email,sys; m=email.message_from_binary_file(open(sys.argv[1],'rb')); "
                                    "print(m['Cc'], len(m.get_payload()))",
                                    (out_ / "1.eml").string()});
    EXPECT_EQ(parsed.out, "bob@example.com 3\n") << parsed.err;
}

TEST_F(EngineProgramTest, TextHtmlRtfAndDocFilesCarryTheHeaderAndTheBody) {
    ASSERT_TRUE(client_.Start(out_.string(), ""));
    struct Case {
        const char* name;
        std::int32_t type;
        std::vector<std::string> reader;  // prints the document's text; empty: the file itself
    };
    const std::string html_text =
        "import html.parser,sys\n"
        "class P(html.parser.HTMLParser):\n"
        "  def handle_data(self, d): sys.stdout.write(d)\n"
        "P().feed(open(sys.argv[1], encoding='utf-8').read())\n";
    // unrtf's HTML keeps \\u characters as entities (its text mode prints "?").
    const std::string rtf_text =
        "import html,re,subprocess,sys\n"
        "out = subprocess.run(['unrtf', '--html', sys.argv[1]], capture_output=True, text=True, check=True).stdout\n"
        "sys.stdout.write(html.unescape(re.sub('<[^>]*>', '', out)))\n";
    const std::vector<Case> cases = {
        {"1.txt", engine_item_type::kText, {}},
        {"1.HTML", engine_item_type::kHtml, {"/usr/bin/python3", "-c", html_text}},
        {"1.rtf", engine_item_type::kRtf, {"/usr/bin/python3", "-c", rtf_text}},
        {"1.doc", engine_item_type::kDoc, {"/usr/bin/python3", "-c", rtf_text}},
    };
    for (const Case& c : cases) {
        const fs::path target = out_ / c.name;
        ASSERT_TRUE(client_.SendItem(work_.string(), target.string(), c.type)) << c.name;
        std::string text;
        if (c.reader.empty()) {
            const Bytes bytes = testing::ReadAllBytes(target);
            text.assign(bytes.begin(), bytes.end());
            EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF" "From:\tJ\xC3\xB6rg\r\n")) << text;
        } else {
            std::vector<std::string> args = c.reader;
            args.push_back(target.string());
            const auto run = RunProgram(args);
            ASSERT_EQ(run.exit_code, 0) << c.name << run.err;
            text = run.out;
        }
        for (const char* expected : {"Gr\xC3\xBC\xC3\x9F" "e", "Hallo \xC3\xA4\xC3\xB6\xC3\xBC",
                                     "zoe@example.com", "Tue, 01 Feb 2022 09:20:30 +0000"}) {
            EXPECT_NE(text.find(expected), std::string::npos) << c.name << " lacks " << expected << ":\n" << text;
        }
    }
}

TEST_F(EngineProgramTest, HostilePathsAndMissingFilesAreAnsweredAsFailures) {
    const fs::path outside = scratch_.Path() / "outside";
    fs::create_directories(outside);
    fs::create_symlink(outside, out_ / "link");
    ASSERT_TRUE(client_.Start(out_.string(), ""));
    const fs::path empty_work = scratch_.Path() / "empty-work";
    fs::create_directories(empty_work);
    struct Case {
        const char* what;
        std::string work;
        std::string target;
        std::int32_t type;
    };
    const std::vector<Case> cases = {
        {"a relative target", work_.string(), "1.msg", 9},
        {"a target climbing out", work_.string(), (out_ / ".." / "outside" / "1.msg").string(), 9},
        {"a target in another folder", work_.string(), (outside / "1.msg").string(), 9},
        {"a target behind a link out of the folder", work_.string(), (out_ / "link" / "1.msg").string(), 9},
        {"a target in a missing folder", work_.string(), (out_ / "missing" / "1.msg").string(), 9},
        {"a target that is the folder itself", work_.string(), out_.string() + "/", 9},
        {"a relative work folder", "work", (out_ / "1.msg").string(), 9},
        {"a work folder with a dot-dot level", (out_ / ".." / "work").string(), (out_ / "1.msg").string(), 9},
        {"a work folder without the message file", empty_work.string(), (out_ / "1.msg").string(), 9},
        {"no target and no PST", work_.string(), "", 3},
        {"no target for an MSG file", work_.string(), "", 9},
        {"a type the engine does not write", work_.string(), (out_ / "1.x").string(), 2},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(client_.SendItem(c.work, c.target, c.type)) << c.what;
        EXPECT_TRUE(client_.IsRunning()) << c.what;
    }
    EXPECT_TRUE(fs::is_empty(outside));
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(out_)) written.push_back(entry.path().filename());
    EXPECT_EQ(written, std::vector<std::string>{"link"});
    // The engine still serves after them all.
    EXPECT_TRUE(client_.SendItem(work_.string(), (out_ / "ok.eml").string(), engine_item_type::kEml));
}

// Each item's folder is looked up by its path: a folder moved away and made
// again, swapped for a link, or moved out of the output folder with a link
// left in its place, between two items, never takes the next item through
// what was opened before.
TEST_F(EngineProgramTest, AFolderReplacedBetweenItemsIsLookedUpAgain) {
    const fs::path outside = scratch_.Path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(out_ / "Inbox");
    ASSERT_TRUE(client_.Start(out_.string(), ""));
    ASSERT_TRUE(client_.SendItem(work_.string(), (out_ / "Inbox" / "1.eml").string(), engine_item_type::kEml));
    ASSERT_TRUE(client_.SendItem(work_.string(), (out_ / "Inbox" / "2.txt").string(), engine_item_type::kText));

    fs::rename(out_ / "Inbox", out_ / "moved");
    fs::create_directories(out_ / "Inbox");
    EXPECT_TRUE(client_.SendItem(work_.string(), (out_ / "Inbox" / "3.msg").string(), engine_item_type::kUnicodeMsg));
    EXPECT_TRUE(fs::is_regular_file(out_ / "Inbox" / "3.msg"));
    EXPECT_FALSE(fs::exists(out_ / "moved" / "3.msg"));

    fs::rename(out_ / "Inbox", out_ / "moved again");
    fs::create_directory_symlink(outside, out_ / "Inbox");
    EXPECT_FALSE(client_.SendItem(work_.string(), (out_ / "Inbox" / "4.eml").string(), engine_item_type::kEml));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(client_.IsRunning());
    // Moved out of the output folder, a link to it left behind.
    fs::remove(out_ / "Inbox");
    fs::create_directories(out_ / "Sent");
    ASSERT_TRUE(client_.SendItem(work_.string(), (out_ / "Sent" / "1.eml").string(), engine_item_type::kEml));
    fs::rename(out_ / "Sent", outside / "Sent");
    fs::create_directory_symlink(outside / "Sent", out_ / "Sent");
    EXPECT_FALSE(client_.SendItem(work_.string(), (out_ / "Sent" / "2.eml").string(), engine_item_type::kEml));
    EXPECT_FALSE(fs::exists(outside / "Sent" / "2.eml"));
    // The moved folder takes items under its new name.
    EXPECT_TRUE(client_.SendItem(work_.string(), (out_ / "moved" / "5.eml").string(), engine_item_type::kEml));
    std::set<std::string> moved;
    for (const auto& entry : fs::directory_iterator(out_ / "moved")) moved.insert(entry.path().filename());
    EXPECT_EQ(moved, (std::set<std::string>{"1.eml", "2.txt", "5.eml"}));
}

TEST_F(EngineProgramTest, MalformedFramesAreAnsweredAsFailures) {
    ASSERT_TRUE(client_.Start(out_.string(), ""));
    const auto item = *EncodeEngineItemRecord({work_.string(), (out_ / "1.eml").string(), engine_item_type::kEml});
    struct Case {
        const char* what;
        std::uint32_t code;
        Bytes record;
    };
    const std::vector<Case> cases = {
        {"an open record one byte short", kEngineCmdOpenStore, Bytes(kEngineOpenRecordSize - 1)},
        {"a folder record one byte long", kEngineCmdSelectFolder, Bytes(kEngineFolderRecordSize + 1)},
        {"an item record cut", kEngineCmdPutItem, Bytes(item.begin(), item.end() - 1)},
        {"an empty item record", kEngineCmdPutItem, {}},
        {"an unknown command", 999, item},
        {"a frame longer than any record", kEngineCmdPutItem, Bytes(kEngineMaxFramePayload + 100, 0x41)},
        {"a folder with no PST open", kEngineCmdSelectFolder, *EncodeEngineFolderRecord({"Inbox\\", 1})},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(client_.SendCommand(c.code, c.record)) << c.what;
        EXPECT_TRUE(client_.IsRunning()) << c.what;
    }
    EXPECT_TRUE(client_.SendCommand(kEngineCmdPutItem, item));
    EXPECT_TRUE(fs::exists(out_ / "1.eml"));
}

TEST_F(EngineProgramTest, PstOutputIsOpenedInTheOutputFolderOnly) {
    EXPECT_FALSE(client_.Start(out_.string(), "../Recovered.pst"));
    EXPECT_FALSE(client_.Start("relative/out", "Recovered.pst"));
    EXPECT_FALSE(client_.Start("", "Recovered.pst"));
    EXPECT_TRUE(fs::is_empty(out_));
}

TEST_F(EngineProgramTest, ItemsGoIntoTheOpenPstAndASplitStartsAFileOfItsOwn) {
    std::vector<EngineStoreNameReply> names;
    std::vector<std::uint64_t> sizes;
    client_.SetReplyHandler([&](std::uint32_t code, std::span<const std::uint8_t> record) {
        if (code == kEngineReplyStoreName) names.push_back(*DecodeEngineStoreNameReply(record));
        if (code == kEngineReplyStoreSize) sizes.push_back(*DecodeEngineStoreSizeReply(record));
    });
    // An earlier file of the name is never replaced.
    testing::WriteAllBytes(out_ / "Recovered_2.pst", Bytes{1, 2, 3});

    ASSERT_TRUE(client_.Start(out_.string() + "/", "Recovered.pst"));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].pst_file_name, (out_ / "Recovered.pst").string());
    EXPECT_EQ(names[0].store_name, "Recovered");
    EXPECT_TRUE(client_.SendFolder("Inbox\\Projects\\", 1));
    ASSERT_TRUE(client_.SendItem(work_.string(), "", engine_item_type::kMsgOrStore));
    ASSERT_EQ(sizes.size(), 1u) << "the size follows every item";
    EXPECT_GT(sizes[0], 0u);
    // An item whose files are missing is a failure, and nothing else breaks.
    EXPECT_FALSE(client_.SendItem((scratch_.Path() / "gone").string(), "", engine_item_type::kMsgOrStore));
    EXPECT_FALSE(client_.SendCommand(kEngineCmdSelectFolder, Bytes(10, 0))) << "a record of the wrong size";
    EXPECT_TRUE(client_.SendFolder("Contacts\\", 3));
    ASSERT_TRUE(client_.SendItem(work_.string(), "", engine_item_type::kMsgOrStore));

    // The split: the same name again gives the next free one.
    client_.Close();
    ASSERT_TRUE(client_.Start(out_.string(), "Recovered.pst"));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1].pst_file_name, (out_ / "Recovered_3.pst").string());
    ASSERT_TRUE(client_.SendFolder("Inbox\\Projects\\", 1));
    ASSERT_TRUE(client_.SendItem(work_.string(), "", engine_item_type::kMsgOrStore));
    client_.Close();

    EXPECT_EQ(testing::ReadAllBytes(out_ / "Recovered_2.pst"), (Bytes{1, 2, 3}));
    for (const char* name : {"Recovered.pst", "Recovered_3.pst"}) {
        const auto check = testing::CheckPstFile(out_ / name);
        EXPECT_TRUE(check.Passed()) << name << ": " << (check.faults.empty() ? "" : check.faults.front());
    }
    // Our own scan finds the items in the folders they were sent to.
    CPstRecovery session(scratch_.Path());
    ASSERT_TRUE(session.OpenSourceFile(out_ / "Recovered.pst"));
    std::size_t messages = 0;
    for (const NbtEntry& node : testing::AllNodes(session)) {
        if (NidType(static_cast<std::uint32_t>(node.nid)) == kNidTypeNormalMessage) ++messages;
    }
    EXPECT_EQ(messages, 2u);
}

// An item of about 150 kB (an attachment of random bytes), so that a few
// fill a small file-size limit.
std::string LargeItem(int number) {
    std::string base64;
    std::uint32_t state = 2463534242u + static_cast<std::uint32_t>(number);
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int line = 0; line < 2700; ++line) {
        for (int i = 0; i < 76; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            base64 += kDigits[state % 64];
        }
        base64 += "\r\n";
    }
    return "From: a@example.com\r\nTo: b@example.com\r\nSubject: large " + std::to_string(number) +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
           "Content-Type: text/plain\r\n\r\nbody\r\n--b\r\nContent-Type: application/octet-stream\r\n"
           "Content-Disposition: attachment; filename=\"r.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           base64 + "--b--\r\n";
}

// The file-size limit meets an item between two commits: the file keeps the
// items written before it, all but those whose room the commit needs, and
// the last news says how many.
TEST_F(EngineProgramTest, AFullDiskKeepsThePstItemsWrittenBeforeAndSaysSo) {
    std::vector<EngineStoreCommitReply> commits;
    client_.SetReplyHandler([&](std::uint32_t code, std::span<const std::uint8_t> record) {
        if (code == kEngineReplyStoreCommit) commits.push_back(*DecodeEngineStoreCommitReply(record));
    });
    std::size_t taken = 0;
    bool closed = true;
    // Made beforehand: on a slow machine making them between the sends would
    // let a commit by time fall just before the failed write.
    std::vector<std::string> items;
    for (int i = 0; i < 60; ++i) items.push_back(LargeItem(i));
    {
        // The engine inherits the limit (and ignores SIGXFSZ itself).
        testing::FileSizeLimit limit(3 << 20);
        ASSERT_TRUE(client_.Start(out_.string() + "/", "Full.pst"));
        ASSERT_TRUE(client_.SendFolder("Inbox\\", 1));
        for (int i = 0; i < 60; ++i) {
            std::ofstream(work_ / "EmlFile.Eml", std::ios::binary) << items[i];
            if (!client_.SendItem(work_.string(), "", engine_item_type::kMsgOrStore)) break;
            ++taken;
            // Commits come by time too: the fifth item, two seconds on, is
            // committed with the four before it.
            if (i == 3) std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        }
        EXPECT_FALSE(client_.SendItem(work_.string(), "", engine_item_type::kMsgOrStore)) << "the file takes no more";
        // What comes after the failed write is refused with its cause.
        EXPECT_NE(client_.LastFailure().find("File too large"), std::string::npos) << client_.LastFailure();
        EXPECT_FALSE(client_.SendFolder("Sent\\", 1)) << "the file makes no more folders";
        EXPECT_NE(client_.LastFailure().find("File too large"), std::string::npos) << client_.LastFailure();
        closed = client_.Close();
    }
    EXPECT_FALSE(closed) << "the close says the file is not whole";
    EXPECT_GT(taken, 3u);
    EXPECT_LT(taken, 60u);
    ASSERT_GE(commits.size(), 2u);
    EXPECT_EQ(commits.front().items, 0u) << "the first commit: the new file's folders";
    const EngineStoreCommitReply& last = commits.back();
    EXPECT_EQ(last.state, EngineCommitState::kCutBack);
    EXPECT_NE(last.reason.find("File too large"), std::string::npos) << last.reason;
    EXPECT_LE(last.items, taken);
    EXPECT_GE(last.items, commits[commits.size() - 2].items);
    // The kept items fill the room but for a commit's tables and the rest
    // of a map stretch, whether the room ran out in an item or in a commit
    // by time (on a slow machine one may come just before the limit, and
    // then the cut back keeps no item after it).
    EXPECT_GE(last.size, 2u << 20);
    EXPECT_EQ(fs::file_size(out_ / "Full.pst"), last.size);

    const auto check = testing::CheckPstFile(out_ / "Full.pst");
    for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
    CPstRecovery session(scratch_.Path());
    ASSERT_TRUE(session.OpenSourceFile(out_ / "Full.pst"));
    std::size_t messages = 0;
    for (const NbtEntry& node : testing::AllNodes(session)) {
        if (NidType(static_cast<std::uint32_t>(node.nid)) == kNidTypeNormalMessage) ++messages;
    }
    EXPECT_EQ(messages, last.items);
}

TEST_F(EngineProgramTest, APstThatNeverCommittedIsRemovedAndTheReplySaysSo) {
    std::vector<EngineStoreCommitReply> commits;
    client_.SetReplyHandler([&](std::uint32_t code, std::span<const std::uint8_t> record) {
        if (code == kEngineReplyStoreCommit) commits.push_back(*DecodeEngineStoreCommitReply(record));
    });
    // Too small a limit for even the new file's first commit.
    testing::FileSizeLimit limit(64 << 10);
    EXPECT_FALSE(client_.Start(out_.string() + "/", "Never.pst"));
    client_.Close();
    EXPECT_TRUE(fs::is_empty(out_));
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0].state, EngineCommitState::kRemoved);
    EXPECT_NE(commits[0].reason.find("Never.pst could not be made and was removed"), std::string::npos)
        << commits[0].reason;
    EXPECT_NE(commits[0].reason.find("File too large"), std::string::npos) << commits[0].reason;
}

TEST(EngineProgram, EndsWhenItsChannelCloses) {
    pid_t pid = -1;
    const int channel = SpawnEngineOnChannel(pid);
    ASSERT_GE(channel, 0);
    // Half a frame, then the channel closes.
    const std::uint8_t partial[] = {0x66, 0x04, 0, 0, 0xB4};
    ASSERT_EQ(::write(channel, partial, sizeof partial), static_cast<ssize_t>(sizeof partial));
    ::close(channel);
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done == 0 && std::chrono::steady_clock::now() < deadline) {
        done = ::waitpid(pid, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the engine did not end when its channel closed";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Items posted together are each answered, in order, without the program
// sending anything more: the answer the engine holds back for the next
// item's never waits for a command that is not there, and the news of a
// commit comes before the result of the item that made it.
TEST_F(EngineProgramTest, ItemsPostedTogetherAreAllAnsweredInOrder) {
    pid_t pid = -1;
    const int fd = SpawnEngineOnChannel(pid);
    ASSERT_GE(fd, 0);
    EngineChannel channel(fd);
    // The next frame within a few seconds, or nothing.
    const auto next = [&]() -> std::optional<EngineFrame> {
        pollfd wait{fd, POLLIN, 0};
        if (!channel.HasFrameWaiting() && ::poll(&wait, 1, 10000) <= 0) return std::nullopt;
        return channel.Receive();
    };
    const auto await_result = [&](std::uint32_t command, std::vector<std::uint32_t>& replies) {
        while (auto frame = next()) {
            if (frame->code != kEngineReplyResult) {
                replies.push_back(frame->code);
                continue;
            }
            const auto result = DecodeEngineResultReply(frame->payload);
            return result && result->command == command && result->result == 1;
        }
        return false;
    };
    std::vector<std::uint32_t> replies;
    ASSERT_TRUE(channel.Send(kEngineCmdOpenStore, *EncodeEngineOpenRecord({out_.string() + "/", "Posted.pst", {}, {}, 0})));
    ASSERT_TRUE(await_result(kEngineCmdOpenStore, replies));
    ASSERT_TRUE(channel.Send(kEngineCmdSelectFolder, *EncodeEngineFolderRecord({"Inbox\\", 1})));
    ASSERT_TRUE(await_result(kEngineCmdSelectFolder, replies));
    // Five items in one write, with nothing after them.
    const auto item = *EncodeEngineItemRecord({work_.string(), "", engine_item_type::kMsgOrStore});
    for (int i = 0; i < 5; ++i) channel.Hold(kEngineCmdPutItem, item);
    ASSERT_TRUE(channel.Flush());
    for (int i = 0; i < 5; ++i) {
        replies.clear();
        ASSERT_TRUE(await_result(kEngineCmdPutItem, replies)) << "item " << i;
        // Its size always; a commit's news only before the size of its item.
        ASSERT_FALSE(replies.empty()) << "item " << i;
        EXPECT_EQ(replies.back(), kEngineReplyStoreSize) << "item " << i;
    }
    ASSERT_TRUE(channel.Send(kEngineCmdClose, {}));
    replies.clear();
    EXPECT_TRUE(await_result(kEngineCmdClose, replies));
    // The close commits the five items.
    EXPECT_NE(std::find(replies.begin(), replies.end(), kEngineReplyStoreCommit), replies.end());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto check = testing::CheckPstFile(out_ / "Posted.pst");
    EXPECT_TRUE(check.Passed()) << (check.faults.empty() ? "" : check.faults.front());
}

// Items for files of their own posted together (as the save keeps four in
// flight, each in its own work folder): a large one first, which takes
// longest, then small ones and one the engine refuses. Each is answered in
// command order with its own outcome, and a file gets its name only after
// the files of the items before it: while the large one is written none of
// the later files is there.
TEST_F(EngineProgramTest, ItemFilesPostedTogetherAreNamedAndAnsweredInOrder) {
    const fs::path large_work = scratch_.Path() / "large-work";
    fs::create_directories(large_work);
    std::string large = std::string(kEml).substr(0, std::string(kEml).find("--b1--"));
    large += "--b1\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
             "Content-Transfer-Encoding: base64\r\n\r\n";
    for (int line = 0; line < 60000; ++line) large += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2\r\n";
    large += "--b1--\r\n";
    std::ofstream(large_work / "EmlFile.Eml", std::ios::binary) << large;
    ASSERT_TRUE(client_.Start(out_.string(), ""));

    struct Posted {
        fs::path work, target;
        std::int32_t type;
        bool written;
    };
    const std::vector<Posted> posted = {
        {large_work, out_ / "1.msg", engine_item_type::kUnicodeMsg, true},
        {work_, out_ / "2.msg", engine_item_type::kUnicodeMsg, true},
        {work_, out_ / "missing" / "3.msg", engine_item_type::kUnicodeMsg, false},
        {work_, out_ / "4.txt", engine_item_type::kText, true},
        {work_, out_ / "5.msg", engine_item_type::kUnicodeMsg, true},
    };
    // Watches the folder the whole time: a later item's file with a name
    // while the large one has none is a file named out of turn.
    std::atomic<bool> done{false};
    std::string out_of_turn;
    std::thread watcher([&] {
        while (!done && out_of_turn.empty()) {
            const bool large_there = fs::exists(out_ / "1.msg");
            for (const char* later : {"2.msg", "4.txt", "5.msg"}) {
                if (!large_there && fs::exists(out_ / later) && !fs::exists(out_ / "1.msg")) out_of_turn = later;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    for (const Posted& item : posted) ASSERT_TRUE(client_.PostItem(item.work.string(), item.target.string(), item.type));
    std::vector<std::string> failures;
    for (const Posted& item : posted) {
        EXPECT_EQ(client_.AwaitItem(), item.written) << item.target;
        failures.push_back(item.written ? std::string() : client_.LastFailure());
    }
    done = true;
    watcher.join();
    EXPECT_EQ(out_of_turn, "") << "named before the large item's file";
    // The refused item's own reason, against it alone.
    EXPECT_NE(failures[2].find("3.msg"), std::string::npos) << failures[2];
    for (const Posted& item : posted) {
        EXPECT_EQ(fs::exists(item.target), item.written) << item.target;
        if (item.written && item.target.extension() == ".msg") {
            const auto info = RunProgram({"olecfinfo", item.target.string()});
            EXPECT_EQ(info.exit_code, 0) << item.target << info.out << info.err;
        }
    }
    EXPECT_GT(fs::file_size(out_ / "1.msg"), 2u << 20);
    // Nothing else is left in the folder (no part file).
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out_)) ++entries;
    EXPECT_EQ(entries, 4u);
    EXPECT_TRUE(client_.Close());
}

// An engine killed at any moment of writing an item leaves no file that
// looks like output: the item's file has no name until it is whole.
TEST_F(EngineProgramTest, AnEngineKilledWhileWritingLeavesNoPartFile) {
    // A large attachment makes the write last long enough to be cut.
    std::string big = std::string(kEml).substr(0, std::string(kEml).find("--b1--"));
    big += "--b1\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n";
    for (int line = 0; line < 200000; ++line) big += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2\r\n";
    big += "--b1--\r\n";
    std::ofstream(work_ / "EmlFile.Eml", std::ios::binary | std::ios::trunc) << big;

    struct Engine {
        pid_t pid = -1;
        int channel = -1;
    };
    const auto start = [&](const fs::path& target) {
        Engine engine;
        engine.channel = SpawnEngineOnChannel(engine.pid);
        if (engine.pid < 0) return engine;
        Bytes frames = EncodeEngineFrame(kEngineCmdOpenStore, *EncodeEngineOpenRecord({out_.string() + "/", ""}));
        const Bytes item = EncodeEngineFrame(
            kEngineCmdPutItem, *EncodeEngineItemRecord({work_.string(), target.string(), engine_item_type::kUnicodeMsg}));
        frames.insert(frames.end(), item.begin(), item.end());
        if (::write(engine.channel, frames.data(), frames.size()) != static_cast<ssize_t>(frames.size())) {
            ADD_FAILURE() << "the frames were not sent";
        }
        return engine;
    };
    const auto stop = [](const Engine& engine) {
        // Killed, not asked to end.
        ::kill(engine.pid, SIGKILL);
        int status = 0;
        ::waitpid(engine.pid, &status, 0);
        ::close(engine.channel);
    };

    // The engine is killed the moment anything of the item shows in the
    // folder: a part file, if the write makes one, lives for the whole write.
    const auto began = std::chrono::steady_clock::now();
    const Engine engine = start(out_ / "1.msg");
    ASSERT_GT(engine.pid, 0);
    while (fs::is_empty(out_) && std::chrono::steady_clock::now() - began < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop(engine);
    ASSERT_FALSE(fs::is_empty(out_)) << "the engine wrote nothing in time";
    for (const auto& entry : fs::directory_iterator(out_)) {
        const std::string name = entry.path().filename();
        EXPECT_NE(name.front(), '.') << "a part file is left: " << name;
        // A file with its name is a whole one.
        if (name.front() != '.') {
            const auto info = RunProgram({"olecfinfo", entry.path().string()});
            EXPECT_EQ(info.exit_code, 0) << name << info.out << info.err;
        }
    }
}

TEST(EngineProgram, RefusesToRunWithoutItsChannelOrTitle) {
    const auto alone = RunProgram({PSTR_ENGINE_PROGRAM});
    EXPECT_EQ(alone.exit_code, 2);
    const auto no_channel = RunProgram({PSTR_ENGINE_PROGRAM, "<GUID>{00000000-0000-0000-0000-000000000000}"});
    EXPECT_EQ(no_channel.exit_code, 2);
}

}  // namespace
}  // namespace pst
