// Saving the checked folders (and selected rows) of a session to EML and
// MBOX files: the output tree, hostile folder names, unique names, the
// delete modes, progress, Stop, paths too long and the report.
#include "export/saving/save_pipeline.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <sstream>

#include "engine/items/folder_enumeration.h"
#include "export/listing/folder_listing.h"
#include "export/saving/mbox_file.h"
#include "fakes/recording_fakes.h"
#include "platform/little_endian.h"
#include "platform/utf16.h"
#include "support/fixtures.h"
#include "support/mime_parts_check.h"
#include "support/pst_builder.h"
#include "support/run_program.h"
#include "support/small_disk.h"
#include "support/undbx_reader.h"
#include "fakes/recording_imap_connector.h"
#include "export/save_test_store.h"

namespace pst {
namespace {

namespace fs = std::filesystem;
using testing::StoreFolder;

// Every file below root, as paths relative to it, sorted.
std::vector<std::string> FilesBelow(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

SaveRequest Request(SaveOutputType type, const fs::path& destination) {
    SaveRequest request;
    request.output_type = type;
    request.destination = destination;
    return request;
}

// Wires session (its source attached) to tree under a "source.pst" root
// item with one mail folder "Inbox" of node inbox_nid; answers its item.
TreeItem WireWithOneInbox(CPstRecovery& session, testing::RecordingFolderTree& tree, std::uint64_t inbox_nid) {
    session.Wire({.folder_tree = &tree, .source_root_item = tree.InsertItem(kTreeRoot, "source.pst", 9, 9, false)});
    const TreeItem inbox = tree.InsertItem(session.SourceRootItem(), "Inbox", 10, 10, true);
    session.folders.Append({"Inbox", "IPF.Note", inbox_nid, 0, 1, kNoTreeItem});
    session.folders.SetTreeItem(0, inbox);
    return inbox;
}

TEST(SavePipeline, HostileFolderNamesStayInsideTheDestinationAndNamesStayUnique) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "hostile.pst";
    testing::WriteStore(file, {{{"Inbox"}, {"one"}},
                               {{".."}, {"dots"}},
                               {{"a/b"}, {"slash"}},
                               {{"a:b"}, {"colon"}},
                               {{"x\\..\\y"}, {"backslashes"}},
                               {{std::string("ctl\x01name")}, {"control"}},
                               {{"Inbox", "Sub"}, {"below"}}});
    testing::ScannedStore store(file);
    store.CheckAll();
    const fs::path destination = scratch.Path() / "out" / "dest";
    const SaveReport report = SaveCheckedFolders(store.session, Request(SaveOutputType::kEml, destination), {});

    EXPECT_EQ(report.FailedCount(), 0u);
    EXPECT_EQ(report.SavedCount(), 7u);
    // Nothing beside the destination, and every item where its folder says.
    EXPECT_EQ(FilesBelow(scratch.Path() / "out").size(), 7u);
    for (const char* expected : {"Inbox/1.eml", "_/1.eml", "a_b/1.eml", "a_b (2)/1.eml", "x_.._y/1.eml",
                                 "ctl_name/1.eml", "Inbox/Sub/1.eml"}) {
        EXPECT_TRUE(fs::is_regular_file(destination / expected)) << expected;
    }
    EXPECT_NE(testing::ReadAllText(destination / "a_b (2)" / "1.eml").find("Subject: a:b 1"), std::string::npos);
}

TEST(SavePipeline, EmlNumbersRestartPerFolderAndNeverReplaceAFile) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "store.pst";
    testing::WriteStore(file, {{{"Inbox"}, {"first", "second"}}, {{"Sent"}, {"third"}}});
    testing::ScannedStore store(file);
    store.CheckAll();
    const fs::path destination = scratch.Path() / "dest";
    fs::create_directories(destination / "Inbox");
    std::ofstream(destination / "Inbox" / "1.eml") << "kept";

    const SaveReport report = SaveCheckedFolders(store.session, Request(SaveOutputType::kEml, destination), {});
    EXPECT_EQ(report.SavedCount(), 3u);
    EXPECT_EQ(testing::ReadAllText(destination / "Inbox" / "1.eml"), "kept");
    EXPECT_NE(testing::ReadAllText(destination / "Inbox" / "1 (2).eml").find("Subject: Inbox 1"), std::string::npos);
    EXPECT_NE(testing::ReadAllText(destination / "Inbox" / "2.eml").find("Subject: Inbox 2"), std::string::npos);
    EXPECT_NE(testing::ReadAllText(destination / "Sent" / "1.eml").find("Subject: Sent 1"), std::string::npos);
    // The report names each saved file.
    std::vector<std::string> saved;
    for (const SaveReportRow& row : report.Rows()) saved.push_back(row.file.filename().string());
    EXPECT_EQ(saved, (std::vector<std::string>{"1 (2).eml", "2.eml", "1.eml"}));
}

// A folder whose output cannot be made (here its path would be too long) is
// one failure row, and each of its items another with the folder's reason:
// the headline counts the items not saved, and the folder apart. The other
// folders are saved.
TEST(SavePipeline, TheItemsOfAFolderThatCannotBeMadeCountAsNotSaved) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "store.pst";
    const std::string long_name = "Projects of the year";
    testing::WriteStore(file, {{{long_name}, {"first", "second"}}, {{"Sent"}, {"third"}}});
    testing::ScannedStore store(file);
    store.tree.SetCheck(store.Find(long_name), true);
    store.tree.SetCheck(store.Find("Sent"), true);
    for (const SaveOutputType type : {SaveOutputType::kEml, SaveOutputType::kMbox}) {
        // A destination that leaves room for "Sent" and not for the long name.
        const std::string lead = (scratch.Path() / (type == SaveOutputType::kEml ? "e" : "m")).string();
        const fs::path destination = lead + std::string(235 - lead.size(), 'd');
        const SaveReport report = SaveCheckedFolders(store.session, Request(type, destination), {});
        EXPECT_EQ(report.SavedCount(), 1u);
        EXPECT_EQ(report.FailedCount(), 2u) << "its two items";
        std::vector<std::string> failed;
        for (const SaveReportRow& row : report.Rows()) {
            if (row.outcome != SaveOutcome::kFailed) continue;
            failed.push_back(row.subject);
            EXPECT_EQ(row.failure_reason, SaveFailureReason::kPathTooLong);
        }
        EXPECT_EQ(failed, (std::vector<std::string>{"", long_name + " 1", long_name + " 2"}));
        EXPECT_EQ(SaveHeadline(report),
                  "Not all items were saved: 1 item(s) saved, 2 item(s) not saved; 1 folder(s) could not be made.");
    }
}

