#include "writer/dbx_store.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "export/saving/oe_store_writer.h"
#include "support/fixtures.h"
#include "support/undbx_reader.h"
#include "platform/filetime.h"
#include "writer/dbx_file.h"
#include "writer/dbx_message_info.h"

namespace pst {
namespace {

using testing::ExtractWithUndbx;
using testing::ReadAllBytes;
using testing::ScratchFolder;

std::string Message(const std::string& subject, std::size_t body_bytes = 40) {
    std::string m = "From: \"Ann Lee\" <ann@example.com>\r\nTo: bob@example.com\r\nSubject: " + subject +
                    "\r\nDate: Tue, 1 Jul 2003 10:52:37 +0200\r\nMessage-ID: <" + subject +
                    "@example.com>\r\n\r\n";
    for (std::size_t i = 0; m.size() < body_bytes + 200 && i < body_bytes; ++i)
        m += static_cast<char>('a' + (i * 31 + subject.size()) % 26);
    m += "\r\n";
    return m;
}

// What a forked child answered through its pipe, and how it ended.
struct ChildAnswer {
    int status = -1;  // waitpid's status
    std::string bytes;
    bool EndedWell() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs work in a forked child, where a lowered file-size limit and the
// failures it makes stay, and takes what work returns as the child's answer
// (work may also end the child with a status of its own).
ChildAnswer AnswerFromChild(const std::function<std::string()>& work) {
    ChildAnswer answer;
    int ends[2];
    if (::pipe(ends) != 0) return answer;
    const pid_t child = ::fork();
    if (child < 0) return answer;
    if (child == 0) {
        ::close(ends[0]);
        const std::string bytes = work();
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::write(ends[1], bytes.data() + sent, bytes.size() - sent);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ::_exit(99);
            sent += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    while (::waitpid(child, &answer.status, 0) < 0 && errno == EINTR) {
    }
    return answer;
}

template <typename T>
std::string BytesOf(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Writes the message of that subject into the folder through a stream and
// commits it; nothing when either step fails.
std::optional<OeMessageId> CommitMessage(OeStoreFolder& folder, const std::string& subject) {
    auto stream = folder.CreateStream();
    const std::string m = Message(subject);
    if (!stream || !stream->Write(std::span(reinterpret_cast<const std::uint8_t*>(m.data()), m.size()))) {
        return std::nullopt;
    }
    return folder.CommitStream(*stream);
}

// Saves messages into folder paths of the store through the save's logic
// (folders closed in the background, as the save does, or each at once).
void Save(const std::filesystem::path& store_folder, const std::vector<std::pair<std::string, std::string>>& items,
          bool background = true) {
    DbxStore store(store_folder);
    if (background) store.CloseFoldersInBackground();
    OeStoreWriter target(store);
    ASSERT_TRUE(target.CreateOeStore()) << target.Report().message;
    std::string current;
    for (const auto& [path, message] : items) {
        if (path != current) {
            ASSERT_TRUE(target.CreateOeFolderPath(path, kOeRootFolder)) << path;
            current = path;
        }
        MemoryByteSource source(std::vector<std::uint8_t>(message.begin(), message.end()));
        ASSERT_TRUE(target.OePutMessage(source));
    }
    ASSERT_TRUE(target.Close());
    EXPECT_TRUE(target.Report().failures.empty());
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(DbxStore, UndbxExtractsEveryMessageOnceByteEqualPerFolder) {
    for (const bool background : {true, false}) {
        SCOPED_TRACE(background ? "folders closed in the background" : "folders closed at once");
        ScratchFolder scratch;
        const auto store = scratch.Path() / "store";
        std::vector<std::pair<std::string, std::string>> items;
        for (int i = 0; i < 60; ++i) items.push_back({"Inbox\\", Message("in" + std::to_string(i), i * 37)});
        items.push_back({"Inbox\\Sub\\", Message("sub", 5000)});
        items.push_back({"Inbox\\Sub\\", Message("sub", 5000)});  // the same message twice stays twice
        items.push_back({"Sent\\", Message("sent", 0)});
        Save(store, items, background);

        auto extracted = ExtractWithUndbx(store, scratch.Path() / "out");
        ASSERT_TRUE(extracted.ran) << extracted.log;
        std::map<std::string, std::vector<std::string>> expected;
        for (const auto& [path, m] : items) expected[GetPathLevel(path, CountPathLevels(path) - 1)].push_back(m);
        for (auto& [folder, messages] : expected) messages = Sorted(messages);
        EXPECT_EQ(extracted.folders, expected) << extracted.log;
    }
}

// A save killed while the store closes folders in the background: the store
// still reads, every message of a folder whose release the store reported
// done is in it, nothing else but whole messages is, and a second save
// extends it.
TEST(DbxStore, AStoreKilledMidSaveKeepsEveryMessageReportedSaved) {
    constexpr int kFolders = 8;
    constexpr int kPerFolder = 12;
    auto message_of = [](int folder, int i) {
        // Large enough that the store hands written megabytes to the disk.
        return Message("f" + std::to_string(folder) + "m" + std::to_string(i), 24000 + i * 1000);
    };
    std::set<std::string> every;
    for (int f = 0; f < kFolders; ++f)
        for (int i = 0; i < kPerFolder; ++i) every.insert(message_of(f, i));
    // Killed after the store reported that many folders' releases done (the
    // last: after the save ended).
    for (const int kill_after : {0, 1, 3, 6, kFolders}) {
        SCOPED_TRACE("killed after " + std::to_string(kill_after) + " folder(s) reported");
        ScratchFolder scratch;
        const auto store = scratch.Path() / "store";
        int reports[2];
        ASSERT_EQ(::pipe(reports), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(reports[0]);
            DbxStore dbx(store);
            dbx.CloseFoldersInBackground();
            constexpr std::uint8_t kStarted = 0xFE;
            if (!dbx.Initialize() || ::write(reports[1], &kStarted, 1) != 1) ::_exit(2);
            // Each folder whose release came back done is written to the pipe.
            auto report = [&](const std::vector<OeFolderRelease>& outcomes) {
                for (const auto& outcome : outcomes) {
                    const auto folder = static_cast<std::uint8_t>(outcome.ok ? outcome.ticket : 0xFF);
                    if (::write(reports[1], &folder, 1) != 1) ::_exit(3);
                }
            };
            for (int f = 0; f < kFolders; ++f) {
                auto id = dbx.CreateFolder(kOeRootFolder, "F" + std::to_string(f));
                auto folder = id ? dbx.OpenFolder(*id) : nullptr;
                if (!folder) ::_exit(4);
                for (int i = 0; i < kPerFolder; ++i) {
                    const std::string m = message_of(f, i);
                    auto stream = folder->CreateStream();
                    if (!stream || !stream->Write(std::span(reinterpret_cast<const std::uint8_t*>(m.data()), m.size())) ||
                        !folder->CommitStream(*stream)) {
                        ::_exit(5);
                    }
                }
                if (auto outcome = dbx.ReleaseFolder(std::move(folder), static_cast<std::uint64_t>(f))) report({*outcome});
                report(dbx.TakeFolderReleases(false));
            }
            report(dbx.TakeFolderReleases(true));
            if (!dbx.Flush()) ::_exit(6);
            ::pause();  // the parent kills it
            ::_exit(0);
        }
        ::close(reports[1]);
        std::uint8_t started = 0;
        ASSERT_EQ(::read(reports[0], &started, 1), 1);
        ASSERT_EQ(started, 0xFE);
        std::set<int> reported;
        while (static_cast<int>(reported.size()) < kill_after) {
            std::uint8_t folder = 0;
            if (::read(reports[0], &folder, 1) != 1) break;
            ASSERT_NE(folder, 0xFF) << "a folder's release failed";
            reported.insert(folder);
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before the kill: " << status;
        // Releases reported by the time the kill landed count as well.
        for (std::uint8_t folder = 0; ::read(reports[0], &folder, 1) == 1;) reported.insert(folder);
        ::close(reports[0]);
        ASSERT_GE(static_cast<int>(reported.size()), kill_after);

        auto extracted = ExtractWithUndbx(store, scratch.Path() / "out");
        ASSERT_TRUE(extracted.ran) << extracted.log;
        for (const auto& [name, messages] : extracted.folders)
            for (const auto& m : messages) EXPECT_TRUE(every.contains(m)) << name << ": not a whole message";
        for (int f : reported) {
            std::vector<std::string> expected;
            for (int i = 0; i < kPerFolder; ++i) expected.push_back(message_of(f, i));
            EXPECT_EQ(extracted.folders["F" + std::to_string(f)], Sorted(expected)) << "folder " << f;
        }
        // The store opens and takes a second save beside what was left.
        DbxStore reader(store, DbxStoreMode::ReadOnly);
        ASSERT_TRUE(reader.Initialize()) << reader.LastError();
        Save(store, {{"F0\\", Message("second")}});
        auto again = ExtractWithUndbx(store, scratch.Path() / "again");
        ASSERT_TRUE(again.ran) << again.log;
        std::size_t before = 0, after = 0;
        for (const auto& [name, messages] : extracted.folders) before += messages.size();
        for (const auto& [name, messages] : again.folders) after += messages.size();
        EXPECT_EQ(after, before + 1);
    }
}

TEST(DbxStore, AStoreWrittenInTwoSavesHoldsBoth) {
    ScratchFolder scratch;
    const auto store = scratch.Path() / "store";
    Save(store, {{"Inbox\\", Message("first")}, {"Inbox\\Sub\\", Message("first-sub")}});
    const auto folder_list_before = ReadAllBytes(store / kDbxFolderListName);
    Save(store, {{"Inbox\\", Message("second")}, {"Other\\", Message("other")}});

    // The second save extended the files: what the first wrote is still there.
    const auto folder_list_after = ReadAllBytes(store / kDbxFolderListName);
    ASSERT_GT(folder_list_after.size(), folder_list_before.size());
    EXPECT_TRUE(std::equal(folder_list_before.begin() + dbx::kHeaderSize, folder_list_before.end(),
                           folder_list_after.begin() + dbx::kHeaderSize));

    DbxStore reopened(store, DbxStoreMode::ReadOnly);
    ASSERT_TRUE(reopened.Initialize()) << reopened.LastError();
    auto top = reopened.SubFolders(kOeRootFolder);
    ASSERT_TRUE(top);
    ASSERT_EQ(top->size(), 2u);  // Inbox once, and Other
    EXPECT_EQ((*top)[0].name, "Inbox");
    EXPECT_EQ((*top)[0].message_count, 2u);
    EXPECT_EQ((*top)[0].unread_count, 2u);

    auto extracted = ExtractWithUndbx(store, scratch.Path() / "out");
    ASSERT_TRUE(extracted.ran) << extracted.log;
    EXPECT_EQ(extracted.folders["Inbox"], Sorted({Message("first"), Message("second")}));
    EXPECT_EQ(extracted.folders["Sub"], std::vector<std::string>{Message("first-sub")});
    EXPECT_EQ(extracted.folders["Other"], std::vector<std::string>{Message("other")});
}

TEST(DbxStore, HostileNamesKeepEveryCharacterAndGetSafeUniqueFiles) {
    ScratchFolder scratch;
    const auto store_folder = scratch.Path() / "store";
    const std::vector<std::string> names = {
        "Inbox", "inbox", "Folders", "a/b\\c", "..", "", "tab\there", std::string(300, 'L'),
        "Caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x93\xA7 mail", "\xC3\x83\xC2\xA9"};
    {
        DbxStore store(store_folder);
        ASSERT_TRUE(store.Initialize()) << store.LastError();
        for (const auto& name : names) {
            auto id = store.CreateFolder(kOeRootFolder, name);
            ASSERT_TRUE(id) << name << ": " << store.LastError();
            auto folder = store.OpenFolder(*id);
            ASSERT_TRUE(folder) << store.LastError();
            ASSERT_TRUE(CommitMessage(*folder, "in " + name));
        }
        ASSERT_TRUE(store.Flush()) << store.LastError();
    }
    // The folder list gives every name back exactly.
    DbxStore store(store_folder, DbxStoreMode::ReadOnly);
    ASSERT_TRUE(store.Initialize()) << store.LastError();
    auto top = store.SubFolders(kOeRootFolder);
    ASSERT_TRUE(top);
    std::vector<std::string> read_back;
    for (const auto& f : *top) read_back.push_back(f.name);
    EXPECT_EQ(read_back, names);
    // One plain, distinct message file per folder, none replacing the folder list.
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(store_folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(entry.is_regular_file()) << name;
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_TRUE(files.insert(lower).second) << name;
    }
    EXPECT_EQ(files.size(), names.size() + 1);
    auto extracted = ExtractWithUndbx(store_folder, scratch.Path() / "out");
    ASSERT_TRUE(extracted.ran) << extracted.log;
    std::size_t messages = 0;
    for (const auto& [folder, list] : extracted.folders) messages += list.size();
    EXPECT_EQ(messages, names.size()) << extracted.log;
}

TEST(DbxStore, ALargeMessageComesBackWhole) {
    ScratchFolder scratch;
    const auto store = scratch.Path() / "store";
    // Past 16 MiB the message's offset no longer fits in a record's 3 bytes.
    std::string big = Message("big", 0);
    big.reserve(18 * 1024 * 1024);
    while (big.size() < 18 * 1024 * 1024) big += "line of a large message body 0123456789\r\n";
    Save(store, {{"Inbox\\", big}, {"Inbox\\", Message("after")}});
    auto extracted = ExtractWithUndbx(store, scratch.Path() / "out");
    ASSERT_TRUE(extracted.ran) << extracted.log;
    ASSERT_EQ(extracted.folders["Inbox"].size(), 2u) << extracted.log;
    EXPECT_TRUE(extracted.folders["Inbox"][0] == big || extracted.folders["Inbox"][1] == big);
}

// Messages that end on, just before and just after a block's end come back
// whole; each is the first of its folder, so a message of 1986 whole blocks
// ends with the block whose writing sends its first MiB to the file.
TEST(DbxStore, MessagesEndingAroundABlockBoundaryComeBackWhole) {
    constexpr std::size_t kBlock = 512;
    const std::vector<std::size_t> sizes = {300,       kBlock,          kBlock + 1,          2 * kBlock - 1,
                                            2 * kBlock, 2 * kBlock + 1, 1985 * kBlock,       1986 * kBlock,
                                            1986 * kBlock + 1};
    ScratchFolder scratch;
    const auto store = scratch.Path() / "store";
    std::vector<std::pair<std::string, std::string>> items;
    for (const std::size_t size : sizes) {
        std::string m = Message("s" + std::to_string(size), 0);
        for (std::size_t i = 0; m.size() < size; ++i) m += (i % 64 == 63) ? '\n' : static_cast<char>('a' + i % 26);
        m.resize(size);
        items.push_back({"S" + std::to_string(size) + "\\", m});
    }
    Save(store, items);
    auto extracted = ExtractWithUndbx(store, scratch.Path() / "out");
    ASSERT_TRUE(extracted.ran) << extracted.log;
    for (const auto& [path, m] : items) {
        const std::string folder = path.substr(0, path.size() - 1);
        ASSERT_EQ(extracted.folders[folder].size(), 1u) << folder << extracted.log;
        EXPECT_TRUE(extracted.folders[folder][0] == m) << folder;
    }
}

TEST(DbxStore, MessagesAreMarkedUnreadAndAnAbandonedStreamLeavesNothing) {
    ScratchFolder scratch;
    DbxStore store(scratch.Path() / "store");
    ASSERT_TRUE(store.Initialize());
    auto id = store.CreateFolder(kOeRootFolder, "Inbox");
    ASSERT_TRUE(id);
    auto folder = store.OpenFolder(*id);
    const auto file_path = *store.FolderFile(*id);
    const auto size_before = std::filesystem::file_size(file_path);
    {
        auto stream = folder->CreateStream();
        std::vector<std::uint8_t> bytes(3000, 'x');
        ASSERT_TRUE(stream->Write(bytes));
        EXPECT_EQ(folder->CreateStream(), nullptr);  // one stream at a time
    }
    EXPECT_EQ(std::filesystem::file_size(file_path), size_before);
    const auto message = CommitMessage(*folder, "read me");
    ASSERT_TRUE(message);
    const OeMessageId ids[] = {*message};
    ASSERT_TRUE(folder->MarkMessagesAsRead(ids, false));
    folder.reset();
    ASSERT_TRUE(store.Flush());

    std::string error;
    auto file = dbx::DbxFile::Open(file_path, dbx::FileKind::Messages, false, error);
    ASSERT_TRUE(file) << error;
    ASSERT_EQ(file->Values().size(), 1u);
    auto info = file->ReadInfo(file->Values()[0]);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Int(dbx::kMsgFlags).value_or(0) & dbx::kMsgFlagRead, 0u);
    EXPECT_EQ(info->String(dbx::kMsgSubject), "read me");
    EXPECT_EQ(info->String(dbx::kMsgSenderAddress), "ann@example.com");
    EXPECT_EQ(store.FolderProps(*id)->unread_count, 1u);
}

// Marks made one after another on the message committed last and on one
// before it each see what the mark before left, as the file holds it.
TEST(DbxStore, MarksInTurnOnTheLastAndAnEarlierMessageEachSeeTheOneBefore) {
    testing::ScratchFolder scratch;
    DbxStore store(scratch.Path() / "store");
    ASSERT_TRUE(store.Initialize());
    auto id = store.CreateFolder(kOeRootFolder, "Inbox");
    ASSERT_TRUE(id);
    auto folder = store.OpenFolder(*id);
    const auto file_path = *store.FolderFile(*id);
    std::vector<OeMessageId> messages;
    for (const char* subject : {"first", "second"}) {
        const auto message = CommitMessage(*folder, subject);
        ASSERT_TRUE(message);
        messages.push_back(*message);
    }
    const struct {
        std::size_t message;
        bool read;
    } marks[] = {{1, false}, {1, true}, {1, false}, {1, true}, {0, false}};
    for (const auto& mark : marks) {
        const OeMessageId ids[] = {messages[mark.message]};
        ASSERT_TRUE(folder->MarkMessagesAsRead(ids, mark.read));
    }
    folder.reset();
    ASSERT_TRUE(store.Flush());

    std::string error;
    auto file = dbx::DbxFile::Open(file_path, dbx::FileKind::Messages, false, error);
    ASSERT_TRUE(file) << error;
    ASSERT_EQ(file->Values().size(), 2u);
    std::map<std::string, bool> read_by_subject;
    for (std::uint32_t offset : file->Values()) {
        auto info = file->ReadInfo(offset);
        ASSERT_TRUE(info);
        read_by_subject[info->String(dbx::kMsgSubject).value_or("")] =
            (info->Int(dbx::kMsgFlags).value_or(0) & dbx::kMsgFlagRead) != 0;
    }
    EXPECT_EQ(read_by_subject, (std::map<std::string, bool>{{"first", false}, {"second", true}}));
    EXPECT_EQ(store.FolderProps(*id)->unread_count, 1u);
}

TEST(DbxStore, ADamagedStoreIsRefusedAndLeftUntouched) {
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    };
    const std::vector<Case> cases = {
        {"truncated header", [](auto& b) { b.resize(100); }},
        {"wrong signature", [](auto& b) { b[0] ^= 0xFF; }},
        {"root past the end", [](auto& b) { dbx::PutU32(b, dbx::kOffTreeRoot, 0x7FFFFF00); }},
        {"root node that is its own child",
         [](auto& b) {
             const std::uint32_t root = dbx::ReadU32(b, dbx::kOffTreeRoot);
             dbx::PutU32(b, root + 8, root);
         }},
        {"record past the end",
         [](auto& b) {
             const std::uint32_t root = dbx::ReadU32(b, dbx::kOffTreeRoot);
             dbx::PutU32(b, root + dbx::kTreeNodeHeaderSize, 0x7FFFFF00);
         }},
    };
    ScratchFolder scratch;
    const auto good = scratch.Path() / "good";
    Save(good, {{"Inbox\\", Message("kept")}});
    const auto original = ReadAllBytes(good / kDbxFolderListName);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = scratch.Path() / c.name;
        std::filesystem::create_directories(folder);
        auto bytes = original;
        c.damage(bytes);
        testing::WriteAllBytes(folder / kDbxFolderListName, bytes);
        for (auto mode : {DbxStoreMode::ReadWrite, DbxStoreMode::ReadOnly}) {
            DbxStore store(folder, mode);
            EXPECT_FALSE(store.Initialize());
            EXPECT_FALSE(store.LastError().empty());
        }
        EXPECT_EQ(ReadAllBytes(folder / kDbxFolderListName), bytes);
    }
}

TEST(DbxStore, AFolderWithoutAStoreListsAsEmptyWhenOnlyRead) {
    ScratchFolder scratch;
    DbxStore store(scratch.Path(), DbxStoreMode::ReadOnly);
    ASSERT_TRUE(store.Initialize());
    EXPECT_TRUE(store.SubFolders(kOeRootFolder)->empty());
    EXPECT_FALSE(store.CreateFolder(kOeRootFolder, "x"));
    EXPECT_FALSE(std::filesystem::exists(scratch.Path() / kDbxFolderListName));
    DbxStore missing(scratch.Path() / "nothing here", DbxStoreMode::ReadOnly);
    EXPECT_FALSE(missing.Initialize());
}

// A message that meets a full disk is not counted and the file is cut back
// behind the message before it; the smaller ones after it still fit and are
// saved: the store holds exactly the messages reported saved, each whole.
TEST(DbxStore, AFullDiskLosesOnlyTheMessageThatDidNotFit) {
    for (const bool background : {true, false}) {
        SCOPED_TRACE(background ? "folders closed in the background" : "folders closed at once");
        ScratchFolder scratch;
        const auto store = scratch.Path() / "store";
        std::vector<std::string> messages;
        for (int i = 0; i < 12; ++i) messages.push_back(Message("m" + std::to_string(i), i == 6 ? 60000 : 300));
        const ChildAnswer child = AnswerFromChild([&] {
            // The disk is full at 48 KiB per file.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{48 * 1024, 48 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            DbxStore dbx(store);
            if (background) dbx.CloseFoldersInBackground();
            OeStoreWriter target(dbx);
            if (!target.CreateOeStore() || !target.CreateOeFolderPath("Inbox\\", kOeRootFolder)) ::_exit(2);
            std::uint32_t saved = 0;
            for (std::size_t i = 0; i < messages.size(); ++i) {
                MemoryByteSource source(std::vector<std::uint8_t>(messages[i].begin(), messages[i].end()));
                if (target.OePutMessage(source)) saved |= 1u << i;
            }
            const std::uint32_t closed = target.Close() ? 1 : 0;
            const std::uint32_t counted = static_cast<std::uint32_t>(target.Report().messages_saved);
            return BytesOf(std::array<std::uint32_t, 3>{saved, closed, counted});
        });
        std::array<std::uint32_t, 3> answer{};
        ASSERT_TRUE(child.EndedWell()) << child.status;
        ASSERT_EQ(child.bytes.size(), sizeof answer);
        std::memcpy(answer.data(), child.bytes.data(), sizeof answer);
        EXPECT_EQ(answer[0], 0xFFFu & ~(1u << 6));
        EXPECT_EQ(answer[1], 1u);
        EXPECT_EQ(answer[2], 11u);

        auto extracted = ExtractWithUndbx(store, scratch.Path() / "out");
        ASSERT_TRUE(extracted.ran) << extracted.log;
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (i != 6) expected.push_back(messages[i]);
        }
        EXPECT_EQ(Sorted(extracted.folders["Inbox"]), Sorted(expected));
        // Every saved message is marked unread, the one before the message that
        // did not fit too (its mark went out with that message's write).
        DbxStore reader(store, DbxStoreMode::ReadOnly);
        ASSERT_TRUE(reader.Initialize());
        const auto inbox = reader.SubFolders(kOeRootFolder);
        ASSERT_TRUE(inbox && inbox->size() == 1u);
        EXPECT_EQ(inbox->front().unread_count, 11u);
        std::string error;
        auto file = dbx::DbxFile::Open(*reader.FolderFile(inbox->front().id), dbx::FileKind::Messages, false, error);
        ASSERT_TRUE(file) << error;
        ASSERT_EQ(file->Values().size(), 11u);
        for (std::uint32_t offset : file->Values()) {
            const auto info = file->ReadInfo(offset);
            ASSERT_TRUE(info);
            EXPECT_EQ(info->Int(dbx::kMsgFlags).value_or(dbx::kMsgFlagRead) & dbx::kMsgFlagRead, 0u)
                << info->String(dbx::kMsgSubject).value_or("");
        }
    }
}

// While the disk has room, committed messages wait in memory and go to the
// file many at a time, not a write each. A write that then fails (the
// file-size limit lowered behind the store's back) loses the messages that
// waited: they are counted failed as a "write messages" failure, and the
// message being written fails; the messages after the last failure, once
// there is room again, are saved: the store holds exactly the messages
// counted saved.
TEST(DbxStore, CommittedMessagesWaitAndAFailedWriteLosesOnlyThoseThatWaited) {
    for (const bool background : {true, false}) {
        SCOPED_TRACE(background ? "folders closed in the background" : "folders closed at once");
        ScratchFolder scratch;
        const auto store = scratch.Path() / "store";
        constexpr int kMessages = 80;
        std::vector<std::string> messages;
        for (int i = 0; i < kMessages; ++i) messages.push_back(Message("m" + std::to_string(i), 20000));
        const ChildAnswer child = AnswerFromChild([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            DbxStore dbx(store);
            if (background) dbx.CloseFoldersInBackground();
            OeStoreWriter target(dbx);
            if (!target.CreateOeStore() || !target.CreateOeFolderPath("Inbox\\", kOeRootFolder)) ::_exit(2);
            const auto inbox = dbx.SubFolders(kOeRootFolder);
            const auto file = inbox && inbox->size() == 1 ? dbx.FolderFile(inbox->front().id) : std::nullopt;
            if (!file) ::_exit(3);
            const auto size_before = std::filesystem::file_size(*file);
            std::array<std::uint8_t, kMessages> saved{};
            std::uint64_t waited = 0;
            const auto put = [&](int i) {
                MemoryByteSource source(std::vector<std::uint8_t>(messages[i].begin(), messages[i].end()));
                if (target.OePutMessage(source)) saved[static_cast<std::size_t>(i)] = 1;
            };
            for (int i = 0; i < 10; ++i) put(i);
            // Ten messages of 20 KB: none written yet.
            waited = std::filesystem::file_size(*file) == size_before ? 1 : 0;
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            const rlimit low{size_before + 4096, limit.rlim_max};
            ::setrlimit(RLIMIT_FSIZE, &low);
            for (int i = 10; i < 60; ++i) put(i);
            ::setrlimit(RLIMIT_FSIZE, &limit);
            for (int i = 60; i < kMessages; ++i) put(i);
            const std::uint64_t closed = target.Close() ? 1 : 0;
            std::uint64_t lost = 0;
            for (const OeFailureRecord& failure : target.Report().failures) {
                if (failure.what == "write messages") lost += static_cast<std::uint64_t>(failure.messages_lost);
            }
            const std::array<std::uint64_t, 5> answer{waited, closed, lost,
                                                      static_cast<std::uint64_t>(target.Report().messages_saved),
                                                      static_cast<std::uint64_t>(target.Report().messages_failed)};
            return BytesOf(answer) + BytesOf(saved);
        });
        std::array<std::uint64_t, 5> answer{};
        std::array<std::uint8_t, kMessages> saved{};
        ASSERT_TRUE(child.EndedWell()) << child.status;
        ASSERT_EQ(child.bytes.size(), sizeof answer + sizeof saved);
        std::memcpy(answer.data(), child.bytes.data(), sizeof answer);
        std::memcpy(saved.data(), child.bytes.data() + sizeof answer, sizeof saved);
        const auto [waited, closed, lost, counted_saved, counted_failed] =
            std::tuple(answer[0], answer[1], answer[2], answer[3], answer[4]);
        EXPECT_EQ(waited, 1u) << "the first messages were written at once";
        EXPECT_EQ(closed, 1u);
        // Messages failed as they were written while the limit was low; the
        // ones before the last of them that waited are lost, the ones after
        // it are saved.
        int failed_at = -1, failures = 0;
        for (int i = 0; i < kMessages; ++i) {
            if (saved[static_cast<std::size_t>(i)] != 0) continue;
            EXPECT_GE(i, 10) << "a message failed before the limit was lowered";
            failed_at = i;
            ++failures;
        }
        ASSERT_GE(failed_at, 10) << "no write failed while the limit was low";
        ASSERT_LT(failed_at, 60) << "a write failed once the limit was raised again";
        EXPECT_EQ(lost, static_cast<std::uint64_t>(failed_at + 1 - failures));
        EXPECT_EQ(counted_saved, static_cast<std::uint64_t>(kMessages - failed_at - 1));
        EXPECT_EQ(counted_failed, static_cast<std::uint64_t>(failed_at + 1));

        auto extracted = ExtractWithUndbx(store, scratch.Path() / "out");
        ASSERT_TRUE(extracted.ran) << extracted.log;
        std::vector<std::string> expected(messages.begin() + failed_at + 1, messages.end());
        EXPECT_EQ(Sorted(extracted.folders["Inbox"]), Sorted(expected));
        DbxStore reader(store, DbxStoreMode::ReadOnly);
        ASSERT_TRUE(reader.Initialize());
        const auto inbox = reader.SubFolders(kOeRootFolder);
        ASSERT_TRUE(inbox && inbox->size() == 1u);
        EXPECT_EQ(inbox->front().message_count, static_cast<std::uint32_t>(expected.size()));
        EXPECT_EQ(inbox->front().unread_count, static_cast<std::uint32_t>(expected.size()));
    }
}

// A folder let go with nothing written into it (a folder on the way to the
// one that takes the items) is done at once, not queued behind the closing
// of folders that hold messages; both are listed once the store is flushed.
TEST(DbxStore, AFolderLetGoWithNothingWrittenIsDoneAtOnce) {
    ScratchFolder scratch;
    const auto store = scratch.Path() / "store";
    {
        DbxStore dbx(store);
        dbx.CloseFoldersInBackground();
        ASSERT_TRUE(dbx.Initialize()) << dbx.LastError();
        const auto full_id = dbx.CreateFolder(kOeRootFolder, "Full");
        ASSERT_TRUE(full_id);
        auto full = dbx.OpenFolder(*full_id);
        ASSERT_TRUE(full && CommitMessage(*full, "kept"));
        EXPECT_FALSE(dbx.ReleaseFolder(std::move(full), 1)) << "a folder with a message is closed in the background";
        const auto empty_id = dbx.CreateFolder(kOeRootFolder, "Empty");
        ASSERT_TRUE(empty_id);
        auto empty = dbx.OpenFolder(*empty_id);
        ASSERT_TRUE(empty);
        const auto outcome = dbx.ReleaseFolder(std::move(empty), 2);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->ticket, 2u);
        EXPECT_TRUE(outcome->ok) << outcome->error;
        const auto later = dbx.TakeFolderReleases(true);
        ASSERT_EQ(later.size(), 1u);
        EXPECT_EQ(later.front().ticket, 1u);
        EXPECT_TRUE(later.front().ok) << later.front().error;
        ASSERT_TRUE(dbx.Flush()) << dbx.LastError();
    }
    DbxStore reader(store, DbxStoreMode::ReadOnly);
    ASSERT_TRUE(reader.Initialize()) << reader.LastError();
    const auto folders = reader.SubFolders(kOeRootFolder);
    ASSERT_TRUE(folders);
    std::map<std::string, std::uint32_t> counts;
    for (const auto& folder : *folders) counts[folder.name] = folder.message_count;
    EXPECT_EQ(counts, (std::map<std::string, std::uint32_t>{{"Empty", 0}, {"Full", 1}}));
    auto extracted = ExtractWithUndbx(store, scratch.Path() / "out");
    ASSERT_TRUE(extracted.ran) << extracted.log;
    EXPECT_EQ(extracted.folders["Full"], std::vector<std::string>{Message("kept")});
}

// Folders let go while the closing thread still syncs a large one are
// closed together: each release is reported once, under its own ticket, and
// every folder holds its messages with the right counts.
TEST(DbxStore, FoldersLetGoWhileOneClosesAreClosedTogetherAndEachReported) {
    constexpr int kSmall = 6;
    ScratchFolder scratch;
    const auto store = scratch.Path() / "store";
    std::string large = Message("large", 0);
    while (large.size() < 8 * 1024 * 1024) large += "a line of the large message's body, 0123456789\r\n";
    std::map<std::string, std::vector<std::string>> expected;
    {
        DbxStore dbx(store);
        dbx.CloseFoldersInBackground();
        ASSERT_TRUE(dbx.Initialize()) << dbx.LastError();
        std::vector<OeFolderRelease> outcomes;
        auto put = [&](OeStoreFolder& folder, const std::string& m) {
            auto stream = folder.CreateStream();
            ASSERT_TRUE(stream && stream->Write(std::span(reinterpret_cast<const std::uint8_t*>(m.data()), m.size())));
            ASSERT_TRUE(folder.CommitStream(*stream));
        };
        for (int f = 0; f <= kSmall; ++f) {
            const std::string name = "F" + std::to_string(f);
            const auto id = dbx.CreateFolder(kOeRootFolder, name);
            ASSERT_TRUE(id);
            auto folder = dbx.OpenFolder(*id);
            ASSERT_TRUE(folder);
            const std::vector<std::string> messages =
                f == 0 ? std::vector<std::string>{large} : std::vector<std::string>(f, Message(name));
            for (const auto& m : messages) put(*folder, m);
            expected[name] = messages;
            if (auto outcome = dbx.ReleaseFolder(std::move(folder), static_cast<std::uint64_t>(100 + f))) {
                outcomes.push_back(*outcome);
            }
        }
        for (const auto& outcome : dbx.TakeFolderReleases(true)) outcomes.push_back(outcome);
        ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(kSmall + 1));
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            EXPECT_EQ(outcomes[i].ticket, 100 + i);
            EXPECT_TRUE(outcomes[i].ok) << outcomes[i].error;
        }
        ASSERT_TRUE(dbx.Flush()) << dbx.LastError();
    }
    DbxStore reader(store, DbxStoreMode::ReadOnly);
    ASSERT_TRUE(reader.Initialize()) << reader.LastError();
    const auto folders = reader.SubFolders(kOeRootFolder);
    ASSERT_TRUE(folders);
    std::map<std::string, std::uint32_t> counts, expected_counts;
    for (const auto& folder : *folders) counts[folder.name] = folder.message_count;
    for (const auto& [name, messages] : expected) expected_counts[name] = static_cast<std::uint32_t>(messages.size());
    EXPECT_EQ(counts, expected_counts);
    auto extracted = ExtractWithUndbx(store, scratch.Path() / "out");
    ASSERT_TRUE(extracted.ran) << extracted.log;
    for (const auto& [name, messages] : expected) {
        EXPECT_EQ(extracted.folders[name].size(), messages.size()) << name;
        EXPECT_TRUE(extracted.folders[name] == Sorted(messages)) << name;
    }
}

