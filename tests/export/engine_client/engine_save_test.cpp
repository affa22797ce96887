// Saving through the engine process, against the fake engine
// (tests/fakes/fake_engine.cpp): the frames byte for byte, the per-item file
// names, the PST split by size, and an engine that dies while saving.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <new>

#include "export/engine_client/engine_protocol.h"
#include "export/saving/save_pipeline.h"
#include "fakes/recording_fakes.h"
#include "platform/work_folder.h"
#include "support/fixtures.h"
#include "export/save_test_store.h"

namespace pst {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class EngineSave : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = scratch_.Path() / "mail.ost";
        testing::WriteStore(file_, {{{"Inbox"}, {"one", "two", "three", "four"}}, {{"Sent"}, {"five"}}});
        store_ = std::make_unique<testing::ScannedStore>(file_);
        inbox_ = store_->Find("Inbox");
        store_->tree.SetCheck(inbox_, true);
        log_ = scratch_.Path() / "frames.bin";
        ::setenv("FAKE_ENGINE_LOG", log_.c_str(), 1);
        ::setenv("FAKE_ENGINE_MODE", "normal", 1);
        services_.engine_program = PSTR_FAKE_ENGINE;
    }
    void TearDown() override {
        for (const char* name : {"FAKE_ENGINE_LOG", "FAKE_ENGINE_MODE", "FAKE_ENGINE_SIZES", "FAKE_ENGINE_WRITE_TARGETS",
                                 "FAKE_ENGINE_COMMIT_EVERY", "FAKE_ENGINE_DIE_AT",
                                 "FAKE_ENGINE_READ_LOG", "FAKE_ENGINE_REASON", "FAKE_ENGINE_ONE_OPEN",
                                 "FAKE_ENGINE_READ_DELAY_MS", "FAKE_ENGINE_QUEUE_LOG", "FAKE_ENGINE_MESSAGE_COPIES",
                                 "FAKE_ENGINE_HOLD_FIRST", "FAKE_ENGINE_HOLD_LOG"}) {
            ::unsetenv(name);
        }
    }

    SaveReport Save(SaveOutputType type, std::int32_t split_index = 0) {
        SaveRequest request;
        request.output_type = type;
        request.destination = scratch_.Path() / "out";
        request.split_index = split_index;
        request.prefix = "New_";
        return SaveCheckedFolders(store_->session, request, services_);
    }

    std::vector<EngineFrame> Frames() const {
        EngineFrameReader reader;
        reader.Feed(testing::ReadAllBytes(log_));
        std::vector<EngineFrame> frames;
        while (auto frame = reader.Next()) frames.push_back(std::move(*frame));
        return frames;
    }
    std::vector<std::uint32_t> Codes() const {
        std::vector<std::uint32_t> codes;
        for (const EngineFrame& frame : Frames()) codes.push_back(frame.code);
        return codes;
    }

    testing::ScratchFolder scratch_;
    fs::path file_, log_;
    std::unique_ptr<testing::ScannedStore> store_;
    TreeItem inbox_ = kNoTreeItem;
    SaveServices services_;
};

void Append(Bytes& stream, std::uint32_t code, const Bytes& record) {
    const Bytes frame = EncodeEngineFrame(code, record);
    stream.insert(stream.end(), frame.begin(), frame.end());
}

TEST_F(EngineSave, APstSaveSendsEveryFrameByteForByte) {
    const SaveReport report = Save(SaveOutputType::kPst);
    EXPECT_EQ(report.SavedCount(), 4u);
    EXPECT_EQ(report.FailedCount(), 0u);

    // The engine takes up to four items at a time, each from a folder of
    // the save's own (never the session's work folder), gone after it.
    const std::string work = store_->session.GetWorkFolder().string();
    std::vector<std::string> slots;
    for (const EngineFrame& frame : Frames()) {
        const auto record = frame.code == kEngineCmdPutItem ? DecodeEngineItemRecord(frame.payload) : std::nullopt;
        if (record) slots.push_back(record->work_folder);
    }
    ASSERT_EQ(slots.size(), 4u);
    for (const std::string& slot : slots) {
        EXPECT_TRUE(fs::path(slot).is_absolute()) << slot;
        EXPECT_NE(slot, work);
        EXPECT_FALSE(fs::exists(slot)) << slot;
        EXPECT_EQ(std::count(slots.begin(), slots.end(), slot), 1) << slot;
    }
    Bytes expected;
    Append(expected, kEngineCmdOpenStore,
           *EncodeEngineOpenRecord({(scratch_.Path() / "out").string() + "/", "New_MAIL.PST", {}, {}, 0}));
    Append(expected, kEngineCmdSelectFolder, *EncodeEngineFolderRecord({"Inbox\\", 1}));
    for (const std::string& slot : slots) {
        Append(expected, kEngineCmdPutItem, *EncodeEngineItemRecord({slot, "", engine_item_type::kMsgOrStore}));
    }
    Append(expected, kEngineCmdClose, {});
    EXPECT_EQ(testing::ReadAllBytes(log_), expected);
    // The name of the file the engine made reached the report.
    ASSERT_EQ(report.stores.size(), 1u);
    EXPECT_EQ(report.stores[0].pst_file_name, "part1.pst");
    EXPECT_EQ(report.stores[0].store_name, "Store 1");
}

// The next item reaches the engine while it still writes the one before;
// a split file, whose size is checked after every item, takes one at a time.
TEST_F(EngineSave, TheNextPstItemIsHandedOverBeforeTheEngineAnswersUnlessTheFileIsSplit) {
    const fs::path queue_log = scratch_.Path() / "queue.log";
    ::setenv("FAKE_ENGINE_QUEUE_LOG", queue_log.c_str(), 1);
    for (const std::int32_t split_index : {0, 3}) {
        SCOPED_TRACE(split_index);
        fs::remove(queue_log);
        fs::remove_all(scratch_.Path() / "out");
        const SaveReport report = Save(SaveOutputType::kPst, split_index);
        EXPECT_EQ(report.SavedCount(), 4u);
        const std::string lines = testing::ReadAllText(queue_log);
        ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4) << lines;
        if (split_index == 0) {
            EXPECT_NE(lines.find("queued"), std::string::npos) << lines;
        } else {
            EXPECT_EQ(lines, "alone\nalone\nalone\nalone\n");
        }
    }
}

