#include "writer/pst_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include "engine/ltp/compressed_rtf.h"
#include "engine/items/folder_enumeration.h"
#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "support/source_item_reader.h"
#include "fakes/recording_fakes.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/scarce_room.h"
#include "support/file_size_limit.h"
#include "support/small_disk.h"
#include "support/strict_pst_check.h"
#include "writer/ndb_writer.h"
#include "writer/out_message_builders.h"

namespace pst::testing {
namespace {

namespace fs = std::filesystem;
using writer::FolderKind;
using writer::OutMessage;
using writer::PstWriter;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What an independent reader printed (both streams) and how it ended.
struct ToolRun {
    int exit_code = -1;
    std::string output;
};

ToolRun RunTool(const std::vector<std::string>& args) {
    const ProgramRun run = RunProgram(args);
    return {run.exit_code, run.out + run.err};
}

// The readers exit 0 even after errors: their words for trouble tell.
bool ReportsTrouble(const std::string& output) {
    std::string lower = output;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* sign : {"error", "warning", "unable", "corrupt", "invalid"}) {
        if (lower.find(sign) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    const std::string text = ReadText(path);
    return {text.begin(), text.end()};
}

void ExpectPassesCheck(const fs::path& path) {
    const PstCheckResult result = CheckPstFile(path);
    for (const std::string& fault : result.faults) ADD_FAILURE() << fault;
    EXPECT_GT(result.nodes, 0u);
}

// pffexport's tree of the file (items only); fails the test on trouble.
fs::path PffExport(const fs::path& file, const fs::path& work) {
    const ToolRun run = RunTool({"pffexport", "-q", "-t", (work / "pff").string(), file.string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_FALSE(ReportsTrouble(run.output)) << run.output;
    return work / "pff.export";
}

// readpst's tree (one file per message and attachment); -j 0 because its
// parallel jobs share one file offset.
fs::path ReadPst(const fs::path& file, const fs::path& work) {
    const fs::path out = work / "readpst";
    fs::create_directories(out);
    const ToolRun run = RunTool({"readpst", "-j", "0", "-S", "-o", out.string(), file.string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_FALSE(ReportsTrouble(run.output)) << run.output;
    // It counts what it could not read as skipped.
    EXPECT_FALSE(std::regex_search(run.output, std::regex("[1-9][0-9]* items skipped"))) << run.output;
    return out;
}

TEST(PstWriter, EmptyStorePassesTheCheckAndOpensInBothReaders) {
    ScratchFolder scratch;
    const fs::path file = scratch.Path() / "empty.pst";
    {
        PstWriter writer(file, "Empty Store");
        writer.Close();
        EXPECT_EQ(writer.Size(), fs::file_size(file));
    }
    // The file ends with its allocation map's stretch.
    EXPECT_EQ((fs::file_size(file) - 0x4400) % (496 * 8 * 64), 0u);
    ExpectPassesCheck(file);

    const ToolRun info = RunTool({"pffinfo", file.string()});
    EXPECT_EQ(info.exit_code, 0);
    EXPECT_FALSE(ReportsTrouble(info.output)) << info.output;
    EXPECT_NE(info.output.find("Subtree, Wastbox, Finder"), std::string::npos) << info.output;
    const fs::path readpst = ReadPst(file, scratch.Path());
    EXPECT_TRUE(fs::exists(readpst / "Empty Store"));
    const fs::path pff = PffExport(file, scratch.Path());
    EXPECT_TRUE(fs::is_directory(pff / "Top of Personal Folders" / "Deleted Items"));
}

TEST(PstWriter, FoldersMessagesRecipientsAndAttachmentsReadBackInBothReaders) {
    ScratchFolder scratch;
    const fs::path file = scratch.Path() / "mail.pst";
    // Attachments of one block, of an XBLOCK tree and, from a file, of an
    // XXBLOCK tree (more than 1021 blocks).
    const std::vector<std::uint8_t> small = PatternBytes(10, 1);
    const std::vector<std::uint8_t> medium = PatternBytes(20000, 2);
    const std::vector<std::uint8_t> large = PatternBytes(8176 * 1021 + 5000, 3);
    const fs::path large_file = scratch.Write("large.bin", large);
    const std::string long_body(60000, 'b');
    {
        PstWriter writer(file, "Mail Store");
        const std::uint32_t projects = writer.CreateFolder({"Inbox", "Projects"}, FolderKind::Mail);
        const std::uint32_t inbox = writer.CreateFolder({"inbox"}, FolderKind::Mail);  // found again, any case
        writer.CreateFolder({"Contacts"}, FolderKind::Contacts);
        writer.AddMessage(inbox, MailMessage("Grüße ✓ first", "Hello body", {{"small.txt", small}}));
        OutMessage second = MailMessage("second", long_body, {{"medium.bin", medium}});
        writer::OutAttachment from_file;
        from_file.properties = {TextProperty(0x3707, "large.bin"), TextProperty(0x3704, "large.bin")};
        writer::OutProperty data;
        data.id = 0x3701;
        data.type = 0x0102;
        data.value.file = large_file;
        from_file.properties.push_back(data);
        second.attachments.push_back(std::move(from_file));
        writer.AddMessage(projects, second);
        writer.Close();
    }
    ExpectPassesCheck(file);

    const fs::path pff = PffExport(file, scratch.Path());
    const fs::path top = pff / "Top of Personal Folders";
    EXPECT_TRUE(fs::is_directory(top / "Contacts"));
    const fs::path first = top / "Inbox" / "Message00001";
    EXPECT_NE(ReadText(first / "OutlookHeaders.txt").find("Subject:\t\t\t\tGrüße ✓ first"), std::string::npos)
        << ReadText(first / "OutlookHeaders.txt");
    EXPECT_NE(ReadText(first / "OutlookHeaders.txt").find("Sender name:\t\t\t\tAnn Sender"), std::string::npos);
    EXPECT_EQ(ReadText(first / "Message.txt"), "Hello body");
    const std::string recipients = ReadText(first / "Recipients.txt");
    EXPECT_NE(recipients.find("Bob Reader"), std::string::npos) << recipients;
    EXPECT_NE(recipients.find("cid@example.com"), std::string::npos) << recipients;
    EXPECT_EQ(ReadBytes(first / "Attachments" / "1_small.txt"), small);
    const fs::path second = top / "Inbox" / "Projects" / "Message00001";
    EXPECT_EQ(ReadText(second / "Message.txt"), long_body);
    EXPECT_EQ(ReadBytes(second / "Attachments" / "1_medium.bin"), medium);
    EXPECT_EQ(ReadBytes(second / "Attachments" / "2_large.bin"), large);

    const fs::path readpst = ReadPst(file, scratch.Path());
    const fs::path store = readpst / "Mail Store";
    // readpst numbers a folder's messages after its subfolders.
    const std::string inbox_message = ReadText(store / "Inbox" / "2");
    EXPECT_NE(inbox_message.find("Subject: =?utf-8?"), std::string::npos) << inbox_message;
    EXPECT_NE(inbox_message.find("From: \"Ann Sender\" <ann@example.com>"), std::string::npos) << inbox_message;
    EXPECT_NE(inbox_message.find("To: Bob Reader\n"), std::string::npos) << inbox_message;
    EXPECT_NE(inbox_message.find("Cc: Cid Copy\n"), std::string::npos) << inbox_message;
    EXPECT_NE(inbox_message.find("Hello body"), std::string::npos);
    EXPECT_EQ(ReadBytes(store / "Inbox" / "2-small.txt"), small);
    EXPECT_EQ(ReadBytes(store / "Inbox" / "Projects" / "1-medium.bin"), medium);
    EXPECT_EQ(ReadBytes(store / "Inbox" / "Projects" / "1-large.bin"), large);
}

// The items of every folder of a file as our quick scan finds them.
struct ScannedFile {
    std::map<std::string, std::string> folder_classes;  // path -> container class
    std::map<std::string, std::vector<std::unique_ptr<SourceItem>>> items;
    std::size_t lost_or_deleted = 0;
};

void CollectFolders(CPstRecovery& session, const RecordingFolderTree& tree, TreeItem parent, const std::string& path,
                    const SourcePropertyNames& names, ScannedFile& out) {
    for (TreeItem item = tree.GetFirstChild(parent); item != kNoTreeItem; item = tree.GetNextSibling(item)) {
        const std::string full = path.empty() ? tree.GetText(item) : path + "/" + tree.GetText(item);
        const long index = session.FindTreeItemIndex(item);
        if (index >= 0) {
            const FolderEntry& entry = session.folders[static_cast<std::size_t>(index)];
            out.folder_classes[full] = entry.container_class;
            std::vector<ItemRef> refs;
            refs = EnumFolderChildren(session.reader, session.reader.nbt_root, entry.nid).value;
            for (const ItemRef& ref : refs) {
                if (ref.status != 0) ++out.lost_or_deleted;
                auto source = std::make_unique<SourceItem>();
                if (ReadSourceItem(SourceReader(session), names, ref, *source)) out.items[full].push_back(std::move(source));
            }
        }
        CollectFolders(session, tree, item, full, names, out);
    }
}

ScannedFile ScanFile(CPstRecovery& session, const fs::path& file) {
    ScannedFile out;
    EXPECT_TRUE(session.OpenSourceFile(file));
    RecordingFolderTree tree;
    session.Wire({.folder_tree = &tree, .source_root_item = tree.InsertItem(kTreeRoot, "file", 0, 0, false)});
    RunScanPasses(session, tree, RecoveryMode::Quick);
    SourcePropertyNames names;
    names.Load(SourceReader(session));
    CollectFolders(session, tree, session.SourceRootItem(), "", names, out);
    return out;
}

const writer::OutProperty* FindProperty(const std::vector<writer::OutProperty>& properties, std::uint16_t id) {
    for (const auto& p : properties) {
        if (p.id == id && !p.name) return &p;
    }
    return nullptr;
}

std::string TextOf(const writer::OutProperty* p) { return p == nullptr ? "(none)" : Utf16LeToUtf8(p->value.bytes); }

// A subject as read, without the marker and length character it is stored with.
std::string SubjectOf(const std::vector<writer::OutProperty>& properties) {
    const writer::OutProperty* p = FindProperty(properties, 0x0037);
    if (p == nullptr) return "(none)";
    const std::vector<std::uint8_t>& bytes = p->value.bytes;
    if (bytes.size() < 4 || bytes[0] != 0x01 || bytes[1] != 0x00) return "(not marked)";
    return Utf16LeToUtf8(std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end()));
}

TEST(PstWriter, OurScanReadsBackFoldersNamedPropertiesAndAttachedMessages) {
    ScratchFolder scratch;
    const fs::path file = scratch.Path() / "round.pst";
    writer::PropertyName numeric{GuidFromBytes(std::vector<std::uint8_t>{0x03, 0x20, 0x06, 0x00, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}),
                                 0x8554, ""};
    writer::PropertyName string_name{GuidFromBytes(std::vector<std::uint8_t>{0x29, 0x03, 0x02, 0x00, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}),
                                     0, "Keywords-Ünïcode"};
    {
        PstWriter writer(file, "Round Trip");
        const std::uint32_t tasks = writer.CreateFolder({"Work", "Tasks"}, FolderKind::Tasks);
        writer.CreateFolder({"Calendar"}, FolderKind::Calendar);
        writer.CreateFolder({"Journal"}, FolderKind::Journal);
        writer.CreateFolder({"Notes"}, FolderKind::Notes);

        OutMessage message = MailMessage("outer", "outer body", {{"a.txt", PatternBytes(100, 7)}});
        writer::OutProperty named_version = TextProperty(0, "16.0");
        named_version.name = numeric;
        message.properties.push_back(named_version);
        writer::OutProperty named_words = TextProperty(0, "alpha");
        named_words.name = string_name;
        message.properties.push_back(named_words);
        // An 8-bit subject-like property in Windows-1252 ("café").
        writer::OutProperty topic;
        topic.id = 0x0070;
        topic.type = 0x001E;
        topic.value.bytes = {'c', 'a', 'f', 0xE9};
        message.properties.push_back(topic);

        writer::OutAttachment attached;
        attached.properties = {TextProperty(0x3001, "inner message")};
        attached.embedded = std::make_unique<OutMessage>(MailMessage("inner", "inner body", {{"deep.bin", PatternBytes(30, 9)}}));
        message.attachments.push_back(std::move(attached));
        writer.AddMessage(tasks, message);
        writer.Close();
    }
    ExpectPassesCheck(file);

    CPstRecovery session({});
    ScannedFile scanned = ScanFile(session, file);
    EXPECT_EQ(scanned.lost_or_deleted, 0u);
    EXPECT_EQ(scanned.folder_classes["Top of Personal Folders/Work/Tasks"], "IPF.Task");
    EXPECT_EQ(scanned.folder_classes["Top of Personal Folders/Work"], "IPF.Task");
    EXPECT_EQ(scanned.folder_classes["Top of Personal Folders/Calendar"], "IPF.Appointment");
    EXPECT_EQ(scanned.folder_classes["Top of Personal Folders/Journal"], "IPF.Journal");
    EXPECT_EQ(scanned.folder_classes["Top of Personal Folders/Notes"], "IPF.StickyNote");
    EXPECT_EQ(scanned.folder_classes.count("Top of Personal Folders/Deleted Items"), 1u);

    ASSERT_EQ(scanned.items["Top of Personal Folders/Work/Tasks"].size(), 1u);
    const OutMessage& read = scanned.items["Top of Personal Folders/Work/Tasks"][0]->message;
    EXPECT_EQ(SubjectOf(read.properties), "outer");
    EXPECT_EQ(TextOf(FindProperty(read.properties, 0x0070)), "café");  // widened to UTF-16
    ASSERT_EQ(read.recipients.size(), 2u);
    EXPECT_EQ(TextOf(FindProperty(read.recipients[1], 0x3003)), "cid@example.com");

    std::set<std::string> named;
    for (const auto& p : read.properties) {
        if (p.name) named.insert((p.name->IsString() ? p.name->name : std::to_string(p.name->lid)) + "=" + Utf16LeToUtf8(p.value.bytes));
    }
    EXPECT_EQ(named, (std::set<std::string>{std::to_string(0x8554) + "=16.0", "Keywords-Ünïcode=alpha"}));

    ASSERT_EQ(read.attachments.size(), 2u);
    ASSERT_TRUE(read.attachments[1].embedded);
    const OutMessage& inner = *read.attachments[1].embedded;
    EXPECT_EQ(SubjectOf(inner.properties), "inner");
    EXPECT_EQ(TextOf(FindProperty(inner.properties, 0x1000)), "inner body");
    ASSERT_EQ(inner.attachments.size(), 1u);
    const writer::OutProperty* deep = FindProperty(inner.attachments[0].properties, 0x3701);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->value.bytes, PatternBytes(30, 9));
}

TEST(PstWriter, AFolderOfManyItemsKeepsEveryItem) {
    // Enough rows that the contents table's rows, row index and heap each
    // spread over several blocks.
    constexpr int kItems = 1500;
    ScratchFolder scratch;
    const fs::path file = scratch.Path() / "many.pst";
    std::vector<std::uint64_t> sizes;
    {
        PstWriter writer(file, "Many");
        const std::uint32_t folder = writer.CreateFolder({"Bulk"}, FolderKind::Mail);
        for (int i = 0; i < kItems; ++i) {
            writer.AddMessage(folder, MailMessage("item " + std::to_string(i), "body " + std::to_string(i)));
            if (i % 100 == 0) sizes.push_back(writer.Size());
        }
        const std::uint64_t before_close = writer.Size();
        writer.Close();
        // The size told before closing is what closing makes, within one
        // allocation-map stretch.
        EXPECT_LE(writer.Size(), before_close + 496 * 8 * 64);
        EXPECT_GE(writer.Size() + 496 * 8 * 64, before_close);
        EXPECT_EQ(writer.Size(), fs::file_size(file));
        EXPECT_EQ(writer.MessageCount(), static_cast<std::size_t>(kItems));
    }
    EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
    EXPECT_LT(sizes.front(), sizes.back());
    ExpectPassesCheck(file);

    const fs::path pff = PffExport(file, scratch.Path());
    std::size_t exported = 0;
    for (const auto& entry : fs::directory_iterator(pff / "Top of Personal Folders" / "Bulk")) {
        exported += entry.path().filename().string().rfind("Message", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(exported, static_cast<std::size_t>(kItems));
    EXPECT_NE(ReadText(pff / "Top of Personal Folders" / "Bulk" / "Message01500" / "Message.txt").find("body 1499"),
              std::string::npos);

    CPstRecovery session({});
    ScannedFile scanned = ScanFile(session, file);
    EXPECT_EQ(scanned.items["Top of Personal Folders/Bulk"].size(), static_cast<std::size_t>(kItems));
    EXPECT_EQ(scanned.lost_or_deleted, 0u);
}

TEST(PstWriter, SplittingBySizeKeepsEveryItemOnce) {
    // A save that starts a new file whenever the current one has reached
    // the limit, as the save pipeline splits.
    constexpr int kItems = 2000;
    constexpr std::uint64_t kLimit = 1 << 20;
    ScratchFolder scratch;
    std::vector<fs::path> files;
    std::unique_ptr<PstWriter> writer;
    std::uint32_t folder = 0;
    for (int i = 0; i < kItems; ++i) {
        if (!writer || writer->Size() >= kLimit) {
            if (writer) writer->Close();
            files.push_back(scratch.Path() / ("part" + std::to_string(files.size()) + ".pst"));
            writer = std::make_unique<PstWriter>(files.back(), "Part");
            folder = writer->CreateFolder({"Inbox"}, FolderKind::Mail);
        }
        writer->AddMessage(folder, MailMessage("split " + std::to_string(i), std::string(400, 'z')));
    }
    writer->Close();
    ASSERT_GE(files.size(), 3u);

    std::multiset<std::string> subjects;
    for (const fs::path& file : files) {
        // Each part stays near the limit: one item and the closing pages more.
        EXPECT_LT(fs::file_size(file), kLimit + 496 * 8 * 64);
        ExpectPassesCheck(file);
        CPstRecovery session({});
        ScannedFile scanned = ScanFile(session, file);
        EXPECT_EQ(scanned.lost_or_deleted, 0u);
        for (const auto& item : scanned.items["Top of Personal Folders/Inbox"]) {
            subjects.insert(SubjectOf(item->message.properties));
        }
    }
    ASSERT_EQ(subjects.size(), static_cast<std::size_t>(kItems));
    for (int i = 0; i < kItems; ++i) EXPECT_EQ(subjects.count("split " + std::to_string(i)), 1u) << i;
    const fs::path work = scratch.Path() / "last";
    fs::create_directories(work);
    ReadPst(files.back(), work);
}

// The message bags of a file's node B-tree with their subjects as our reader
// shows them, in node order.
std::vector<std::string> ReaderSubjects(const fs::path& file) {
    CPstRecovery session({});
    EXPECT_TRUE(session.OpenSourceFile(file));
    std::vector<std::string> subjects;
    ForEachMessageBag(session, [&](const NbtEntry&, CPropertyBag& bag) { subjects.push_back(bag.GetString(0x0037, true)); });
    return subjects;
}

TEST(PstWriter, SubjectsAreStoredWithTheirMarkerPrefixAndNormalizedSubject) {
    struct Case {
        const char* name;
        std::string subject;       // as the message gives it (UTF-8; "\x01" marks a stored form)
        std::string own_prefix;    // 0x003D of the message, when not empty
        std::string shown;         // what every reader shows
        std::size_t prefix_length; // said by the length character
        std::string normalized;    // 0x0E1D written
    };
    const Case cases[] = {
        {"plain ASCII", "hello", "", "hello", 0, "hello"},
        {"Chinese, no marker", "中文主题", "", "中文主题", 0, "中文主题"},
        {"Chinese, copied with its marker", "\x01\x01中文主题", "", "中文主题", 0, "中文主题"},
        {"marked reply", "\x01\x05RE: 中文主题", "", "RE: 中文主题", 4, "中文主题"},
        {"reply with its own prefix", "AW: Grüße", "AW: ", "AW: Grüße", 4, "Grüße"},
        {"prefix that is not the subject's start", "Ünïcode first", "RE: ", "Ünïcode first", 0, "Ünïcode first"},
        {"marker whose length runs past the text", "\x01\x30" "ab", "", "ab", 0, "ab"},
    };
    ScratchFolder scratch;
    const fs::path file = scratch.Path() / "subjects.pst";
    {
        PstWriter writer(file, "Subjects");
        const std::uint32_t inbox = writer.CreateFolder({"Inbox"}, FolderKind::Mail);
        for (const Case& c : cases) {
            OutMessage message = MailMessage(c.subject, std::string("body of ") + c.name);
            if (!c.own_prefix.empty()) message.properties.push_back(TextProperty(0x003D, c.own_prefix));
            writer.AddMessage(inbox, message);
        }
        writer.Close();
    }
    ExpectPassesCheck(file);

    const fs::path pff = PffExport(file, scratch.Path());
    CPstRecovery session({});
    ScannedFile scanned = ScanFile(session, file);
    const auto& items = scanned.items["Top of Personal Folders/Inbox"];
    ASSERT_EQ(items.size(), std::size(cases));
    const std::vector<std::string> ours = ReaderSubjects(file);
    ASSERT_EQ(ours.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        char folder[32];
        std::snprintf(folder, sizeof folder, "Message%05zu", i + 1);
        const std::string headers = ReadText(pff / "Top of Personal Folders" / "Inbox" / folder / "OutlookHeaders.txt");
        EXPECT_NE(headers.find("Subject:\t\t\t\t" + c.shown + "\n"), std::string::npos) << c.name << "\n" << headers;
        EXPECT_EQ(ours[i], c.shown) << c.name;

        const auto& properties = items[i]->message.properties;
        EXPECT_EQ(SubjectOf(properties), c.shown) << c.name;
        const writer::OutProperty* subject = FindProperty(properties, 0x0037);
        ASSERT_NE(subject, nullptr);
        EXPECT_EQ(subject->value.bytes[2], c.prefix_length + 1) << c.name;  // the length character
        // The prefix property stays as the message has it.
        EXPECT_EQ(TextOf(FindProperty(properties, 0x003D)), c.own_prefix.empty() ? "(none)" : c.own_prefix) << c.name;
        EXPECT_EQ(TextOf(FindProperty(properties, 0x0E1D)), c.normalized) << c.name;
        EXPECT_EQ(TextOf(FindProperty(properties, 0x0070)), c.normalized) << c.name;
    }

    // readpst drops the marker as well.
    const fs::path readpst = ReadPst(file, scratch.Path());
    std::string all;
    for (const auto& entry : fs::directory_iterator(readpst / "Subjects" / "Inbox")) all += ReadText(entry.path());
    EXPECT_NE(all.find("Subject: hello\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("\x01"), std::string::npos);
}

// A compressed RTF value made by hand: header fields as given, then data.
std::vector<std::uint8_t> RtfValue(std::uint32_t compressed_size, std::uint32_t raw_size, std::uint32_t type,
                                   std::uint32_t crc, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> value(16);
    for (int i = 0; i < 4; ++i) {
        value[i] = static_cast<std::uint8_t>(compressed_size >> (8 * i));
        value[4 + i] = static_cast<std::uint8_t>(raw_size >> (8 * i));
        value[8 + i] = static_cast<std::uint8_t>(type >> (8 * i));
        value[12 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
    value.insert(value.end(), data.begin(), data.end());
    return value;
}

TEST(PstWriter, CompressedRtfIsCarriedOnlyWithAHeaderThatMatchesItsStream) {
    // The published example stream of "{\rtf1\ansi\ansicpg1252\pard hello world}\r\n".
    const std::vector<std::uint8_t> data = {0x03, 0x00, 0x0a, 0x00, 0x72, 0x63, 0x70, 0x67, 0x31, 0x32, 0x35, 0x42,
                                            0x32, 0x0a, 0xf3, 0x20, 0x68, 0x65, 0x6c, 0x09, 0x00, 0x20, 0x62, 0x77,
                                            0x05, 0xb0, 0x6c, 0x64, 0x7d, 0x0a, 0x80, 0x0f, 0xa0};
    const std::string text = "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n";
    constexpr std::uint32_t kLzfu = 0x75465A4C, kCrc = 0xA7C7C5F1;
    const std::vector<std::uint8_t> intact = RtfValue(0x2D, 0x2B, kLzfu, kCrc, data);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> value;
        bool kept_as_is;   // else re-stored, or left out when no text is expected
        std::string text;  // the RTF our reader and pffexport give; empty: no RTF body
    };
    const Case cases[] = {
        {"intact", intact, true, text},
        {"raw size 4 GiB", RtfValue(0x2D, 0xFFFFFFFFu, kLzfu, kCrc, data), false, text},
        {"raw size 0", RtfValue(0x2D, 0, kLzfu, kCrc, data), false, text},
        {"raw size small", RtfValue(0x2D, 10, kLzfu, kCrc, data), false, text},
        {"CRC wrong", RtfValue(0x2D, 0x2B, kLzfu, 0x12345678, data), false, text},
        {"unknown compression type", RtfValue(0x2D, 0x2B, 0x11111111, kCrc, data), false, ""},
    };
    ScratchFolder scratch;
    const fs::path file = scratch.Path() / "rtf.pst";
    {
        PstWriter writer(file, "Rtf");
        const std::uint32_t inbox = writer.CreateFolder({"Inbox"}, FolderKind::Mail);
        for (const Case& c : cases) {
            // Without a plain body, so that pffexport exports the RTF one.
            OutMessage message = MailMessage(c.name, "");
            std::erase_if(message.properties, [](const writer::OutProperty& p) { return p.id == 0x1000; });
            message.properties.push_back(BinaryProperty(0x1009, c.value));
            writer.AddMessage(inbox, message);
        }
        writer.Close();
    }
    ExpectPassesCheck(file);

    CPstRecovery session({});
    ScannedFile scanned = ScanFile(session, file);
    const auto& items = scanned.items["Top of Personal Folders/Inbox"];
    ASSERT_EQ(items.size(), std::size(cases));
    const fs::path pff = PffExport(file, scratch.Path());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const writer::OutProperty* rtf = FindProperty(items[i]->message.properties, 0x1009);
        char folder[32];
        std::snprintf(folder, sizeof folder, "Message%05zu", i + 1);
        const fs::path exported = pff / "Top of Personal Folders" / "Inbox" / folder / "Message.rtf";
        if (c.text.empty()) {
            EXPECT_EQ(rtf, nullptr) << c.name;
            EXPECT_FALSE(fs::exists(exported)) << c.name;
            continue;
        }
        ASSERT_NE(rtf, nullptr) << c.name;
        if (c.kept_as_is) { EXPECT_EQ(rtf->value.bytes, c.value) << c.name; }
        const DecodedRtf decoded = DecodeCompressedRtf(rtf->value.bytes);
        EXPECT_TRUE(decoded.Intact() && decoded.crc_matches) << c.name;
        EXPECT_EQ(std::string(decoded.text.begin(), decoded.text.end()), c.text) << c.name;
        // pffexport ends the file it makes with a NUL.
        std::string exported_text = ReadText(exported);
        if (!exported_text.empty() && exported_text.back() == '\0') exported_text.pop_back();
        EXPECT_EQ(exported_text, c.text) << c.name;
    }
    ReadPst(file, scratch.Path());
}

TEST(PstWriter, AWriterDroppedWithoutCloseLeavesAReadableFile) {
    ScratchFolder scratch;
    const fs::path file = scratch.Path() / "dropped.pst";
    {
        PstWriter writer(file, "Dropped");
        const std::uint32_t folder = writer.CreateFolder({"Inbox"}, FolderKind::Mail);
        for (int i = 0; i < 3; ++i) writer.AddMessage(folder, MailMessage("kept " + std::to_string(i), "body"));
    }
    ExpectPassesCheck(file);
    CPstRecovery session({});
    ScannedFile scanned = ScanFile(session, file);
    EXPECT_EQ(scanned.items["Top of Personal Folders/Inbox"].size(), 3u);
}

TEST(PstWriter, AnUnwritableFileIsAnError) {
    EXPECT_THROW(PstWriter("/nonexistent-folder/x.pst", "x"), writer::WriteError);
}

// The messages of a file in all its folders, as our quick scan finds them.
std::size_t ScannedMessageCount(const fs::path& file) {
    CPstRecovery session({});
    ScannedFile scanned = ScanFile(session, file);
    EXPECT_EQ(scanned.lost_or_deleted, 0u);
    std::size_t count = 0;
    for (const auto& [folder, items] : scanned.items) count += items.size();
    return count;
}

TEST(PstWriter, AFileStoppedBetweenAnyTwoWritesHoldsItsLastCommitOnceCutBack) {
    // The file as a writer killed after each message leaves it: cut back to
    // its last commit, it passes the strict check and holds the messages
    // committed so far. Messages go to one folder, then the other, then the
    // first again, so that a commit frees tables that an older commit wrote
    // into a stretch long finished.
    ScratchFolder scratch;
    const fs::path file = scratch.Path() / "live.pst";
    PstWriter writer(file, "Live");
    const std::uint32_t inbox = writer.CreateFolder({"Inbox"}, FolderKind::Mail);
    const std::uint32_t sent = writer.CreateFolder({"Sent"}, FolderKind::Mail);
    std::set<writer::CommitState> states;
    constexpr int kMessages = 44;
    for (int i = 0; i < kMessages; ++i) {
        // Large enough that the blocks reach the disk between commits.
        writer.AddMessage((i / 16) % 2 == 0 ? inbox : sent,
                          MailMessage("live " + std::to_string(i), std::string(2000 + i, 'a' + i % 26),
                                      {{"p.bin", PatternBytes(150000, i)}}));
        if (i % 8 == 7) writer.Commit();
        const fs::path copy = scratch.Path() / "copy.pst";
        fs::remove(copy);
        fs::copy_file(file, copy);
        std::string why;
        const writer::CommitState state = writer::TruncateToLastCommit(copy, why);
        states.insert(state);
        ASSERT_TRUE(state == writer::CommitState::kWhole || state == writer::CommitState::kCutBack) << why;
        EXPECT_EQ(fs::file_size(copy), writer.CommittedSize());
        const PstCheckResult result = CheckPstFile(copy);
        for (const std::string& fault : result.faults) ADD_FAILURE() << "after message " << i << ": " << fault;
        EXPECT_EQ(ScannedMessageCount(copy), writer.CommittedMessageCount()) << "after message " << i;
        if (i == kMessages - 1) {
            // The independent readers read a cut-back copy too.
            const fs::path work = scratch.Path() / "readers";
            fs::create_directories(work);
            ReadPst(copy, work);
            PffExport(copy, work);
        }
    }
    // Some copies held bytes after their commit, and commits came along the way.
    EXPECT_TRUE(states.count(writer::CommitState::kCutBack));
    EXPECT_EQ(writer.CommittedMessageCount(), 40u);
    writer.Close();
    ExpectPassesCheck(file);
    EXPECT_EQ(ScannedMessageCount(file), static_cast<std::size_t>(kMessages));
}

// The longest run of free units a stretch's allocation map gives, against
// the byte its free map keeps (a file of 128 stretches and more has them).
void ExpectFreeMapsAgreeWithAllocationMaps(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const auto read_page = [&](std::uint64_t offset) {
        std::vector<std::uint8_t> page(512, 0);
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(page.data()), 512);
        return page;
    };
    const std::uint64_t intervals = (fs::file_size(file) - writer::kFirstAMapOffset) / writer::kAMapInterval;
    ASSERT_GT(intervals, 128u);
    const std::vector<std::uint8_t> fmap = read_page(writer::MapPagesOfInterval(128).fmap);
    for (std::uint64_t index = 128; index < intervals && index < 128 + 496; ++index) {
        const std::vector<std::uint8_t> amap = read_page(writer::kFirstAMapOffset + index * writer::kAMapInterval);
        unsigned longest = 0, run = 0;
        for (unsigned unit = 0; unit < 496 * 8; ++unit) {
            run = (amap[unit / 8] & (0x80 >> (unit % 8))) ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        EXPECT_EQ(fmap[index - 128], std::min(longest, 255u)) << "stretch " << index;
    }
}

int stop_at_commit = 0;
writer::CommitStep stop_at_step = writer::CommitStep::kPagesWritten;
int commits_begun = 0;

void StopDeadAtCommitStep(writer::CommitStep step) {
    if (step == writer::CommitStep::kPagesWritten) ++commits_begun;
    if (step == stop_at_step && commits_begun == stop_at_commit) ::_exit(9);
}

// A writer that dies at any step of a commit (a child process that ends at
// once, as a killed one does) leaves a file that, repaired, passes the
// strict check and holds the messages of the last header: the earlier
// commit's before the header is written, the new one's after. The file is
// past its first free map, and the stopped commit frees pages and tables of
// the one before (the maps it wrote call the kept trees' pages free).
TEST(PstWriter, AWriterStoppedAtAnyStepOfACommitLeavesItsLastHeadersFileOnceRepaired) {
    constexpr std::uint32_t kFirst = 34, kSecond = 6;  // 1 MB each: 34 MB, more than 128 stretches
    const struct {
        const char* name;
        writer::CommitStep step;
        std::uint64_t held;
    } cases[] = {
        {"pages written", writer::CommitStep::kPagesWritten, kFirst},
        {"maps written", writer::CommitStep::kMapsWritten, kFirst},
        {"header written", writer::CommitStep::kHeaderWritten, kFirst + kSecond},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const fs::path file = scratch.Path() / "stopped.pst";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                PstWriter writer(file, "Stopped");
                const std::uint32_t inbox = writer.CreateFolder({"Inbox"}, FolderKind::Mail);
                const std::uint32_t sent = writer.CreateFolder({"Sent"}, FolderKind::Mail);
                for (std::uint32_t i = 0; i < kFirst; ++i) {
                    writer.AddMessage(i % 2 ? inbox : sent, MailMessage("first " + std::to_string(i), "body",
                                                                        {{"a.bin", PatternBytes(1 << 20, i)}}));
                }
                writer.Commit();
                stop_at_commit = commits_begun + 1;
                stop_at_step = c.step;
                writer::SetCommitStepHook(StopDeadAtCommitStep);
                for (std::uint32_t i = 0; i < kSecond; ++i) {
                    writer.AddMessage(i % 2 ? inbox : sent, MailMessage("second " + std::to_string(i), "body",
                                                                        {{"b.bin", PatternBytes(1 << 20, 100 + i)}}));
                }
                writer.Commit();
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(4);  // the stop never came
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "status " << status;

        std::string why;
        std::uint64_t held = 0;
        const writer::CommitState state = writer::TruncateToLastCommit(file, why, &held);
        ASSERT_TRUE(state == writer::CommitState::kWhole || state == writer::CommitState::kCutBack) << why;
        EXPECT_EQ(held, c.held);
        ExpectPassesCheck(file);
        ExpectFreeMapsAgreeWithAllocationMaps(file);
        EXPECT_EQ(ScannedMessageCount(file), c.held);
        const fs::path work = scratch.Path() / "readers";
        fs::create_directories(work);
        const fs::path pff = PffExport(file, work);
        std::uint64_t exported = 0;
        for (const char* folder : {"Inbox", "Sent"}) {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(pff / "Top of Personal Folders" / folder, error)) {
                exported += entry.path().filename().string().rfind("Message", 0) == 0 ? 1 : 0;
            }
        }
        EXPECT_EQ(exported, c.held);
    }
}

// A writer killed in a large folder loses the messages of about its last
// two seconds, not the quarter of the folder that commits would wait for if
// they only went by their cost. The writer runs in a child process paced by
// a clock that goes 4 ms per message (2 s are 500 messages); it tells each
// commit through a pipe and is killed (SIGKILL) while it waits after the
// last message. Cut back to its last commit, the file holds exactly the
// messages that commit reported, for our check, our scan and pffexport.
TEST(PstWriter, AWriterKilledInALargeFolderLosesOnlyItsLastSeconds) {
    constexpr std::uint32_t kMessages = 3200;
    constexpr std::uint32_t kMessagesIn2Seconds = 500;
    constexpr std::uint32_t kAllWritten = 0xFFFFFFFF;
    ScratchFolder scratch;
    const fs::path file = scratch.Path() / "killed.pst";
    int reports[2];
    int hold[2];
    ASSERT_EQ(::pipe(reports), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(reports[0]);
        ::close(hold[1]);
        auto tell = [&](std::uint32_t value) {
            if (::write(reports[1], &value, sizeof value) != sizeof value) ::_exit(3);
        };
        try {
            auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
            PstWriter writer(file, "Killed", [&] { return now; });
            const std::uint32_t folder = writer.CreateFolder({"Bulk"}, FolderKind::Mail);
            for (std::uint32_t i = 0; i < kMessages; ++i) {
                now += std::chrono::milliseconds(4);
                writer.AddMessage(folder, MailMessage("item " + std::to_string(i), "body " + std::to_string(i)));
                if (!writer.CommitDue()) continue;
                writer.Commit();
                tell(static_cast<std::uint32_t>(writer.CommittedMessageCount()));
            }
            tell(kAllWritten);
            char never = 0;
            while (::read(hold[0], &never, 1) != 0) {
            }
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(4);  // the test never lets go of the writer
    }
    ::close(reports[1]);
    ::close(hold[0]);
    std::vector<std::uint32_t> commits;
    std::uint32_t value = 0;
    while (::read(reports[0], &value, sizeof value) == sizeof value && value != kAllWritten) commits.push_back(value);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(reports[0]);
    ::close(hold[1]);
    ASSERT_EQ(value, kAllWritten) << "the writer ended early, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_FALSE(commits.empty());

    const std::uint32_t committed = commits.back();
    EXPECT_LE(kMessages - committed, kMessagesIn2Seconds);
    // Not a commit per message either: at most one per 2 s after the first
    // few hundred messages.
    EXPECT_LE(commits.size(), kMessages / kMessagesIn2Seconds + 8);
    std::string why;
    const writer::CommitState state = writer::TruncateToLastCommit(file, why);
    ASSERT_TRUE(state == writer::CommitState::kWhole || state == writer::CommitState::kCutBack) << why;
    ExpectPassesCheck(file);
    EXPECT_EQ(ScannedMessageCount(file), committed);
    const fs::path pff = PffExport(file, scratch.Path());
    std::size_t exported = 0;
    for (const auto& entry : fs::directory_iterator(pff / "Top of Personal Folders" / "Bulk")) {
        exported += entry.path().filename().string().rfind("Message", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(exported, committed);
}

// Adds "full <i>" messages, each with an attachment of attachment_bytes(i)
// bytes, until a write fails (at most `most`), calling after_added after
// each one taken; the failure names the file, and the writer then takes
// nothing more. How many were taken, or nothing when no write failed.
std::optional<std::size_t> AddMessagesUntilAWriteFails(PstWriter& writer, std::uint32_t folder, int most,
                                                       const std::function<std::size_t(int)>& attachment_bytes,
                                                       const std::function<void(int)>& after_added = {}) {
    std::size_t added = 0;
    for (int i = 0; i < most; ++i) {
        try {
            writer.AddMessage(folder, MailMessage("full " + std::to_string(i), "body",
                                                  {{"p.bin", PatternBytes(attachment_bytes(i), i)}}));
            ++added;
            if (after_added) after_added(i);
        } catch (const writer::WriteError& error) {
            EXPECT_NE(std::string(error.what()).find("full.pst"), std::string::npos) << error.what();
            EXPECT_TRUE(writer.Failed());
            EXPECT_THROW(writer.AddMessage(folder, MailMessage("after", "body")), writer::WriteError);
            return added;
        }
    }
    return std::nullopt;
}

TEST(PstWriter, AFullDiskLeavesTheFileAsOfItsLastCommit) {
    ScratchFolder scratch;
    const fs::path file = scratch.Path() / "full.pst";
    std::size_t committed = 0;
    std::size_t added = 0;
    {
        FileSizeLimit limit(3 << 20);
        PstWriter writer(file, "Full");
        const std::uint32_t inbox = writer.CreateFolder({"Inbox"}, FolderKind::Mail);
        const std::optional<std::size_t> taken = AddMessagesUntilAWriteFails(
            writer, inbox, 400, [](int) { return std::size_t{30000}; },
            [&](int i) {
                if (writer.CommitDue() || i % 10 == 9) writer.Commit();
            });
        ASSERT_TRUE(taken.has_value());
        added = *taken;
        committed = writer.CommittedMessageCount();
        std::string why;
        EXPECT_TRUE(writer.Abandon(why)) << why;
    }
    EXPECT_GT(committed, 0u);
    EXPECT_LT(committed, added + 1);
    ExpectPassesCheck(file);
    EXPECT_EQ(ScannedMessageCount(file), committed);
}

// A disk that fills while messages are written between two commits: the
// file keeps the messages written before the write that failed, as many as
// the room those after them give back lets a commit hold. The room runs out
// as a small file system fills (no space left) or at a file-size limit (the
// file's length counts, so its last map stretch must fit too).
struct FullDiskCase {
    const char* what;
    bool small_disk;
    bool large_last;  // a message too large for what is left comes after the small ones
};

TEST(PstWriter, AFullDiskKeepsTheMessagesWrittenBeforeTheFailedWrite) {
    constexpr std::size_t kRoom = 3u << 20;
    constexpr std::size_t kSmallBytes = 40000;
    constexpr int kSmallBeforeLarge = 30;
    const FullDiskCase cases[] = {
        {"small disk, a large message last", true, true},
        {"small disk, small messages only", true, false},
        {"file-size limit, a large message last", false, true},
        {"file-size limit, small messages only", false, false},
    };
    for (const FullDiskCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch;
        fs::path folder = scratch.Path();
        std::optional<SmallDisk> disk;
        std::optional<FileSizeLimit> limit;
        if (c.small_disk) {
            disk.emplace(scratch.Path() / "disk", kRoom);
            if (!disk->Mounted()) {
                std::printf("no tmpfs could be mounted: %s skipped\n", c.what);
                continue;
            }
            folder = disk->Folder();
        }
        const fs::path file = folder / "full.pst";
        std::size_t added = 0, committed = 0;
        {
            if (!c.small_disk) limit.emplace(kRoom);
            PstWriter writer(file, "Full");
            const std::uint32_t inbox = writer.CreateFolder({"Inbox"}, FolderKind::Mail);
            // No commit after the first: the writer is asked for none.
            const std::optional<std::size_t> taken = AddMessagesUntilAWriteFails(writer, inbox, 200, [&](int i) {
                return c.large_last && i == kSmallBeforeLarge ? kRoom : kSmallBytes;
            });
            ASSERT_TRUE(taken.has_value());
            added = *taken;
            committed = writer.CommittedMessageCount();
            EXPECT_EQ(fs::file_size(file), writer.CommittedSize());
            std::string why;
            EXPECT_TRUE(writer.Abandon(why)) << why;
            limit.reset();
        }
        if (c.large_last) {
            // The large message gives back all the room the commit needs.
            EXPECT_EQ(added, static_cast<std::size_t>(kSmallBeforeLarge));
            EXPECT_EQ(committed, added);
        } else {
            // The messages just before the failed one make room for the
            // commit: a few hundred kilobytes at most, or up to the end of
            // the map stretch under a file-size limit.
            EXPECT_GT(added, 50u);
            EXPECT_LE(committed, added);
            EXPECT_GE(committed + (c.small_disk ? 8 : 15), added);
        }
        ExpectPassesCheck(file);
        EXPECT_EQ(ScannedMessageCount(file), committed);
        if (c.large_last) {
            const fs::path work = scratch.Path() / "readers";
            fs::create_directories(work);
            const fs::path pff = PffExport(file, work);
            std::size_t exported = 0;
            for (const auto& entry : fs::recursive_directory_iterator(pff)) {
                if (entry.is_directory() && entry.path().filename().string().starts_with("Message") &&
                    entry.path().parent_path().filename() != "Attachments") {
                    ++exported;
                }
            }
            EXPECT_EQ(exported, committed);
            ReadPst(file, work);
        }
    }
}

// Adds "full <i>" messages, each with an attachment of 40,000 bytes.
void AddMessagesOf40kB(PstWriter& writer, std::uint32_t folder, int count) {
    for (int i = 0; i < count; ++i) {
        writer.AddMessage(folder, MailMessage("full " + std::to_string(i), "body", {{"p.bin", PatternBytes(40000, i)}}));
    }
}

// The room runs out while the messages since the last commit still wait in
// the writer's buffer: the commit's first write finds none, and the commit
// holds the messages whose blocks did reach the file, but for those whose
// room the commit's tables need.
TEST(PstWriter, ACommitWhoseFirstWriteFindsNoRoomKeepsTheMessagesThatFit) {
    constexpr int kMessages = 20;                  // about 0.8 MB, all buffered
    constexpr std::uint64_t kRoomLeft = 500u << 10;  // less than the buffered blocks take
    for (const ScarceRoom::Kind kind : {ScarceRoom::Kind::kSmallDisk, ScarceRoom::Kind::kFileSizeLimit}) {
        ScratchFolder scratch;
        ScarceRoom room(kind, scratch.Path(), 4u << 20);
        SCOPED_TRACE(room.Name());
        if (!room.Ready()) continue;
        const fs::path file = room.Folder() / "full.pst";
        std::size_t committed = 0;
        {
            PstWriter writer(file, "Full");
            const std::uint32_t inbox = writer.CreateFolder({"Inbox"}, FolderKind::Mail);
            AddMessagesOf40kB(writer, inbox, kMessages);
            ASSERT_EQ(writer.CommittedMessageCount(), 0u);
            ASSERT_TRUE(room.LeaveRoom(writer.CommittedSize(), kRoomLeft));
            EXPECT_THROW(writer.Commit(), writer::WriteError);
            EXPECT_TRUE(writer.Failed());
            committed = writer.CommittedMessageCount();
            EXPECT_EQ(fs::file_size(file), writer.CommittedSize());
            std::string why;
            EXPECT_TRUE(writer.Abandon(why)) << why;
        }
        // What reached the file, less the commit's room: more than a few,
        // fewer than all.
        EXPECT_GE(committed, 4u);
        EXPECT_LT(committed, static_cast<std::size_t>(kMessages));
        ExpectPassesCheck(file);
        EXPECT_EQ(ScannedMessageCount(file), committed);
    }
}

// The room runs out after the messages' blocks, before the commit's own
// writes (its tables, B-tree pages and the rest of its map stretch) are
// done: the commit still holds the messages that leave it room, not only
// those of the commit before.
TEST(PstWriter, ACommitWhoseTablesFindNoRoomKeepsTheMessagesThatFit) {
    constexpr int kMessages = 30;  // about 1.2 MB, five map stretches
    ScratchFolder scratch;
    const fs::path file = scratch.Path() / "full.pst";
    // The same messages each time: the file's layout is the same too.
    auto write_until_the_commit = [&](std::uint64_t file_size_limit, std::size_t& committed) {
        PstWriter writer(file, "Full");
        const std::uint32_t inbox = writer.CreateFolder({"Inbox"}, FolderKind::Mail);
        AddMessagesOf40kB(writer, inbox, kMessages);
        ASSERT_EQ(writer.CommittedMessageCount(), 0u);
        std::optional<FileSizeLimit> limit;
        if (file_size_limit != 0) {
            limit.emplace(file_size_limit);
            EXPECT_THROW(writer.Commit(), writer::WriteError);
            EXPECT_TRUE(writer.Failed());
        } else {
            writer.Commit();
        }
        committed = writer.CommittedMessageCount();
        EXPECT_EQ(fs::file_size(file), writer.CommittedSize());
        std::string why;
        EXPECT_TRUE(writer.Abandon(why)) << why;
    };
    std::size_t committed = 0;
    write_until_the_commit(0, committed);
    ASSERT_EQ(committed, static_cast<std::size_t>(kMessages));
    // Again, where the file cannot reach the end of the map stretch that
    // commit ended in: every message's blocks fit, the commit does not.
    write_until_the_commit(fs::file_size(file) - 1, committed);
    // All but those of the last stretch (about six) and the commit's room.
    EXPECT_GE(committed, static_cast<std::size_t>(kMessages - 10));
    EXPECT_LT(committed, static_cast<std::size_t>(kMessages));
    ExpectPassesCheck(file);
    EXPECT_EQ(ScannedMessageCount(file), committed);
}

TEST(PstWriter, AMessageNestedTooDeeplyIsRefusedAndLeavesNoTrace) {
    ScratchFolder scratch;
    const fs::path file = scratch.Path() / "deep.pst";
    {
        PstWriter writer(file, "Deep");
        const std::uint32_t inbox = writer.CreateFolder({"Inbox"}, FolderKind::Mail);
        writer.AddMessage(inbox, MailMessage("before", "body", {{"a.bin", PatternBytes(9000, 1)}}));
        // Forty levels of attached messages, each with a file of its own:
        // blocks are written before the bound is met.
        OutMessage deep = MailMessage("level 40", "body", {{"x.bin", PatternBytes(9000, 40)}});
        for (int level = 39; level >= 0; --level) {
            OutMessage outer = MailMessage("level " + std::to_string(level), "body",
                                           {{"x.bin", PatternBytes(9000, level)}});
            writer::OutAttachment attached;
            attached.embedded = std::make_unique<OutMessage>(std::move(deep));
            outer.attachments.push_back(std::move(attached));
            deep = std::move(outer);
        }
        EXPECT_THROW(writer.AddMessage(inbox, deep), writer::WriteError);
        EXPECT_FALSE(writer.Failed());
        writer.AddMessage(inbox, MailMessage("after", "body"));
        writer.Close();
    }
    ExpectPassesCheck(file);
    EXPECT_EQ(ScannedMessageCount(file), 2u);
}

TEST(PstWriter, TruncateToLastCommitTellsAFileWithoutAHeader) {
    ScratchFolder scratch;
    const fs::path file = scratch.Path() / "nothing.pst";
    std::ofstream(file) << std::string(600, '\0');
    std::string why;
    EXPECT_EQ(writer::TruncateToLastCommit(file, why), writer::CommitState::kNoCommit);
    EXPECT_NE(why.find("no complete header"), std::string::npos);
    EXPECT_EQ(writer::TruncateToLastCommit(scratch.Path() / "missing.pst", why), writer::CommitState::kFailed);
}

}  // namespace
}  // namespace pst::testing