// A disk with no room for the new store's folder list fails the store's
// opening, whether folders are closed in the background or at once.
TEST(DbxStore, AFolderListThatDoesNotFitFailsTheOpening) {
    ScratchFolder scratch;
    std::string error;
    const auto probe = dbx::DbxFile::Create(scratch.Path() / "probe.dbx", dbx::FileKind::Folders, {}, error);
    ASSERT_TRUE(probe) << error;
    // Room for the list's header, not for its first record and index.
    const rlim_t room = probe->WrittenSize() + 16;
    for (const bool background : {true, false}) {
        SCOPED_TRACE(background ? "folders closed in the background" : "folders closed at once");
        const auto store = scratch.Path() / (background ? "background" : "at once");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{room, room};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            DbxStore dbx(store);
            if (background) dbx.CloseFoldersInBackground();
            if (dbx.Initialize()) ::_exit(2);
            ::_exit(dbx.LastError().find("folder list") != std::string::npos ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// Appended objects wait in memory until they are settled; reads and changes
// of them in the meantime see the bytes the file will hold.
TEST(DbxFile, WaitingBytesAreReadAndChangedInMemoryThenWrittenInOnePiece) {
    ScratchFolder scratch;
    const auto path = scratch.Path() / "Inbox.dbx";
    std::string error;
    auto file = dbx::DbxFile::Create(path, dbx::FileKind::Messages, "Inbox", error);
    ASSERT_TRUE(file) << error;
    const auto size = std::filesystem::file_size(path);
    const std::vector<std::uint8_t> first(10, 0x11), second(7, 0x22);
    const auto at_first = file->Append(first, error);
    const auto at_second = file->Append(second, error);
    ASSERT_TRUE(at_first && at_second) << error;
    EXPECT_EQ(*at_second, *at_first + 12);  // 4-aligned
    EXPECT_EQ(std::filesystem::file_size(path), size);

    // A read across the written start and the waiting objects.
    std::vector<std::uint8_t> read(16);
    ASSERT_TRUE(file->ReadAt(*at_first - 2, read));
    const std::vector<std::uint8_t> head(read.begin() + 2, read.end());
    const std::vector<std::uint8_t> expected_head = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                                     0x11, 0x11, 0x00, 0x00, 0x22, 0x22};
    EXPECT_EQ(head, expected_head);
    const std::vector<std::uint8_t> change = {0x33, 0x33};
    ASSERT_TRUE(file->WriteAt(*at_second + 1, change, error)) << error;
    std::vector<std::uint8_t> past_end(8);
    EXPECT_FALSE(file->ReadAt(*at_second + 4, past_end));

    ASSERT_TRUE(file->Settle(error)) << error;
    const std::vector<std::uint8_t> bytes = ReadAllBytes(path);
    ASSERT_EQ(bytes.size(), *at_second + second.size());
    const std::vector<std::uint8_t> tail(bytes.begin() + *at_first, bytes.end());
    const std::vector<std::uint8_t> expected_tail = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                                     0x00, 0x00, 0x22, 0x33, 0x33, 0x22, 0x22, 0x22, 0x22};
    EXPECT_EQ(tail, expected_tail);
}

// Bytes kept after a settle are in the file; a change of them reaches the
// file with the next settle, a rewind behind them keeps them, and what was
// appended after them is written in the same piece.
TEST(DbxFile, KeptBytesAreWrittenOnceAndTheirChangeGoesOutWithTheNextSettle) {
    ScratchFolder scratch;
    const auto path = scratch.Path() / "Inbox.dbx";
    std::string error;
    auto file = dbx::DbxFile::Create(path, dbx::FileKind::Messages, "Inbox", error);
    ASSERT_TRUE(file) << error;
    const std::vector<std::uint8_t> body(20, 0x11), info(8, 0x22), next(4, 0x44);
    auto joined = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto at_body = file->Append(body, error);
    const auto at_info = file->Append(info, error);
    ASSERT_TRUE(at_body && at_info) << error;
    ASSERT_TRUE(file->SettleKeeping(*at_info, error)) << error;
    auto bytes = ReadAllBytes(path);
    ASSERT_EQ(bytes.size(), *at_info + info.size());
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + *at_body, bytes.end()),
              joined(body, info));

    const std::vector<std::uint8_t> change = {0x33};
    ASSERT_TRUE(file->WriteAt(*at_info + 2, change, error)) << error;
    EXPECT_EQ(ReadAllBytes(path), bytes);  // not written yet
    std::vector<std::uint8_t> read(3);
    ASSERT_TRUE(file->ReadAt(*at_info + 1, read));
    EXPECT_EQ(read, (std::vector<std::uint8_t>{0x22, 0x33, 0x22}));

    // An abandoned object after the kept bytes goes; the change stays.
    const auto end = file->End();
    ASSERT_TRUE(file->Append(std::vector<std::uint8_t>(9, 0x55), error));
    file->Rewind(end);
    ASSERT_TRUE(file->Append(next, error));
    ASSERT_TRUE(file->Settle(error)) << error;
    bytes = ReadAllBytes(path);
    auto expected_info = info;
    expected_info[2] = 0x33;
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + *at_info, bytes.end()), joined(expected_info, next));

    // Kept bytes left unchanged are not written again: a settle with
    // nothing new leaves the file as it is, even where it was changed behind
    // the kept copy's back.
    const auto at_last = file->Append(info, error);
    ASSERT_TRUE(at_last && file->SettleKeeping(*at_last, error)) << error;
    {
        std::FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, static_cast<long>(*at_last), SEEK_SET);
        std::fputc(0x77, f);
        std::fclose(f);
    }
    ASSERT_TRUE(file->Settle(error)) << error;
    EXPECT_EQ(ReadAllBytes(path)[*at_last], 0x77);
}