TEST_F(EngineSave, PerItemFormatsAreNumberedFilesInTheFoldersDirectory) {
    ::setenv("FAKE_ENGINE_WRITE_TARGETS", "1", 1);
    struct Case {
        SaveOutputType type;
        const char* extension;
        std::int32_t engine_type;
    };
    for (const Case& c : {Case{SaveOutputType::kMsg, ".msg", engine_item_type::kUnicodeMsg},
                          Case{SaveOutputType::kTxt, ".txt", engine_item_type::kText},
                          Case{SaveOutputType::kHtml, ".HTML", engine_item_type::kHtml},
                          Case{SaveOutputType::kMhtml, ".mht", engine_item_type::kMhtml}}) {
        SCOPED_TRACE(c.extension);
        fs::remove(log_);
        fs::remove_all(scratch_.Path() / "out");
        const SaveReport report = Save(c.type);
        EXPECT_EQ(report.SavedCount(), 4u);
        const std::vector<EngineFrame> frames = Frames();
        ASSERT_EQ(frames.size(), 6u);  // open, four items, close
        const auto open = DecodeEngineOpenRecord(frames[0].payload);
        ASSERT_TRUE(open);
        // The engine writes per-item files only inside the folder it was told.
        EXPECT_EQ(open->output_folder, (scratch_.Path() / "out").string() + "/");
        EXPECT_EQ(open->pst_file_name, "");
        for (int n = 1; n <= 4; ++n) {
            const auto item = DecodeEngineItemRecord(frames[static_cast<std::size_t>(n)].payload);
            ASSERT_TRUE(item);
            const fs::path target = scratch_.Path() / "out" / "Inbox" / (std::to_string(n) + c.extension);
            EXPECT_EQ(item->target, target.string());
            EXPECT_EQ(item->type, c.engine_type);
            EXPECT_TRUE(fs::exists(target));
        }
    }
}

// An engine that answered the close is left to end while the save removes
// its folders; by the time the save returns it has been reaped (no child of
// ours is left, running or not), and no work folder of the save is left.
TEST_F(EngineSave, TheSaveReturnsWithTheEngineReapedAndItsFoldersGone) {
    ::setenv("FAKE_ENGINE_WRITE_TARGETS", "1", 1);
    const auto our_entries = [] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(SystemTempFolder())) {
            if (entry.path().filename().string().starts_with(WorkEntryPrefix())) names.push_back(entry.path().filename());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    // The session's own work folder (made when first asked for) stays.
    (void)store_->session.GetWorkFolder();
    const std::vector<std::string> before = our_entries();
    for (const SaveOutputType type : {SaveOutputType::kMsg, SaveOutputType::kPst, SaveOutputType::kTxt}) {
        SCOPED_TRACE(static_cast<int>(type));
        fs::remove_all(scratch_.Path() / "out");
        EXPECT_EQ(Save(type).SavedCount(), 4u);
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child of the save is left";
        EXPECT_EQ(errno, ECHILD);
        EXPECT_EQ(our_entries(), before);
    }
}

TEST_F(EngineSave, AnEngineThatWritesNoFileLosesNoItemSilently) {
    const SaveReport report = Save(SaveOutputType::kMsg);
    EXPECT_EQ(report.SavedCount(), 0u);
    ASSERT_EQ(report.FailedCount(), 4u);
    EXPECT_EQ(report.Rows()[0].failure_reason, SaveFailureReason::kEngineCommandFailed);
}

TEST_F(EngineSave, ThePstIsSplitOnceTheEngineReportsTheLimit) {
    struct Case {
        const char* sizes;
        std::vector<std::uint32_t> codes;
    };
    const std::vector<Case> cases{
        // 0x80000000 after the third item: a new engine, the folder again.
        {"1,0x7FFFFFFF,0x80000000",
         {1124, 1125, 1126, 1126, 1126, 16, 1124, 1125, 1126, 16}},
        // One byte less never splits.
        {"1,0x7FFFFFFF,0x7FFFFFFF", {1124, 1125, 1126, 1126, 1126, 1126, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizes);
        fs::remove(log_);
        ::setenv("FAKE_ENGINE_SIZES", c.sizes, 1);
        const SaveReport report = Save(SaveOutputType::kPst, 3);
        EXPECT_EQ(report.SavedCount(), 4u);
        EXPECT_EQ(Codes(), c.codes);
    }
}

// A restart after a split that the engine refuses ends the source with the
// engine's reason in the report and its message (which the window shows in
// the one message box that ends the save: the save itself shows none).
TEST_F(EngineSave, ARestartRefusedAfterASplitSaysWhy) {
    ::setenv("FAKE_ENGINE_SIZES", "0x80000000", 1);
    ::setenv("FAKE_ENGINE_ONE_OPEN", (scratch_.Path() / "opened").c_str(), 1);
    ::setenv("FAKE_ENGINE_REASON", "The folder /out cannot be written: No space left on device", 1);
    testing::ScriptedPrompter prompter;
    services_.prompter = &prompter;
    const SaveReport report = Save(SaveOutputType::kPst, 3);
    services_.prompter = nullptr;
    EXPECT_EQ(report.SavedCount(), 1u);
    EXPECT_TRUE(report.ended_early);
    EXPECT_TRUE(prompter.questions.empty()) << prompter.questions.front();
    EXPECT_EQ(report.Message(),
              "Some problem occurs while saving: The folder /out cannot be written: No space left on device");
    const auto& rows = report.Rows();
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const SaveReportRow& row) {
        return row.outcome == SaveOutcome::kFailed &&
               row.detail == "The folder /out cannot be written: No space left on device";
    }));
}