// Running out of memory while one item opens is no fault of that item: the
// save of the source ends there, the items saved before it stay saved (the
// MBOX file closed whole) and the report says where and why it ended.
TEST(SavePipeline, RunningOutOfMemoryEndsTheSaveAndKeepsWhatWasSaved) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "store.pst";
    testing::WriteStore(file, {{{"Inbox"}, {"first", "second", "third"}}, {{"Sent"}, {"fourth"}}});
    testing::ScannedStore store(file);
    store.CheckAll();
    SaveServices services;
    // The save's item filter is asked while each item opens.
    services.item_filter = [](const SaveFilterQuery& item) {
        if (item.subject == "Inbox 2") throw std::bad_alloc();
        return true;
    };
    for (const SaveOutputType type : {SaveOutputType::kEml, SaveOutputType::kMbox}) {
        SCOPED_TRACE(static_cast<int>(type));
        const fs::path destination = scratch.Path() / (type == SaveOutputType::kEml ? "eml" : "mbox");
        SaveReport report;
        ASSERT_NO_THROW(report = SaveCheckedFolders(store.session, Request(type, destination), services));
        EXPECT_EQ(report.SavedCount(), 1u);
        EXPECT_EQ(report.FailedCount(), 1u);
        EXPECT_TRUE(report.ended_early);
        EXPECT_FALSE(report.AllSaved());
        ASSERT_EQ(report.Rows().size(), 2u);
        EXPECT_EQ(report.Rows()[0].subject, "Inbox 1");
        const SaveReportRow& failure = report.Rows()[1];
        EXPECT_EQ(failure.outcome, SaveOutcome::kFailed);
        EXPECT_EQ(failure.failure_reason, SaveFailureReason::kOutOfMemory);
        EXPECT_EQ(failure.folder.rfind("Inbox", 0), 0u) << failure.folder;
        EXPECT_NE(failure.detail.find("out of memory"), std::string::npos);
        EXPECT_EQ(SaveHeadline(report),
                  "Not all items were saved: 1 item(s) saved, 1 item(s) not saved, the save ended early.");
        // Nothing after the item that ran out of memory was written.
        if (type == SaveOutputType::kEml) {
            EXPECT_EQ(FilesBelow(destination), (std::vector<std::string>{"Inbox/1.eml"}));
        } else {
            // The folders before Inbox have their empty MBOX files; Sent has none.
            EXPECT_FALSE(fs::exists(destination / "Sent"));
            const std::string mbox = testing::ReadAllText(destination / "Inbox" / "Inbox.MBOX");
            EXPECT_EQ(Count(mbox, "\nFrom "), 0u);
            EXPECT_EQ(Count(mbox, "Subject: Inbox 1"), 1u);
            EXPECT_EQ(Count(mbox, "Subject: Inbox 2"), 0u);
        }
    }
}

TEST(SavePipeline, MboxQuotesFromLinesAndUsesOneLineEnding) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "store.pst";
    testing::WriteStore(file, {{{"Inbox"}, {"Hello\r\nFrom here on\r\n>From quoted\r\n", "second"}}});
    testing::ScannedStore store(file);
    store.CheckAll();
    const fs::path destination = scratch.Path() / "dest";
    const SaveReport report = SaveCheckedFolders(store.session, Request(SaveOutputType::kMbox, destination), {});
    EXPECT_EQ(report.SavedCount(), 2u);

    const std::string mbox = testing::ReadAllText(destination / "Inbox" / "Inbox.MBOX");
    ASSERT_TRUE(mbox.starts_with(kMboxSeparatorLine));
    EXPECT_EQ(Count(mbox, std::string(kMboxSeparatorLine)), 2u);
    EXPECT_EQ(Count(mbox, "\nFrom "), 1u);  // the second separator only
    EXPECT_NE(mbox.find("\n>From here on\n"), std::string::npos);
    EXPECT_NE(mbox.find("\n>>From quoted\n"), std::string::npos);
    EXPECT_EQ(mbox.find('\r'), std::string::npos);

    // Python's mailbox reads the same two messages back; undoing the mboxrd
    // quoting gives the body as it was written.
    const char* script =
        "import mailbox, re, sys\n"
        "box = mailbox.mbox(sys.argv[1], create=False)\n"
        "for key in box.keys():\n"
        "    raw = re.sub(rb'(?m)^>(>*From )', rb'\\1', box.get_bytes(key))\n"
        "    import email\n"
        "    msg = email.message_from_bytes(raw)\n"
        "    assert not [p for p in msg.walk() if p.defects], [p.defects for p in msg.walk()]\n"
        "    part = next(p for p in msg.walk() if p.get_content_type() == 'text/plain')\n"
        "    sys.stdout.write(msg['Subject'] + '|' + part.get_payload(decode=True).decode().replace('\\r\\n', '\\n') + '#')\n";
    const testing::ProgramRun run =
        testing::RunProgram({"/usr/bin/python3", "-c", script, (destination / "Inbox" / "Inbox.MBOX").string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Inbox 1|Hello\nFrom here on\n>From quoted\n#Inbox 2|second\n#");
}

// An item whose attached messages lie past the nesting bound is one item,
// saved, counted once: its row names the attachment left out, by its name.
TEST(SavePipeline, AttachedMessagesNestedTooDeeplyAreNamedInTheItemsOwnRow) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "nested.pst";
    {
        writer::PstWriter out(file, "Nested");
        const std::uint32_t inbox = out.CreateFolder({"Inbox"}, writer::FolderKind::Mail);
        // Messages attached in a chain, each inside the one before: the
        // shallow chain fits the bound, the deep one goes past it.
        for (const int levels : {kMaxEmbeddedDepth, kMaxEmbeddedDepth + 3}) {
            std::unique_ptr<writer::OutMessage> inner;
            for (int level = levels; level >= 0; --level) {
                auto message = std::make_unique<writer::OutMessage>(
                    testing::MailMessage("level " + std::to_string(level) + " of " + std::to_string(levels), "body"));
                if (inner) {
                    writer::OutAttachment attached;
                    attached.properties = {testing::TextProperty(0x3001, "attached at level " + std::to_string(level))};
                    attached.embedded = std::move(inner);
                    message->attachments.push_back(std::move(attached));
                }
                // The deepest message kept holds a second one past the bound.
                if (levels > kMaxEmbeddedDepth && level == kMaxEmbeddedDepth) {
                    writer::OutAttachment second;
                    second.properties = {testing::TextProperty(0x3001, "second at level " + std::to_string(level))};
                    second.embedded = std::make_unique<writer::OutMessage>(testing::MailMessage("beside", "body"));
                    message->attachments.push_back(std::move(second));
                }
                inner = std::move(message);
            }
            out.AddMessage(inbox, *inner);
        }
        out.Close();
    }
    testing::ScannedStore store(file);
    store.CheckAll();
    for (const SaveOutputType type : {SaveOutputType::kEml, SaveOutputType::kMbox}) {
        const SaveReport report =
            SaveCheckedFolders(store.session, Request(type, scratch.Path() / SaveOutputTypeName(type)), {});
        EXPECT_EQ(report.SavedCount(), 2u);
        EXPECT_EQ(report.FailedCount(), 0u);
        ASSERT_EQ(report.RowCount(), 2u);
        EXPECT_EQ(report.Rows()[0].read_in_part, "");
        const SaveReportRow deep = report.Rows()[1];
        EXPECT_EQ(deep.outcome, SaveOutcome::kSaved);
        EXPECT_EQ(deep.subject, "level 0 of " + std::to_string(kMaxEmbeddedDepth + 3));
        // The message at level 16 is the deepest kept: its two attachments
        // (one with the chain inside it) are what was left out.
        EXPECT_EQ(deep.read_in_part, "2 attached message(s) nested more than 16 levels deep left out: "
                                     "\"attached at level 16\", \"second at level 16\"");
        EXPECT_EQ(SaveHeadline(report), "All 2 item(s) were saved, 1 of them read in part.");
    }
}