// The date as the C library's scanf reads it: the reading the record's
// dates must keep.
std::optional<std::uint64_t> DateAsScanfReadsIt(std::string_view text) {
    std::string s(text.substr(0, 200));
    if (auto comma = s.find(','); comma != std::string::npos) s = s.substr(comma + 1);
    char month_name[8] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char zone[16] = {};
    int n = std::sscanf(s.c_str(), " %d %3s %d %d:%d:%d %15s", &day, month_name, &year, &hour, &minute, &second, zone);
    if (n < 6) {
        second = 0;
        n = std::sscanf(s.c_str(), " %d %3s %d %d:%d %15s", &day, month_name, &year, &hour, &minute, zone);
        if (n < 5) return std::nullopt;
    }
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    int month = -1;
    for (int i = 0; i < 12; ++i)
        if (strcasecmp(month_name, kMonths[i]) == 0) month = i;
    if (month < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    if (year < 50) year += 2000;
    else if (year < 1000) year += 1900;
    if (year < 1601 || year > 9999) return std::nullopt;
    const std::string_view z(zone);
    int offset = 0;
    if (z.size() == 5 && (z[0] == '+' || z[0] == '-') && z[1] >= '0' && z[1] <= '9') {
        offset = ((z[1] - '0') * 10 + (z[2] - '0')) * 60 + (z[3] - '0') * 10 + (z[4] - '0');
        if (z[0] == '-') offset = -offset;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return UnixSecondsToFileTime(static_cast<std::int64_t>(timegm(&tm)) - std::int64_t{offset} * 60);
}

// Dates made of the pieces real headers (and damaged ones) hold, each read
// as scanf reads it: signs, huge numbers, missing seconds, odd spacing,
// NULs, words cut short.
TEST(DbxMessageDate, ReadsEveryDateAsScanfDoes) {
    const std::vector<std::string> pieces = {
        "Tue,", ",", " ", "  ", "\t", "\r\n", "1", "07", "31", "32", "0", "-1", "+5", "-", "+", "Jul", "jUL",
        "July", "Ju", "Dec", "2003", "03", "99", "1600", "10000", "99999999999999999999", "-9223372036854775808",
        "4294967297", "10:52", "10:52:37", ":", "::", "23:59:60", "24", "+0200", "-0700", "+02", "GMT",
        "(CET)", std::string(1, '\0'), "x", "\xC3\xA9", "1 Jul 2003 10:52:37 +0200", "8 Feb 96 1:2"};
    std::uint64_t state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::size_t>(state >> 33);
    };
    int dates = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const std::size_t count = 1 + next() % 12;
        for (std::size_t k = 0; k < count; ++k) text += pieces[next() % pieces.size()];
        const auto ours = dbx::ParseMessageDate(text);
        ASSERT_EQ(ours, DateAsScanfReadsIt(text)) << "\"" << text << "\"";
        dates += ours.has_value();
    }
    EXPECT_GT(dates, 100);  // the cases reach the dates that read
}

TEST(DbxMessageDate, ReadsTheUsualForms) {
    EXPECT_EQ(dbx::ParseMessageDate("Tue, 1 Jul 2003 10:52:37 +0200"), UnixSecondsToFileTime(1057049557));
    EXPECT_EQ(dbx::ParseMessageDate("1 Jul 2003 08:52 +0000"), UnixSecondsToFileTime(1057049520));
    EXPECT_EQ(dbx::ParseMessageDate("not a date"), std::nullopt);
}

}  // namespace
}  // namespace pst