TEST_F(EngineSave, AfterASplitTheSameStoreNameAndFolderAreSentAgain) {
    ::setenv("FAKE_ENGINE_SIZES", "0x80000000", 1);
    Save(SaveOutputType::kPst, 3);
    const std::vector<EngineFrame> frames = Frames();
    std::vector<Bytes> opens, folders;
    for (const EngineFrame& frame : frames) {
        if (frame.code == kEngineCmdOpenStore) opens.push_back(frame.payload);
        if (frame.code == kEngineCmdSelectFolder) folders.push_back(frame.payload);
    }
    ASSERT_EQ(opens.size(), 5u);  // a restart after every item
    EXPECT_EQ(opens[0], opens[4]);
    ASSERT_EQ(folders.size(), 5u);
    EXPECT_EQ(folders[0], folders[4]);
}

TEST_F(EngineSave, AnEngineThatDiesIsOneFailureAndEndsTheSource) {
    ::setenv("FAKE_ENGINE_MODE", "die-second-item", 1);
    store_->tree.SetCheck(store_->Find("Sent"), true);
    const SaveReport report = Save(SaveOutputType::kPst);
    EXPECT_EQ(report.SavedCount(), 1u);
    ASSERT_EQ(report.FailedCount(), 1u);
    EXPECT_EQ(report.Rows().back().failure_reason, SaveFailureReason::kEngineGone);
    EXPECT_NE(report.Rows().back().detail.find("exit status 1"), std::string::npos) << report.Rows().back().detail;
    EXPECT_EQ(report.Rows().back().subject, "Inbox 2");
    EXPECT_EQ(report.Rows().size(), 2u);  // items 3 and 4 and the folder Sent are not attempted
    EXPECT_TRUE(report.ended_early);
    EXPECT_NE(report.Message().find("engine"), std::string::npos);
    EXPECT_EQ(Codes(), (std::vector<std::uint32_t>{1124, 1125, 1126, 1126}));
}

TEST_F(EngineSave, OnlyItemsACommitHoldsAreSavedWhenTheEngineDies) {
    // Commits after the second item; the engine dies on the fourth: the
    // third, taken but never committed, is not saved either.
    ::setenv("FAKE_ENGINE_COMMIT_EVERY", "2", 1);
    ::setenv("FAKE_ENGINE_DIE_AT", "4", 1);
    const SaveReport report = Save(SaveOutputType::kPst);
    EXPECT_EQ(report.SavedCount(), 2u);
    ASSERT_EQ(report.FailedCount(), 2u);
    ASSERT_EQ(report.Rows().size(), 4u);
    EXPECT_EQ(report.Rows()[0].subject, "Inbox 1");
    EXPECT_EQ(report.Rows()[0].outcome, SaveOutcome::kSaved);
    EXPECT_EQ(report.Rows()[1].outcome, SaveOutcome::kSaved);
    EXPECT_EQ(report.Rows()[2].subject, "Inbox 3");
    EXPECT_EQ(report.Rows()[2].failure_reason, SaveFailureReason::kEngineGone);
    EXPECT_NE(report.Rows()[2].detail.find("commit"), std::string::npos) << report.Rows()[2].detail;
    EXPECT_EQ(report.Rows()[3].subject, "Inbox 4");
    EXPECT_EQ(report.Rows()[3].failure_reason, SaveFailureReason::kEngineGone);
    EXPECT_TRUE(report.ended_early);
}

TEST_F(EngineSave, ItemsTakenAfterTheLastCommitAreNotSavedWhenTheCloseFails) {
    // No commit after the first one: the close says the file is whole, but
    // no commit holds the items.
    ::setenv("FAKE_ENGINE_COMMIT_EVERY", "0", 1);
    ::setenv("FAKE_ENGINE_MODE", "die-at-close", 1);
    const SaveReport report = Save(SaveOutputType::kPst);
    EXPECT_EQ(report.SavedCount(), 0u);
    EXPECT_EQ(report.FailedCount(), 4u);
    EXPECT_NE(report.Message().find("part1.pst"), std::string::npos) << report.Message();
}

TEST_F(EngineSave, EachItemOfAFolderTheEngineDidNotMakeIsReportedAsNotSaved) {
    ::setenv("FAKE_ENGINE_MODE", "refuse-folder", 1);
    const SaveReport report = Save(SaveOutputType::kPst);
    EXPECT_EQ(report.SavedCount(), 0u);
    ASSERT_EQ(report.FailedCount(), 4u);
    for (int i = 0; i < 4; ++i) {
        const SaveReportRow& row = report.Rows()[static_cast<std::size_t>(i)];
        EXPECT_EQ(row.subject, "Inbox " + std::to_string(i + 1));
        EXPECT_EQ(row.failure_reason, SaveFailureReason::kEngineCommandFailed);
        EXPECT_NE(row.detail.find("did not make the folder Inbox"), std::string::npos) << row.detail;
    }
    // None of them went to the engine, into whatever folder it had.
    EXPECT_EQ(Codes(), (std::vector<std::uint32_t>{1124, 1125, 16}));
}

TEST_F(EngineSave, AFileTheKilledEngineWasWritingIsRemoved) {
    ::setenv("FAKE_ENGINE_MODE", "killed-writing-second-item", 1);
    ::setenv("FAKE_ENGINE_WRITE_TARGETS", "1", 1);
    const fs::path inbox = scratch_.Path() / "out" / "Inbox";
    fs::create_directories(inbox);
    // A file of the user's that merely looks like one is kept.
    const std::string users = ".2.msg.{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}.keep";
    std::ofstream(inbox / users) << "mine";
    const SaveReport report = Save(SaveOutputType::kMsg);
    EXPECT_EQ(report.SavedCount(), 1u);
    ASSERT_EQ(report.FailedCount(), 1u);
    EXPECT_EQ(report.Rows().back().failure_reason, SaveFailureReason::kEngineGone);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(inbox)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{users, "1.msg"}));
}