TEST(SavePipeline, OnlyACheckedFolderCountsAsSomethingToSave) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "store.pst";
    testing::WriteStore(file, {{{"Inbox"}, {"one"}}});
    testing::ScannedStore store(file);
    EXPECT_FALSE(HasCheckedFolder(store.session));
    store.tree.SetCheck(store.session.SourceRootItem(), true);
    EXPECT_FALSE(HasCheckedFolder(store.session));
    store.tree.SetCheck(store.Find("Inbox"), true);
    EXPECT_TRUE(HasCheckedFolder(store.session));
}

TEST(SavePipeline, APathTooLongIsRefusedReportedOrMovedWhereTheUserSays) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "store.pst";
    testing::WriteStore(file, {{{"Inbox"}, {"one"}}, {{"Sent"}, {"two"}}});
    testing::ScannedStore store(file);
    store.tree.SetCheck(store.Find("Inbox"), true);
    store.tree.SetCheck(store.Find("Sent"), true);
    const fs::path too_long = scratch.Path() / std::string(240, 'd');

    // Nobody to ask: each folder is refused and reported, and so is each of
    // its items (with the folder's reason); nothing written.
    SaveReport report = SaveCheckedFolders(store.session, Request(SaveOutputType::kEml, too_long), {});
    EXPECT_EQ(report.SavedCount(), 0u);
    ASSERT_EQ(report.RowCount(), 4u);
    EXPECT_EQ(report.FailedCount(), 2u) << "the two items";
    EXPECT_EQ(report.FailedFolderCount(), 2u) << "their two folders";
    for (const SaveReportRow& row : report.Rows()) EXPECT_EQ(row.failure_reason, SaveFailureReason::kPathTooLong);
    EXPECT_EQ(report.Rows()[1].subject, "Inbox 1");
    EXPECT_FALSE(fs::exists(too_long));

    // Another location chosen: the rest of the save goes there.
    testing::ScriptedPrompter prompter;
    SaveServices services;
    services.prompter = &prompter;
    services.browse_saving_location = [&] { return scratch.Path() / "short"; };
    report = SaveCheckedFolders(store.session, Request(SaveOutputType::kEml, too_long), services);
    EXPECT_EQ(report.SavedCount(), 2u);
    EXPECT_TRUE(fs::exists(scratch.Path() / "short" / "Inbox" / "1.eml"));
    EXPECT_TRUE(fs::exists(scratch.Path() / "short" / "Sent" / "1.eml"));

    // Cancelled: the save ends, and the report says why.
    services.browse_saving_location = [] { return fs::path(); };
    report = SaveCheckedFolders(store.session, Request(SaveOutputType::kEml, too_long), services);
    EXPECT_EQ(report.SavedCount(), 0u);
    EXPECT_EQ(report.FailedCount(), 0u);
    EXPECT_EQ(report.FailedFolderCount(), 1u);
    EXPECT_EQ(report.NotTriedCount(), 2u);
    EXPECT_TRUE(report.ended_early);
    EXPECT_FALSE(report.Message().empty());
}

// A failure that ends the save early (here the user gave no other place for
// a path too long) leaves the items after it untried: the report counts
// every one the folders list, whether they were already being opened ahead
// or not reached at all, and the headline says how many.
TEST(SavePipeline, ASaveThatEndsEarlyCountsTheListedItemsItNeverTried) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "store.pst";
    const std::string long_name = "Projects of the year";
    testing::WriteStore(file, {{{"Sent"}, {"a", "b"}}, {{long_name}, {"c", "d", "e"}}, {{"Mail"}, {"f"}}});
    testing::ScannedStore store(file);
    for (const std::string& name : {std::string("Sent"), long_name, std::string("Mail")}) {
        store.tree.SetCheck(store.Find(name), true);
    }
    for (const SaveOutputType type : {SaveOutputType::kEml, SaveOutputType::kMbox}) {
        SCOPED_TRACE(SaveOutputTypeName(type));
        const std::string lead = (scratch.Path() / SaveOutputTypeName(type)).string();
        const fs::path destination = lead + std::string(235 - lead.size(), 'd');
        testing::ScriptedPrompter prompter;
        SaveServices services;
        services.prompter = &prompter;
        services.browse_saving_location = [] { return fs::path(); };
        const SaveReport report = SaveCheckedFolders(store.session, Request(type, destination), services);
        EXPECT_EQ(report.SavedCount(), 2u);
        EXPECT_EQ(report.FailedCount(), 0u) << "no item failed: the folder whose path is too long did";
        EXPECT_EQ(report.NotTriedCount(), 4u) << "its three items and the one of Mail";
        EXPECT_TRUE(report.ended_early);
        EXPECT_EQ(SaveHeadline(report), "Not all items were saved: 2 item(s) saved, the save ended early, 4 listed "
                                        "item(s) not tried; 1 folder(s) could not be made.");
    }
    // A target that cannot begin tries nothing: every listed item is counted,
    // none as not saved.
    const SaveReport unavailable =
        SaveCheckedFolders(store.session, Request(SaveOutputType::kPrint, scratch.Path() / "print"), {});
    EXPECT_EQ(unavailable.SavedCount(), 0u);
    EXPECT_EQ(unavailable.FailedCount(), 0u);
    EXPECT_EQ(unavailable.NotTriedCount(), 6u);
    EXPECT_EQ(SaveHeadline(unavailable), "Not all items were saved: 0 item(s) saved, the save ended early, 6 listed "
                                         "item(s) not tried; the save of 1 source file(s) could not be started.");
}