TEST_F(EngineSave, AnEmbeddedMessageIsConvertedByTheEngineBeforeItsParent) {
    const fs::path file = scratch_.Path() / "embedded.pst";
    {
        writer::PstWriter out(file, "Embedded");
        const std::uint32_t inbox = out.CreateFolder({"Inbox"}, writer::FolderKind::Mail);
        writer::OutMessage outer = testing::MailMessage("outer", "outer body");
        writer::OutAttachment attached;
        attached.properties = {testing::TextProperty(0x3001, "inner message")};
        attached.embedded = std::make_unique<writer::OutMessage>(testing::MailMessage("inner", "inner body"));
        outer.attachments.push_back(std::move(attached));
        out.AddMessage(inbox, outer);
        out.Close();
    }
    testing::ScannedStore store(file);
    store.tree.SetCheck(store.Find("Inbox"), true);
    ::setenv("FAKE_ENGINE_WRITE_TARGETS", "1", 1);
    const fs::path copies = scratch_.Path() / "copies";
    fs::create_directories(copies);
    ::setenv("FAKE_ENGINE_MESSAGE_COPIES", copies.c_str(), 1);
    SaveRequest request;
    request.output_type = SaveOutputType::kPst;
    request.destination = scratch_.Path() / "out";
    const SaveReport report = SaveCheckedFolders(store.session, request, services_);
    EXPECT_EQ(report.SavedCount(), 1u);

    const std::vector<EngineFrame> frames = Frames();
    ASSERT_EQ(frames.size(), 5u);  // open, folder, the embedded message, the message, close
    const auto embedded = DecodeEngineItemRecord(frames[2].payload);
    ASSERT_TRUE(embedded);
    EXPECT_EQ(embedded->type, engine_item_type::kMsgOrStore);
    EXPECT_TRUE(embedded->target.ends_with(".msg"));
    const auto item = DecodeEngineItemRecord(frames[3].payload);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->target, "");
    // The message handed over carries the converted file in place of the embedded one.
    const auto bytes = testing::ReadAllBytes(copies / "2.eml");
    const std::string message(bytes.begin(), bytes.end());
    EXPECT_NE(message.find("inner message.msg"), std::string::npos);
    EXPECT_EQ(message.find("inner message.eml"), std::string::npos);
}

// Where the engine takes only the attachments' bytes from an item's message
// (a PST, MSG or document file), they reach it as they stand, unencoded;
// where the message is the output (MHTML), in base64 as before.
TEST_F(EngineSave, AttachmentsReachTheEngineUnencodedWhereItTakesOnlyTheirBytes) {
    const fs::path file = scratch_.Path() / "attached.pst";
    Bytes awkward = testing::PatternBytes(300000, 7);
    const std::string tricky = std::string("\0\r\n\r\n--=_", 10) + "\r\nContent-Type: text/plain\r\n\r\n\r";
    awkward.insert(awkward.begin(), tricky.begin(), tricky.end());
    {
        writer::PstWriter out(file, "Attached");
        const std::uint32_t inbox = out.CreateFolder({"Inbox"}, writer::FolderKind::Mail);
        out.AddMessage(inbox, testing::MailMessage("small", "a small file", {{"small.bin", Bytes(tricky.begin(), tricky.end())}}));
        out.AddMessage(inbox, testing::MailMessage("large", "a large file", {{"large.bin", awkward}}));
        out.Close();
    }
    testing::ScannedStore store(file);
    store.tree.SetCheck(store.Find("Inbox"), true);
    ::setenv("FAKE_ENGINE_WRITE_TARGETS", "1", 1);
    const std::pair<SaveOutputType, bool> cases[] = {
        {SaveOutputType::kPst, true},  {SaveOutputType::kMsg, true},  {SaveOutputType::kTxt, true},
        {SaveOutputType::kHtml, true}, {SaveOutputType::kRtf, true},  {SaveOutputType::kDoc, true},
        {SaveOutputType::kMhtml, false},
    };
    for (const auto& [type, unencoded] : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << static_cast<int>(type));
        const std::string name = std::to_string(static_cast<int>(type));
        const fs::path copies = scratch_.Path() / ("copies" + name);
        fs::create_directories(copies);
        ::setenv("FAKE_ENGINE_MESSAGE_COPIES", copies.c_str(), 1);
        SaveRequest request;
        request.output_type = type;
        request.destination = scratch_.Path() / ("out" + name);
        const SaveReport report = SaveCheckedFolders(store.session, request, services_);
        EXPECT_EQ(report.SavedCount(), 2u);
        for (const auto& [copy, data] : {std::pair{"1.eml", tricky}, std::pair{"2.eml", std::string(awkward.begin(), awkward.end())}}) {
            const Bytes bytes = testing::ReadAllBytes(copies / copy);
            const std::string message(bytes.begin(), bytes.end());
            EXPECT_EQ(message.find("\r\n\r\n" + data + "\r\n--=_") != std::string::npos, unencoded) << copy;
            EXPECT_EQ(message.find("Content-Transfer-Encoding: binary") != std::string::npos, unencoded) << copy;
            EXPECT_EQ(message.find("Content-Transfer-Encoding: base64") != std::string::npos, !unencoded) << copy;
        }
    }
}

// The rows of a report as "<subject> saved" or "<subject> failed".
std::vector<std::string> RowTexts(const SaveReport& report) {
    std::vector<std::string> rows;
    for (const SaveReportRow& row : report.Rows()) {
        rows.push_back(row.subject + (row.outcome == SaveOutcome::kSaved ? " saved" : " failed"));
    }
    return rows;
}

// The engine writes an item into the PST while the next one is opened: it
// must still find each item's own three files, and the report keeps the
// items' order, also across folders.
TEST_F(EngineSave, EachItemReachesTheEngineWithItsOwnFilesWhileTheNextIsOpened) {
    const fs::path read_log = scratch_.Path() / "reads.txt";
    ::setenv("FAKE_ENGINE_READ_LOG", read_log.c_str(), 1);
    store_->tree.SetCheck(store_->Find("Sent"), true);
    const SaveReport report = Save(SaveOutputType::kPst);
    EXPECT_EQ(RowTexts(report), (std::vector<std::string>{"Inbox 1 saved", "Inbox 2 saved", "Inbox 3 saved",
                                                          "Inbox 4 saved", "Sent 1 saved"}));
    const auto reads = testing::ReadAllBytes(read_log);
    EXPECT_EQ(std::string(reads.begin(), reads.end()),
              "Inbox 1\tprop\tjob\nInbox 2\tprop\tjob\nInbox 3\tprop\tjob\nInbox 4\tprop\tjob\nSent 1\tprop\tjob\n");
    EXPECT_EQ(Codes(), (std::vector<std::uint32_t>{1124, 1125, 1126, 1126, 1126, 1126, 1125, 1126, 16}));
    // The last item's property file went with it.
    EXPECT_FALSE(fs::exists(store_->session.GetWorkFolder() / "11comtextjj.tProp"));
}

// The same for the formats of one file per item, with an engine slow to read
// the item's files: the next item is opened meanwhile, and each file still
// gets its own item under its own number.
TEST_F(EngineSave, EachPerItemFileIsWrittenFromItsOwnItemWhileTheNextIsOpened) {
    const fs::path read_log = scratch_.Path() / "reads.txt";
    ::setenv("FAKE_ENGINE_READ_LOG", read_log.c_str(), 1);
    ::setenv("FAKE_ENGINE_READ_DELAY_MS", "20", 1);
    ::setenv("FAKE_ENGINE_WRITE_TARGETS", "1", 1);
    store_->tree.SetCheck(store_->Find("Sent"), true);
    for (const SaveOutputType type : {SaveOutputType::kTxt, SaveOutputType::kMsg}) {
        SCOPED_TRACE(static_cast<int>(type));
        fs::remove(read_log);
        fs::remove(log_);
        fs::remove_all(scratch_.Path() / "out");
        const SaveReport report = Save(type);
        EXPECT_EQ(RowTexts(report), (std::vector<std::string>{"Inbox 1 saved", "Inbox 2 saved", "Inbox 3 saved",
                                                              "Inbox 4 saved", "Sent 1 saved"}));
        const auto reads = testing::ReadAllBytes(read_log);
        EXPECT_EQ(std::string(reads.begin(), reads.end()),
                  "Inbox 1\tprop\tjob\nInbox 2\tprop\tjob\nInbox 3\tprop\tjob\nInbox 4\tprop\tjob\nSent 1\tprop\tjob\n");
        const std::string extension = type == SaveOutputType::kTxt ? ".txt" : ".msg";
        std::vector<std::string> files;
        for (const SaveReportRow& row : report.Rows()) files.push_back(row.file.lexically_relative(scratch_.Path() / "out").string());
        EXPECT_EQ(files, (std::vector<std::string>{"Inbox/1" + extension, "Inbox/2" + extension, "Inbox/3" + extension,
                                                   "Inbox/4" + extension, "Sent/1" + extension}));
        for (const std::string& file : files) EXPECT_TRUE(fs::exists(scratch_.Path() / "out" / file)) << file;
        EXPECT_FALSE(fs::exists(store_->session.GetWorkFolder() / "11comtextjj.tProp"));
    }
}

// A file per item is named before its item is posted, so the items of one
// folder go on being written while the next folder begins: the first item
// of "Sent" reaches the engine before the last one of "Inbox" is answered.
TEST_F(EngineSave, PerItemFilesGoOnBeingWrittenWhileTheNextFolderBegins) {
    const fs::path queue_log = scratch_.Path() / "queue.log";
    ::setenv("FAKE_ENGINE_QUEUE_LOG", queue_log.c_str(), 1);
    ::setenv("FAKE_ENGINE_WRITE_TARGETS", "1", 1);
    store_->tree.SetCheck(store_->Find("Sent"), true);
    const SaveReport report = Save(SaveOutputType::kMsg);
    EXPECT_EQ(RowTexts(report), (std::vector<std::string>{"Inbox 1 saved", "Inbox 2 saved", "Inbox 3 saved",
                                                          "Inbox 4 saved", "Sent 1 saved"}));
    EXPECT_EQ(testing::ReadAllText(queue_log), "queued\nqueued\nqueued\nqueued\nalone\n");
    EXPECT_TRUE(fs::exists(scratch_.Path() / "out" / "Inbox" / "4.msg"));
    EXPECT_TRUE(fs::exists(scratch_.Path() / "out" / "Sent" / "1.msg"));
}

// Large items (a message of 256 KiB or more, which the engine writes on
// threads of their own) do not count against the sixteen small items kept
// posted, and while one is posted the small items behind it fill every slot
// folder: the engine, held on the first large item, is given nineteen more
// items before it answers; the report and files keep the items' order.
TEST_F(EngineSave, SmallItemsBehindLargeOnesArePostedBeforeTheLargeOnesAreAnswered) {
    std::string large;
    while (large.size() < (300u << 10)) large += "A line of a long message body, repeated to make it large.\r\n";
    // Four large items take four of the twenty slot folders, and the
    // sixteen small ones behind them the rest; behind one large item, the
    // small ones fill the slot folders it leaves, past sixteen.
    struct Case {
        int large_items, small_items;
    };
    for (const Case& test : {Case{4, 20}, Case{1, 23}}) {
        SCOPED_TRACE(std::to_string(test.large_items) + " large item(s) first");
        const fs::path folder = scratch_.Path() / std::to_string(test.large_items);
        fs::create_directories(folder);
        const fs::path file = folder / "large.pst";
        std::vector<std::string> bodies(test.large_items, large);
        for (int small = 0; small < test.small_items; ++small) bodies.push_back("a short body");
        testing::WriteStore(file, {{{"Inbox"}, bodies}});
        testing::ScannedStore store(file);
        store.CheckAll();
        const fs::path hold_log = folder / "held.txt";
        ::setenv("FAKE_ENGINE_HOLD_FIRST", "19", 1);
        ::setenv("FAKE_ENGINE_HOLD_LOG", hold_log.c_str(), 1);
        ::setenv("FAKE_ENGINE_WRITE_TARGETS", "1", 1);
        ::setenv("PSTR_SAVE_WORKERS", "4", 1);
        SaveRequest request;
        request.output_type = SaveOutputType::kMsg;
        request.destination = folder / "out";
        const SaveReport report = SaveCheckedFolders(store.session, request, services_);
        ::unsetenv("PSTR_SAVE_WORKERS");
        EXPECT_EQ(testing::ReadAllText(hold_log), "19\n") << "items posted behind the first before its answer";
        const std::size_t total = bodies.size();
        std::vector<std::string> expected, files;
        for (std::size_t n = 1; n <= total; ++n) expected.push_back("Inbox " + std::to_string(n) + " saved");
        EXPECT_EQ(RowTexts(report), expected);
        for (const SaveReportRow& row : report.Rows()) files.push_back(row.file.filename().string());
        ASSERT_EQ(files.size(), total);
        for (std::size_t n = 0; n < files.size(); ++n) {
            EXPECT_EQ(files[n], std::to_string(n + 1) + ".msg");
            EXPECT_EQ(testing::ReadAllText(folder / "out" / "Inbox" / files[n]), "item " + std::to_string(n + 1) + "\n");
        }
    }
}