// An output folder that cannot be made says why in the system's words (a
// read-only file system), not that something is missing.
TEST(SavePipeline, AnOutputFolderOnAReadOnlyDiskIsReportedAsSuch) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "store.pst";
    testing::WriteStore(file, {{{"Inbox"}, {"a", "b"}}});
    testing::ScannedStore store(file);
    store.tree.SetCheck(store.Find("Inbox"), true);
    const testing::SmallDisk disk(scratch.Path() / "disk", 1 << 20);
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs could be mounted (this needs root)";
    ASSERT_EQ(::mount(nullptr, disk.Folder().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    for (const SaveOutputType type : {SaveOutputType::kEml, SaveOutputType::kMbox}) {
        SCOPED_TRACE(SaveOutputTypeName(type));
        const SaveReport report = SaveCheckedFolders(store.session, Request(type, disk.Folder() / "out"), {});
        EXPECT_EQ(report.SavedCount(), 0u);
        ASSERT_EQ(report.FailedCount(), 2u) << "its two items";
        ASSERT_EQ(report.RowCount(), 3u) << "the folder and its two items";
        for (const SaveReportRow& row : report.Rows()) {
            EXPECT_NE(row.detail.find("Read-only file system"), std::string::npos) << row.folder << "|" << row.subject << "|" << row.detail;
        }
    }
}

TEST(SavePipeline, SelectedRowsGoToTheMboxOfTheirOwnFolder) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "store.pst";
    testing::WriteStore(file, {{{"Alpha"}, {"a1", "a2"}}, {{"Beta"}, {"b1"}}});
    testing::ScannedStore store(file);
    const TreeItem alpha = store.Find("Alpha"), beta = store.Find("Beta");
    auto items_of = [&](TreeItem folder) {
        const long index = store.session.FindTreeItemIndex(folder);
        return EnumFolderChildren(store.session.reader, store.session.reader.nbt_root,
                                  store.session.folders[static_cast<std::size_t>(index)].nid)
            .value;
    };
    const auto a = items_of(alpha), b = items_of(beta);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 1u);
    const std::vector<SelectedItem> rows{{alpha, a[0]}, {beta, b[0]}, {alpha, a[1]}};
    const fs::path destination = scratch.Path() / "dest";
    testing::RecordingProgress progress;
    SaveServices services;
    services.progress = &progress;
    const SaveReport report =
        SaveSelectedItems(store.session, Request(SaveOutputType::kMbox, destination), rows, services);
    EXPECT_EQ(report.SavedCount(), 3u);
    // Chosen rows count against the rows chosen in their folder: none of
    // them is told as a deleted item.
    EXPECT_EQ(progress.step_lines, (std::vector<std::string>{"Saving Folder : Alpha\\", "Saving 1 of 2", "Saving 2 of 2",
                                                             "Saving Folder : Beta\\", "Saving 1 of 1"}));
    EXPECT_EQ(progress.percents, (std::vector<int>{50, 100, 100}));
    const std::string alpha_mbox = testing::ReadAllText(destination / "Alpha" / "Alpha.MBOX");
    const std::string beta_mbox = testing::ReadAllText(destination / "Beta" / "Beta.MBOX");
    EXPECT_EQ(Count(alpha_mbox, std::string(kMboxSeparatorLine)), 2u);
    EXPECT_EQ(Count(beta_mbox, std::string(kMboxSeparatorLine)), 1u);
    EXPECT_NE(beta_mbox.find("Subject: Beta 1"), std::string::npos);
}

// A row the listing showed as unreadable can be chosen and saved: nothing of
// it can be read (neither its block nor its subnodes), so it fails with
// what was lost, never passing as an empty item; the rows beside it are
// saved, and so is one whose block is gone but whose subnodes still give
// its recipients, read in part.
TEST(SavePipeline, AnItemOfWhichNothingCanBeReadFailsWithWhatWasLost) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "store.pst";
    testing::WriteStore(file, {{{"Alpha"}, {"a1", "a2"}}});
    testing::ScannedStore store(file);
    const TreeItem alpha = store.Find("Alpha");
    const long index = store.session.FindTreeItemIndex(alpha);
    const auto items = EnumFolderChildren(store.session.reader, store.session.reader.nbt_root,
                                          store.session.folders[static_cast<std::size_t>(index)].nid)
                           .value;
    ASSERT_EQ(items.size(), 2u);
    ItemRef header_lost = items[0];
    header_lost.bid_data = BlockId{0x7FFFFF00};  // no block of the file has this BID
    ASSERT_NE(header_lost.bid_sub.value, 0u);
    ItemRef gone = header_lost;
    gone.bid_sub = BlockId{0};
    const std::vector<SelectedItem> rows{{alpha, items[0]}, {alpha, gone}, {alpha, items[1]}, {alpha, header_lost}};
    const SaveReport report =
        SaveSelectedItems(store.session, Request(SaveOutputType::kEml, scratch.Path() / "dest"), rows, {});
    EXPECT_EQ(report.SavedCount(), 3u);
    EXPECT_EQ(report.ReadInPartCount(), 1u);
    ASSERT_EQ(report.FailedCount(), 1u);
    EXPECT_EQ(report.DroppedCount(), 0u);
    for (const SaveReportRow& row : report.Rows()) {
        if (row.outcome == SaveOutcome::kSaved && !row.read_in_part.empty()) {
            EXPECT_EQ(row.read_in_part, "part of the item's data is missing from the file");
            EXPECT_EQ(row.subject, "");
        }
        if (row.outcome != SaveOutcome::kFailed) continue;
        EXPECT_EQ(row.failure_reason, SaveFailureReason::kOpenFailed);
        EXPECT_EQ(row.detail, "part of the item's data is missing from the file");
        EXPECT_EQ(row.folder.rfind("Alpha", 0), 0u) << row.folder;
    }
}