// A folder that cannot be made while the items before it are still with
// the engine: its rows follow theirs, as when each item is saved in turn.
TEST_F(EngineSave, AFolderThatCannotBeMadeIsReportedAfterTheItemsStillBeingWritten) {
    const std::string long_name = "Projects of the year";
    const fs::path file = scratch_.Path() / "long.pst";
    testing::WriteStore(file, {{{"Inbox"}, {"one", "two", "three"}}, {{long_name}, {"four"}}, {{"Sent"}, {"five"}}});
    testing::ScannedStore store(file);
    store.CheckAll();
    ::setenv("FAKE_ENGINE_WRITE_TARGETS", "1", 1);
    // A destination with room for "Inbox" and "Sent" and none for the long name.
    const std::string lead = (scratch_.Path() / "o").string();
    SaveRequest request;
    request.output_type = SaveOutputType::kMsg;
    request.destination = lead + std::string(235 - lead.size(), 'd');
    std::vector<std::vector<std::string>> rows;
    for (const char* workers : {"1", "4"}) {
        ::setenv("PSTR_SAVE_WORKERS", workers, 1);
        fs::remove_all(request.destination);
        const SaveReport report = SaveCheckedFolders(store.session, request, services_);
        std::vector<std::string> texts;
        for (const SaveReportRow& row : report.Rows()) {
            texts.push_back(row.folder + "|" + row.subject + "|" + std::to_string(static_cast<int>(row.outcome)) + "|" +
                            std::to_string(static_cast<int>(row.failure_reason)));
        }
        rows.push_back(texts);
        EXPECT_EQ(report.SavedCount(), 4u);
    }
    ::unsetenv("PSTR_SAVE_WORKERS");
    EXPECT_EQ(rows[0], rows[1]);
    // The long folder's row and its item's come between Inbox's and Sent's.
    const std::string failed = "|" + std::to_string(static_cast<int>(SaveOutcome::kFailed)) + "|" +
                               std::to_string(static_cast<int>(SaveFailureReason::kPathTooLong));
    const std::string saved = "|" + std::to_string(static_cast<int>(SaveOutcome::kSaved)) + "|0";
    ASSERT_GE(rows[1].size(), 6u);
    const std::vector<std::string> tail(rows[1].end() - 6, rows[1].end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Inbox\\|Inbox 1" + saved, "Inbox\\|Inbox 2" + saved,
                                              "Inbox\\|Inbox 3" + saved, long_name + "\\|" + failed,
                                              long_name + "\\|" + long_name + " 1" + failed, "Sent\\|Sent 1" + saved}));
}

TEST_F(EngineSave, AnItemTheEngineRefusesIsOneFailureAndTheNextIsStillSaved) {
    ::setenv("FAKE_ENGINE_MODE", "refuse-second-item", 1);
    const SaveReport report = Save(SaveOutputType::kPst);
    EXPECT_EQ(RowTexts(report),
              (std::vector<std::string>{"Inbox 1 saved", "Inbox 2 failed", "Inbox 3 saved", "Inbox 4 saved"}));
    EXPECT_EQ(report.Rows()[1].failure_reason, SaveFailureReason::kEngineCommandFailed);
    EXPECT_FALSE(report.ended_early);
}

// The engine still writes the item before the one that ran out of memory
// while opening: that item is settled and reported saved, the store is
// closed, and the save ends there with one row saying why.
TEST_F(EngineSave, RunningOutOfMemoryWhileTheNextItemOpensKeepsTheItemBeingWritten) {
    services_.item_filter = [](const SaveFilterQuery& item) {
        if (item.subject == "Inbox 3") throw std::bad_alloc();
        return true;
    };
    SaveReport report;
    ASSERT_NO_THROW(report = Save(SaveOutputType::kPst));
    std::vector<std::string> saved;
    for (const SaveReportRow& row : report.Rows()) {
        if (row.outcome == SaveOutcome::kSaved) saved.push_back(row.subject);
    }
    EXPECT_EQ(saved, (std::vector<std::string>{"Inbox 1", "Inbox 2"}));
    ASSERT_EQ(report.FailedCount(), 1u);
    EXPECT_EQ(report.Rows().back().failure_reason, SaveFailureReason::kOutOfMemory);
    EXPECT_TRUE(report.ended_early);
    // Two items, then the store closed.
    const std::vector<std::uint32_t> codes = Codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kEngineCmdPutItem), 2);
    EXPECT_EQ(codes.back(), kEngineCmdClose);
}

// The engine's own reason for a failed command (what failed, the path, the
// system's words) reaches the report row and the report's message (the
// window's message box), and the save itself shows no box of its own; no
// text about Outlook profiles or reinstalling.
TEST_F(EngineSave, TheEnginesReasonReachesTheReportAndTheMessage) {
    struct Case {
        const char* name;
        const char* mode;
        const char* reason;
        std::size_t row;  // the failed row
    };
    const Case cases[] = {
        {"refused item", "refuse-second-item", "The file /out/New_MAIL.PST cannot be written: No space left on device", 1},
        {"refused start", "refuse", "The folder /out cannot be written: Permission denied", 0},
    };
    for (const Case& c : cases) {
        ::setenv("FAKE_ENGINE_MODE", c.mode, 1);
        ::setenv("FAKE_ENGINE_REASON", c.reason, 1);
        testing::ScriptedPrompter prompter;
        services_.prompter = &prompter;
        const SaveReport report = Save(SaveOutputType::kPst);
        ASSERT_GT(report.Rows().size(), c.row) << c.name;
        EXPECT_EQ(report.Rows()[c.row].outcome, SaveOutcome::kFailed) << c.name;
        EXPECT_EQ(report.Rows()[c.row].detail, c.reason) << c.name;
        std::string shown = report.Message();
        for (const std::string& question : prompter.questions) shown += question;
        for (const char* windows_remedy : {"Outlook", "Control Panel", "reinstall", "shared"}) {
            EXPECT_EQ(shown.find(windows_remedy), std::string::npos) << c.name << ": " << shown;
        }
        EXPECT_TRUE(prompter.questions.empty()) << c.name << ": " << prompter.questions.front();
        if (std::string_view(c.mode) == "refuse") {
            EXPECT_NE(report.Message().find(c.reason), std::string::npos) << report.Message();
        }
        services_.prompter = nullptr;
    }
}

// A stop asked while the engine writes an item lets that item finish (it is
// saved and reported) and opens none after it.
TEST_F(EngineSave, AStopDuringAnItemEndsTheSaveWithThatItemWhole) {
    const fs::path read_log = scratch_.Path() / "reads.txt";
    ::setenv("FAKE_ENGINE_READ_LOG", read_log.c_str(), 1);
    testing::RecordingProgress progress;
    services_.progress = &progress;
    services_.abort_poll = [&progress] { return progress.message_lines.size() >= 2; };
    const SaveReport report = Save(SaveOutputType::kPst);
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(RowTexts(report), (std::vector<std::string>{"Inbox 1 saved", "Inbox 2 saved"}));
    EXPECT_EQ(Codes(), (std::vector<std::uint32_t>{1124, 1125, 1126, 1126, 16}));
    const auto reads = testing::ReadAllBytes(read_log);
    EXPECT_EQ(std::string(reads.begin(), reads.end()), "Inbox 1\tprop\tjob\nInbox 2\tprop\tjob\n");
}

// An engine that refuses to start fails a save to files of their own (whose
// items are opened while it starts) as it fails a PST save: one row, the
// report's message with the engine's reason (no box of the save's own), no
// item attempted and each one counted as not tried.
TEST_F(EngineSave, ARefusedStartFailsEveryRouteAlike) {
    ::setenv("FAKE_ENGINE_MODE", "refuse", 1);
    ::setenv("FAKE_ENGINE_REASON", "The output folder cannot be opened: Permission denied", 1);
    for (const SaveOutputType type : {SaveOutputType::kPst, SaveOutputType::kMsg, SaveOutputType::kTxt}) {
        SCOPED_TRACE(static_cast<int>(type));
        fs::remove(log_);
        testing::ScriptedPrompter prompter;
        services_.prompter = &prompter;
        const SaveReport report = Save(type);
        EXPECT_EQ(report.SavedCount(), 0u);
        ASSERT_EQ(report.Rows().size(), 1u);
        EXPECT_EQ(report.Rows()[0].failure_reason, SaveFailureReason::kEngineStartFailed);
        EXPECT_EQ(report.Rows()[0].detail, "The output folder cannot be opened: Permission denied");
        EXPECT_TRUE(report.ended_early);
        EXPECT_GT(report.NotTriedCount(), 0u);
        EXPECT_TRUE(prompter.questions.empty()) << prompter.questions.front();
        EXPECT_NE(report.Message().find("The output folder cannot be opened: Permission denied"), std::string::npos)
            << report.Message();
        EXPECT_EQ(Codes(), (std::vector<std::uint32_t>{kEngineCmdOpenStore, kEngineCmdClose}));
    }
    services_.prompter = nullptr;
}