// An item whose header (sender, subject, date) could not be read but whose
// body could is saved with it, read in part, and reads without a defect
// though it has no sender, subject or date; one of which nothing could be
// read still fails; one read whole with no header stays an empty item.
TEST(SavePipeline, AnItemWhoseHeaderIsLostIsSavedWithWhatCouldBeRead) {
    constexpr std::uint64_t kInbox = 0x8082;
    testing::SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x104, testing::HeaderlessMessagePropertyContext("the body survived"));
    image.AddBlock(0x108, testing::HeaderlessMessagePropertyContext(""));
    image.AddBlock(0x10C, testing::MessagePropertyContext("IPM.Note", "", ""));
    CPstRecovery session{fs::path{}};
    session.AttachSource(std::make_unique<MemoryByteSource>(image.Build()));
    testing::RecordingFolderTree tree;
    const TreeItem inbox = WireWithOneInbox(session, tree, kInbox);
    std::vector<SelectedItem> rows;
    for (const std::uint64_t bid : {0x104, 0x108, 0x10C}) {
        ItemRef item;
        static_cast<ItemLocator&>(item) = {NodeId{0x200004 + 0x20 * (bid - 0x100)}, BlockId{bid}, BlockId{0}};
        item.status = 1;
        rows.push_back({inbox, item});
    }
    const std::string lost = "some of the item's fields are damaged and were left out";
    testing::ScratchFolder scratch;
    for (const SaveOutputType type : {SaveOutputType::kEml, SaveOutputType::kMbox}) {
        SCOPED_TRACE(SaveOutputTypeName(type));
        const SaveReport report = SaveSelectedItems(session, Request(type, scratch.Path() / SaveOutputTypeName(type)), rows, {});
        EXPECT_EQ(report.SavedCount(), 1u);
        EXPECT_EQ(report.FailedCount(), 1u);
        EXPECT_EQ(report.DroppedCount(), 1u);
        EXPECT_NE(SaveHeadline(report).find("1 of them read in part"), std::string::npos) << SaveHeadline(report);
        fs::path saved;
        for (const SaveReportRow& row : report.Rows()) {
            if (row.outcome == SaveOutcome::kSaved) {
                EXPECT_EQ(row.read_in_part, lost);
                saved = row.file;
            } else if (row.outcome == SaveOutcome::kFailed) {
                EXPECT_EQ(row.failure_reason, SaveFailureReason::kOpenFailed);
                EXPECT_EQ(row.detail, lost);
            } else {
                EXPECT_EQ(row.drop_reason, SaveDropReason::kEmptyItem);
            }
        }
        ASSERT_FALSE(saved.empty());
        EXPECT_NE(testing::ReadAllText(saved).find("the body survived"), std::string::npos);
        const testing::CheckedFiles checked = testing::CheckMimeParts({saved});
        EXPECT_EQ(checked.exit_code, 0) << checked.output;
        ASSERT_EQ(checked.by_subject.count(""), 1u) << checked.output;
        ASSERT_EQ(checked.by_subject.at("").size(), 1u) << checked.output;
        const testing::CheckedMessage& message = checked.by_subject.at("").front();
        EXPECT_TRUE(message.from.empty() && message.date.empty()) << checked.output;
    }
}

// What the listing says of an item none of whose header could be read is
// what a save does with it: "Item read in part" (its attachment, body or
// recipients can be shown) is saved, read in part; "Unreadable item" (an attachment object
// that names no file and holds no data, an RTF body that does not decode:
// nothing to show) is not saved.
TEST(SavePipeline, AHeaderLostItemIsSavedExactlyWhenItsRowSaysItWasReadInPart) {
    using testing::HeapId;
    constexpr std::uint64_t kInbox = 0x8082;
    const auto subnodes_naming = [](std::uint32_t nid, std::uint64_t bid) {
        std::vector<std::uint8_t> block(8 + 24, 0);
        block[0] = 0x02;
        WriteLe16(&block[2], 1);
        WriteLe64(&block[8], nid);
        WriteLe64(&block[16], bid);
        return block;
    };
    std::vector<std::uint8_t> records = testing::PcRecord(0x3701, 0x0102, HeapId(4));
    const std::vector<std::uint8_t> name_record = testing::PcRecord(0x3707, 0x001F, HeapId(3));
    records.insert(records.end(), name_record.begin(), name_record.end());
    const std::string data = "the attachment survived";
    testing::SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x104, std::vector<std::uint8_t>(300, 0x5A));
    image.AddBlockWithTrailer(0x118, testing::MakeHeap(0xBC, HeapId(1),
                                                       {testing::BthHeader(2, 6, HeapId(2)), records,
                                                        Utf8ToUtf16Le("kept.txt"),
                                                        std::vector<std::uint8_t>(data.begin(), data.end())}));
    image.AddBlockWithTrailer(0x128, testing::MessagePropertyContext("IPM.Note", "no attachment's object", ""));
    image.AddBlock(0x18A, subnodes_naming(0x8025, 0x118));
    image.AddBlock(0x18E, subnodes_naming(0x8025, 0x128));
    // No header, and a body the opening can show, or one it cannot: a
    // compressed RTF value that is no RTF stream.
    image.AddBlockWithTrailer(0x130, testing::HeaderlessMessagePropertyContext("the body survived"));
    std::vector<std::uint8_t> rtf_records = testing::PcRecord(0x0E07, 0x0ABC, 1);
    const std::vector<std::uint8_t> rtf_record = testing::PcRecord(0x1009, 0x0102, HeapId(3));
    rtf_records.insert(rtf_records.end(), rtf_record.begin(), rtf_record.end());
    const std::string noise = "no compressed RTF stream at all";
    image.AddBlockWithTrailer(0x134, testing::MakeHeap(0xBC, HeapId(1),
                                                       {testing::BthHeader(2, 6, HeapId(2)), rtf_records,
                                                        std::vector<std::uint8_t>(noise.begin(), noise.end())}));
    // No header, no body, and its own line of recipients (0x0E04).
    std::vector<std::uint8_t> to_records = testing::PcRecord(0x0E04, 0x001F, HeapId(3));
    const std::vector<std::uint8_t> unknown_record = testing::PcRecord(0x0E07, 0x0ABC, 1);
    to_records.insert(to_records.end(), unknown_record.begin(), unknown_record.end());
    image.AddBlockWithTrailer(0x138, testing::MakeHeap(0xBC, HeapId(1),
                                                       {testing::BthHeader(2, 6, HeapId(2)), to_records,
                                                        Utf8ToUtf16Le("Bob")}));
    CPstRecovery session{fs::path{}};
    session.AttachSource(std::make_unique<MemoryByteSource>(image.Build()));
    testing::RecordingFolderTree tree;
    const TreeItem inbox = WireWithOneInbox(session, tree, kInbox);
    testing::ScratchFolder scratch;
    const struct {
        const char* what;
        std::uint64_t data;
        std::uint64_t sub;
        bool read_in_part;
    } cases[] = {
        {"an attachment with a name and data", 0x104, 0x18A, true},
        {"an attachment object of no name and no data", 0x104, 0x18E, false},
        {"a plain body", 0x130, 0, true},
        {"a compressed RTF body that is no RTF stream", 0x134, 0, false},
        {"a display line of recipients", 0x138, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ItemRef item;
        static_cast<ItemLocator&>(item) = {NodeId{0x200044}, BlockId{c.data}, BlockId{c.sub}};
        item.status = 1;
        testing::RecordingItemList list;
        ItemListing listing;
        listing.item_list = &list;
        ProcessListedItem(session, listing, item);
        ASSERT_EQ(list.rows.size(), 1u);
        const std::string subject = list.rows[0].Cell(item_list_column::kSubject)->text;
        EXPECT_EQ(subject.starts_with("Item read in part: "), c.read_in_part) << subject;
        EXPECT_EQ(listing.damaged_item_count, c.read_in_part ? 1 : 0);

        const std::vector<SelectedItem> rows = {{inbox, item}};
        const SaveReport report =
            SaveSelectedItems(session, Request(SaveOutputType::kEml, scratch.Path() / c.what), rows, {});
        EXPECT_EQ(report.SavedCount(), c.read_in_part ? 1u : 0u) << SaveHeadline(report);
        EXPECT_EQ(report.FailedCount(), c.read_in_part ? 0u : 1u) << SaveHeadline(report);
        EXPECT_EQ(report.ReadInPartCount(), c.read_in_part ? 1u : 0u) << SaveHeadline(report);
    }
}