// PDF output through the fake engine, which writes "item <n>" as the n-th
// item's MHTML file, and helpers played by small scripts: the print helper
// hands the MHTML text on in its print file, the converter puts the print
// file's text into the job's PDF (named in its argument file), so each PDF
// says which item it was made from. The scripts' own signs go to marks_.
class EnginePdfSave : public EngineSave {
protected:
    void SetUp() override {
        EngineSave::SetUp();
        ::setenv("FAKE_ENGINE_WRITE_TARGETS", "1", 1);
        marks_ = scratch_.Path() / "marks";
        fs::create_directories(marks_);
        UseHelper("");
        UseConverter("");
    }
    fs::path Script(const std::string& name, const std::string& body) {
        const fs::path path = scratch_.Path() / name;
        std::ofstream(path) << "#!/bin/sh\nmarks='" << marks_.string() << "'\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    // before_print runs for each job with the item's text in $n, before the
    // print file is written; it may answer for the job itself and go on.
    void UseHelper(const std::string& before_print) {
        services_.print_helper = Script("helper", "while read -r verb m o; do n=$(cat \"$m\"); " + before_print +
                                                      "\nprintf '%%!PS\\n%s\\n' \"$n\" > \"$o\"; echo printed; done");
    }
    // The same for the converter, with the item's text in $n and the PDF's
    // path in $out.
    void UseConverter(const std::string& before_convert) {
        services_.pdf_converter = Script(
            "converter",
            "while read -r verb a p; do n=$(sed -n 2p \"$p\"); "
            "out=$(sed -n 7p \"$a\" | sed 's/^-sOutputFile=//;s/\\r$//'); " +
                before_convert + "\nprintf '%%PDF-1.4\\n%s\\n' \"$n\" > \"$out\"; echo converted; done");
    }
    // Waits up to three seconds for a mark; false when it did not come.
    static std::string AwaitMark(const std::string& mark) {
        return "i=0; while [ ! -e \"$marks/" + mark + "\" ] && [ $i -lt 60 ]; do sleep 0.05; i=$((i+1)); done; "
               "[ -e \"$marks/" + mark + "\" ]";
    }
    // What the folder holds, by name.
    static std::vector<std::string> Listing(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path Inbox() const { return scratch_.Path() / "out" / "Inbox"; }

    fs::path marks_;
};

// The print helper prints an item while the converter converts the one
// before: the converter's first job waits until the second item is being
// printed, and that print waits until the first conversion has begun.
TEST_F(EnginePdfSave, TheNextItemIsPrintedWhileTheOneBeforeIsConverted) {
    UseHelper("touch \"$marks/printing $n\"; if [ \"$n\" = 'item 2' ] && ! { " + AwaitMark("converting item 1") +
              "; }; then echo 'failed no overlap'; continue; fi");
    UseConverter("touch \"$marks/converting $n\"; if [ \"$n\" = 'item 1' ] && ! { " + AwaitMark("printing item 2") +
                 "; }; then echo 'failed no overlap'; continue; fi");
    const SaveReport report = Save(SaveOutputType::kPdf);
    EXPECT_EQ(RowTexts(report), (std::vector<std::string>{"Inbox 1 saved", "Inbox 2 saved", "Inbox 3 saved",
                                                          "Inbox 4 saved"}));
    for (int n = 1; n <= 4; ++n) {
        const fs::path pdf = Inbox() / (std::to_string(n) + ".pdf");
        EXPECT_EQ(report.Rows()[n - 1].file, pdf);
        const auto bytes = testing::ReadAllBytes(pdf);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "%PDF-1.4\nitem " + std::to_string(n) + "\n");
    }
    // The MHTML files went once printed.
    EXPECT_EQ(Listing(Inbox()), (std::vector<std::string>{"1.pdf", "2.pdf", "3.pdf", "4.pdf"}));
}

// Failures in the middle of a run are the failing items' own, with their
// reasons, in the items' order; a killed print helper and a converter that
// ends are started again for the items after.
TEST_F(EnginePdfSave, AFailureInTheMiddleIsThatItemsAlone) {
    UseHelper("if [ \"$n\" = 'item 2' ]; then kill -9 $$; fi");
    UseConverter("if [ \"$n\" = 'item 3' ]; then echo 'no fonts' >&2; exit 3; fi");
    const SaveReport report = Save(SaveOutputType::kPdf);
    ASSERT_EQ(RowTexts(report), (std::vector<std::string>{"Inbox 1 saved", "Inbox 2 failed", "Inbox 3 failed",
                                                          "Inbox 4 saved"}));
    EXPECT_EQ(report.Rows()[1].failure_reason, SaveFailureReason::kPdfFailed);
    EXPECT_EQ(report.Rows()[1].detail, "The print helper failed: it ended (ended by signal 9)");
    EXPECT_EQ(report.Rows()[2].failure_reason, SaveFailureReason::kPdfFailed);
    EXPECT_EQ(report.Rows()[2].detail.rfind("The PDF converter failed: it ended (exit status 3)", 0), 0u)
        << report.Rows()[2].detail;
    EXPECT_NE(report.Rows()[2].detail.find("no fonts"), std::string::npos) << report.Rows()[2].detail;
    for (const int n : {1, 4}) {
        const auto bytes = testing::ReadAllBytes(Inbox() / (std::to_string(n) + ".pdf"));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "%PDF-1.4\nitem " + std::to_string(n) + "\n");
    }
    EXPECT_EQ(Listing(Inbox()), (std::vector<std::string>{"1.pdf", "4.pdf"}));
}

// A stop while items are being printed and converted lets the items already
// handed over finish, opens none after them, and the report names exactly
// the PDFs that are there.
TEST_F(EnginePdfSave, AStopInTheMiddleReportsExactlyThePdfsWritten) {
    UseHelper("touch \"$marks/printing $n\"");
    const fs::path stop_mark = marks_ / "printing item 2";
    services_.abort_poll = [&stop_mark] { return fs::exists(stop_mark); };
    const SaveReport report = Save(SaveOutputType::kPdf);
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(report.FailedCount(), 0u);
    ASSERT_GE(report.SavedCount(), 2u);
    EXPECT_LT(report.SavedCount(), 4u);
    std::vector<std::string> reported;
    for (const SaveReportRow& row : report.Rows()) {
        ASSERT_EQ(row.outcome, SaveOutcome::kSaved);
        reported.push_back(row.file.filename().string());
    }
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(Listing(Inbox()), reported);
}

// The engine ending while it writes an item's MHTML file ends the save of
// the source there; the items before it, still being printed and
// converted, are finished and saved first.
TEST_F(EnginePdfSave, TheEngineEndingLeavesTheItemsBeforeItSaved) {
    ::setenv("FAKE_ENGINE_DIE_AT", "3", 1);
    const SaveReport report = Save(SaveOutputType::kPdf);
    EXPECT_EQ(RowTexts(report), (std::vector<std::string>{"Inbox 1 saved", "Inbox 2 saved", "Inbox 3 failed"}));
    EXPECT_EQ(report.Rows().back().failure_reason, SaveFailureReason::kEngineGone);
    EXPECT_TRUE(report.ended_early);
    EXPECT_EQ(Listing(Inbox()), (std::vector<std::string>{"1.pdf", "2.pdf"}));
}

TEST_F(EngineSave, AMissingEngineSavesNothingAndSaysSo) {
    services_.engine_program = scratch_.Path() / "no-engine";
    testing::ScriptedPrompter prompter;
    services_.prompter = &prompter;
    const SaveReport report = Save(SaveOutputType::kPst);
    EXPECT_EQ(report.SavedCount(), 0u);
    EXPECT_EQ(report.FailedCount(), 0u) << "no item was tried";
    ASSERT_EQ(report.FailedSaveCount(), 1u);
    EXPECT_EQ(report.Rows()[0].scope, SaveRowScope::kSave);
    EXPECT_EQ(report.Rows()[0].failure_reason, SaveFailureReason::kEngineStartFailed);
    EXPECT_GT(report.NotTriedCount(), 0u);
    EXPECT_FALSE(report.Message().empty());
    EXPECT_FALSE(fs::exists(log_));
}

}  // namespace
}  // namespace pst