TEST(SavePipeline, ATargetNotInThisBuildAnswersOneClearFailure) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "store.pst";
    testing::WriteStore(file, {{{"Inbox"}, {"one"}}});
    testing::ScannedStore store(file);
    store.CheckAll();
    // Printing is the window's own command, not a saving target.
    for (const SaveOutputType type : {SaveOutputType::kPrint}) {
        const SaveReport report =
            SaveCheckedFolders(store.session, Request(type, scratch.Path() / "dest"), {});
        EXPECT_EQ(report.FailedCount(), 0u) << "no item was tried";
        ASSERT_EQ(report.FailedSaveCount(), 1u);
        EXPECT_EQ(report.Rows()[0].scope, SaveRowScope::kSave);
        EXPECT_EQ(report.Rows()[0].failure_reason, SaveFailureReason::kTargetNotAvailable);
        EXPECT_NE(report.Message().find("not available"), std::string::npos);
        EXPECT_FALSE(fs::exists(scratch.Path() / "dest" / "Inbox"));
    }
}

// The subjects of the messages undbx finds in one folder of a store, sorted.
std::vector<std::string> UndbxSubjects(const testing::UndbxResult& extracted, const std::string& folder) {
    std::vector<std::string> found;
    const auto it = extracted.folders.find(folder);
    if (it == extracted.folders.end()) return found;
    for (const std::string& message : it->second) {
        const auto at = message.find("\nSubject: ");
        const auto end = message.find('\r', at + 1);
        found.push_back(at == std::string::npos || end == std::string::npos ? ""
                                                                           : message.substr(at + 10, end - at - 10));
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST(SavePipeline, DbxSavesEachFolderIntoItsStoreFolderAndTwoSavesFillTheSameFolders) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "store.pst";
    testing::WriteStore(file, {{{"Inbox", "Projects"}, {"p1", "p2"}}, {{"Sent"}, {"s1"}}});
    testing::ScannedStore store(file);
    store.CheckAll();
    const fs::path destination = scratch.Path() / "oe";
    for (int run = 0; run < 2; ++run) {
        const SaveReport report = SaveCheckedFolders(store.session, Request(SaveOutputType::kDbx, destination), {});
        EXPECT_EQ(report.SavedCount(), 3u);
        EXPECT_EQ(report.FailedCount(), 0u) << report.Message();
    }
    const auto extracted = testing::ExtractWithUndbx(destination, scratch.Path() / "out");
    ASSERT_TRUE(extracted.ran) << extracted.log;
    EXPECT_EQ(UndbxSubjects(extracted, "Projects"), (std::vector<std::string>{"Projects 1", "Projects 1", "Projects 2", "Projects 2"})) << extracted.log;
    EXPECT_EQ(UndbxSubjects(extracted, "Sent"), (std::vector<std::string>{"Sent 1", "Sent 1"}));
}

// A DBX save whose batched write fails: committed messages wait in memory
// while the disk has room, and the file-size limit is lowered behind the
// store's back (a disk filling up) while some wait, then raised again. The
// messages the failed write lost and those written while the limit was low
// get a failure row each, and no other item does; every message written
// before stays; the store reads in undbx and holds exactly the items the
// report counts saved. The save runs in a child process, whose limit it is.
TEST(SavePipeline, ADbxWriteThatFailsFailsExactlyTheItemsNotInTheStore) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "store.pst";
    const fs::path destination = scratch.Path() / "oe";
    constexpr int kItems = 60;
    // Messages of about 20 KB: a quarter of a megabyte waits for about a
    // dozen of them.
    std::string body;
    for (int line = 0; body.size() < 20000; ++line) body += "Line " + std::to_string(line) + " of the report.\r\n";
    testing::WriteStore(file, {{{"Inbox"}, std::vector<std::string>(kItems, body)}});
    // The limit drops once a first quarter of a megabyte of messages was
    // written (while the next ones wait), to what the file holds then, and
    // comes back some polls later (polls come before every item).
    constexpr std::uintmax_t kFirstWrite = 128 * 1024;
    constexpr int kPollsWhileLow = 40;

    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(answer[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        testing::ScannedStore store(file);
        store.CheckAll();
        rlimit before{};
        ::getrlimit(RLIMIT_FSIZE, &before);
        std::mutex limit_mutex;
        int polls_since_lowered = -1;
        SaveServices services;
        services.abort_poll = [&] {
            const std::lock_guard lock(limit_mutex);
            if (polls_since_lowered < 0) {
                std::uintmax_t largest = 0;
                std::error_code error;
                for (const auto& entry : fs::directory_iterator(destination, error)) {
                    largest = std::max(largest, fs::file_size(entry.path(), error));
                }
                if (largest >= kFirstWrite) {
                    const rlimit low{static_cast<rlim_t>(largest), before.rlim_max};
                    ::setrlimit(RLIMIT_FSIZE, &low);
                    polls_since_lowered = 0;
                }
            } else if (++polls_since_lowered == kPollsWhileLow) {
                ::setrlimit(RLIMIT_FSIZE, &before);
            }
            return false;
        };
        const SaveReport report = SaveCheckedFolders(store.session, Request(SaveOutputType::kDbx, destination), services);
        ::setrlimit(RLIMIT_FSIZE, &before);
        // One line per row: its outcome (S saved, F failed, D dropped), its
        // scope and its subject.
        std::string rows;
        for (const SaveReportRow& row : report.Rows()) {
            rows += row.outcome == SaveOutcome::kSaved ? 'S' : row.outcome == SaveOutcome::kFailed ? 'F' : 'D';
            rows += std::to_string(static_cast<int>(row.scope)) + "\t" + row.subject + "\t" + row.detail + "\n";
        }
        rows += "counted\t" + std::to_string(report.SavedCount()) + "\t" + std::to_string(report.FailedCount()) + "\n";
        const bool sent = ::write(answer[1], rows.data(), rows.size()) == static_cast<ssize_t>(rows.size());
        ::_exit(sent ? 0 : 3);
    }
    ::close(answer[1]);
    std::string said;
    char chunk[4096];
    for (ssize_t got; (got = ::read(answer[0], chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<std::size_t>(got));
    ::close(answer[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::vector<std::string> saved, failed;
    std::size_t counted_saved = 0, counted_failed = 0;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find('\t');
        const auto second = line.find('\t', tab + 1);
        ASSERT_NE(second, std::string::npos) << line;
        const std::string what = line.substr(0, tab), subject = line.substr(tab + 1, second - tab - 1);
        if (what == "counted") {
            counted_saved = std::stoul(subject);
            counted_failed = std::stoul(line.substr(second + 1));
        } else if (what == "S0") {
            saved.push_back(subject);
        } else if (what == "F0") {
            failed.push_back(subject);
            EXPECT_NE(line.find("File too large"), std::string::npos) << line;
        } else {
            ADD_FAILURE() << "a row of another kind: " << line;
        }
    }
    std::sort(saved.begin(), saved.end());
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(counted_saved, saved.size());
    EXPECT_EQ(counted_failed, failed.size());
    // More failed than the message being written when the limit was met:
    // messages that waited were lost with the write.
    ASSERT_GT(failed.size(), 1u) << said;
    EXPECT_EQ(saved.size() + failed.size(), static_cast<std::size_t>(kItems));
    std::vector<std::string> both;
    std::set_intersection(saved.begin(), saved.end(), failed.begin(), failed.end(), std::back_inserter(both));
    EXPECT_TRUE(both.empty()) << both.front();

    const auto extracted = testing::ExtractWithUndbx(destination, scratch.Path() / "out");
    ASSERT_TRUE(extracted.ran) << extracted.log;
    EXPECT_EQ(UndbxSubjects(extracted, "Inbox"), saved) << said;
    // The messages written before the limit dropped stay.
    for (int n = 1; n <= 5; ++n) {
        EXPECT_TRUE(std::binary_search(saved.begin(), saved.end(), "Inbox " + std::to_string(n))) << n << said;
    }
}

TEST(SavePipeline, ADbxStoreThatCannotBeOpenedIsReported) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "store.pst";
    testing::WriteStore(file, {{{"Inbox"}, {"one"}}});
    testing::ScannedStore store(file);
    store.CheckAll();
    // A file where the store folder should be.
    const fs::path destination = scratch.Path() / "taken";
    std::ofstream(destination) << "not a folder";
    const SaveReport report = SaveCheckedFolders(store.session, Request(SaveOutputType::kDbx, destination), {});
    EXPECT_EQ(report.SavedCount(), 0u);
    EXPECT_EQ(report.FailedSaveCount(), 1u);
    EXPECT_EQ(report.NotTriedCount(), 1u);
    EXPECT_NE(report.Message().find("Outlook Express store cannot be opened"), std::string::npos) << report.Message();
}

TEST(SavePipeline, ImapSavesEachFolderIntoItsMailboxAndReportsRefusals) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "store.pst";
    testing::WriteStore(file, {{{"Inbox", "Projects"}, {"p1", "p2"}}, {{"Sent"}, {"s1"}}});
    testing::ScannedStore store(file);
    store.tree.SetCheck(store.Find("Projects"), true);
    store.tree.SetCheck(store.Find("Sent"), true);
    testing::RecordingImapConnector server;
    ImapError refused;
    refused.kind = ImapFailure::CommandRefused;
    refused.text = "NO over quota";
    server.append_results = {{}, {}, refused, refused};  // the third message fails, and again
    SaveServices services;
    services.imap_connector = &server;
    SaveRequest request;
    request.output_type = SaveOutputType::kImap;
    request.imap_login.server.host = "mail.example";
    request.imap_login.user = "ann";
    request.imap_login.password = "secret";
    const SaveReport report = SaveCheckedFolders(store.session, request, services);

    ASSERT_EQ(server.appended.size(), 2u);
    EXPECT_EQ(server.appended[0].mailbox, "INBOX/Projects");
    EXPECT_NE(server.appended[0].message.find("Subject: Projects 1"), std::string::npos);
    EXPECT_TRUE(server.appended[0].date.has_value());
    EXPECT_EQ(server.appended[1].mailbox, "INBOX/Projects");
    EXPECT_EQ(report.SavedCount(), 2u);
    ASSERT_EQ(report.FailedCount(), 1u);
    EXPECT_EQ(report.Rows().back().failure_reason, SaveFailureReason::kImapFailed);
    EXPECT_EQ(report.Rows().back().subject, "Sent 1");
    EXPECT_EQ(report.Rows().back().detail.find("secret"), std::string::npos);
}

// Running out of memory while an item is delivered names that item in the
// report; the save ends there and the connection is still closed.
TEST(SavePipeline, RunningOutOfMemoryWhileAnItemIsDeliveredNamesThatItem) {
    // The second message handed to the server runs out of memory.
    class OutOfMemoryOnSecondAppend final : public ImapConnector {
    public:
        explicit OutOfMemoryOnSecondAppend(testing::RecordingImapConnector& server) : server_(server) {}
        bool Connect(const ImapServer& server) override { return server_.Connect(server); }
        bool Login(std::string_view user, std::string_view password) override { return server_.Login(user, password); }
        std::optional<ImapMailboxList> ListMailboxes() override { return server_.ListMailboxes(); }
        bool CreateMailbox(std::string_view name) override { return server_.CreateMailbox(name); }
        bool AppendMessage(std::string_view mailbox, std::string_view message, std::optional<std::int64_t> date,
                           const std::vector<std::string>& flags) override {
            if (++appends_ == 2) throw std::bad_alloc();
            return server_.AppendMessage(mailbox, message, date, flags);
        }
        void Disconnect() override { server_.Disconnect(); }
        bool IsConnected() const override { return server_.IsConnected(); }
        const ImapError& LastError() const override { return server_.LastError(); }

    private:
        testing::RecordingImapConnector& server_;
        int appends_ = 0;
    };
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "store.pst";
    testing::WriteStore(file, {{{"Inbox", "Projects"}, {"p1", "p2", "p3"}}, {{"Sent"}, {"s1"}}});
    testing::ScannedStore store(file);
    store.tree.SetCheck(store.Find("Projects"), true);
    store.tree.SetCheck(store.Find("Sent"), true);
    testing::RecordingImapConnector server;
    OutOfMemoryOnSecondAppend connector(server);
    SaveServices services;
    services.imap_connector = &connector;
    SaveRequest request;
    request.output_type = SaveOutputType::kImap;
    request.imap_login.server.host = "mail.example";
    request.imap_login.user = "ann";
    request.imap_login.password = "secret";
    SaveReport report;
    ASSERT_NO_THROW(report = SaveCheckedFolders(store.session, request, services));

    ASSERT_EQ(server.appended.size(), 1u);
    EXPECT_EQ(report.SavedCount(), 1u);
    ASSERT_EQ(report.FailedCount(), 1u);
    EXPECT_EQ(report.Rows().back().subject, "Projects 2");
    EXPECT_EQ(report.Rows().back().failure_reason, SaveFailureReason::kOutOfMemory);
    EXPECT_TRUE(report.ended_early);
    ASSERT_FALSE(server.calls.empty());
    EXPECT_EQ(server.calls.back(), "disconnect");
}

TEST(SavePipeline, AnImapServerThatRefusesTheLoginSavesNothingAndSaysWhy) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "store.pst";
    testing::WriteStore(file, {{{"Inbox"}, {"one"}}});
    testing::ScannedStore store(file);
    store.CheckAll();
    testing::RecordingImapConnector server;
    ImapError refused;
    refused.kind = ImapFailure::CommandRefused;
    refused.kind = ImapFailure::LoginFailed;
    refused.text = "NO bad password";
    server.login_results = {refused};
    SaveServices services;
    services.imap_connector = &server;
    SaveRequest request;
    request.output_type = SaveOutputType::kImap;
    request.imap_login.password = "secret";
    const SaveReport report = SaveCheckedFolders(store.session, request, services);
    EXPECT_EQ(report.SavedCount(), 0u);
    EXPECT_EQ(report.FailedCount(), 0u) << "no item was tried";
    ASSERT_EQ(report.FailedSaveCount(), 1u);
    EXPECT_NE(report.Message().find(kImapLoginFailedMessage), std::string::npos);
    EXPECT_EQ(report.Message().find("secret"), std::string::npos);
    EXPECT_TRUE(server.appended.empty());
}

// A folder of a small image built in the test, with one existing message and
// one that the whole-file scan found as deleted.
class SaveModes : public ::testing::Test {
protected:
    static constexpr std::uint64_t kInbox = 0x8082;

    SaveModes() {
        testing::SyntheticPst image(PageRules::Unicode);
        image.AddBlock(0x104, testing::MessagePropertyContext("IPM.Note", "Still listed", "Ann"));
        image.AddBlock(0x108, testing::MessagePropertyContext("IPM.Note", "Found again", "Bob"));
        image.AddBlock(0x10C, testing::MessagePropertyContext("IPM.Note", "", ""));
        const auto& layout = BTreePageLayoutFor(PageRules::Unicode);
        const auto entry = testing::NbtLeafEntry(PageRules::Unicode, NbtEntry{0x200024, 0x104, 0, kInbox});
        const std::uint64_t nbt_root = image.AddPage(testing::MakeBTreePage(
            PageRules::Unicode, kPageTypeNbt, 0, 1, layout.nbt_leaf_max, layout.nbt_leaf_entry_size, entry));
        session.AttachSource(std::make_unique<MemoryByteSource>(image.Build(nbt_root)));
        inbox = WireWithOneInbox(session, tree, kInbox);
        tree.SetCheck(inbox, true);
        session.scanner.messages.Append(0x200064, 0x108, 0, kInbox, 1);  // deleted
        session.scanner.messages.Append(0x200084, 0x10C, 0, kInbox, 1);  // nothing in it
        session.MarkScanned();
    }

    CPstRecovery session{fs::path{}};
    testing::RecordingFolderTree tree;
    TreeItem inbox = kNoTreeItem;
    testing::ScratchFolder scratch;
};

TEST_F(SaveModes, TheDeleteModeChoosesTheItemsAndNumbersStayDense) {
    struct Case {
        std::int32_t mode;
        std::vector<std::string> saved;
        std::size_t dropped;  // by the mode, and the empty item
    };
    const std::vector<Case> cases{{delete_mode::kAllItems, {"Still listed", "Found again"}, 1},
                                  {delete_mode::kWithoutDeleted, {"Still listed"}, 0},
                                  {delete_mode::kDeletedOnly, {"Found again"}, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SaveRequest request = Request(SaveOutputType::kEml, scratch.Path() / std::to_string(c.mode));
        request.delete_mode = c.mode;
        const SaveReport report = SaveCheckedFolders(session, request, {});
        std::vector<std::string> saved;
        for (const SaveReportRow& row : report.Rows()) {
            if (row.outcome == SaveOutcome::kSaved) saved.push_back(row.subject);
        }
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(report.DroppedCount(), c.dropped);
        EXPECT_EQ(report.FailedCount(), 0u);
        for (std::size_t n = 1; n <= c.saved.size(); ++n) {
            EXPECT_TRUE(fs::exists(scratch.Path() / std::to_string(c.mode) / "Inbox" / (std::to_string(n) + ".eml")));
        }
    }
}

TEST_F(SaveModes, ProgressCountsAgainstTheFolderTotalAndStopEndsAfterTheCurrentItem) {
    testing::RecordingProgress progress;
    SaveServices services;
    services.progress = &progress;
    SaveReport report = SaveCheckedFolders(session, Request(SaveOutputType::kEml, scratch.Path() / "a"), services);
    EXPECT_EQ(progress.step_lines,
              (std::vector<std::string>{"Saving Folder : Inbox\\", "Saving 1 of 1", "Saving Deleted Item(s) 2 "}));
    EXPECT_EQ(progress.percents, (std::vector<int>{100}));
    EXPECT_EQ(progress.steps, 1);
    EXPECT_EQ(progress.message_lines, (std::vector<std::string>{"Still listed", "Found again"}));

    services.abort_poll = [&progress] { return progress.message_lines.size() >= 3; };
    report = SaveCheckedFolders(session, Request(SaveOutputType::kEml, scratch.Path() / "b"), services);
    EXPECT_EQ(report.SavedCount(), 1u);
    EXPECT_TRUE(report.stopped);
}

}  // namespace
}  // namespace pst
