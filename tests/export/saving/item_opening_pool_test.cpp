// Items opened and composed by the pool of workers are saved exactly as when
// each item is opened in turn: the same files (MIME boundaries and GUIDs
// aside) and the same report, row by row, for MBOX, EML and DBX, on every
// sample file intact, with its node B-tree root wiped and cut at 70 %; also
// when the save is stopped in the middle, when the disk fills up, and when
// the reading starts on another crypt method than the file's.
#include "export/saving/item_opening_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "engine/ndb/source_header.h"
#include "engine/session/scan_passes.h"
#include "engine/session/pst_recovery.h"
#include "export/save_test_store.h"
#include "export/listing/folder_items.h"
#include "export/saving/save_pipeline.h"
#include "fakes/recording_fakes.h"
#include "support/btree_walk.h"
#include "support/file_size_limit.h"
#include "support/fixtures.h"
#include "support/small_disk.h"
#include "support/undbx_reader.h"
#include "support/wired_session.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

// Sets PSTR_SAVE_WORKERS while it lives.
class SaveWorkersSetting {
public:
    explicit SaveWorkersSetting(int workers) {
        if (const char* old = std::getenv("PSTR_SAVE_WORKERS")) old_ = old;
        setenv("PSTR_SAVE_WORKERS", std::to_string(workers).c_str(), 1);
    }
    ~SaveWorkersSetting() {
        if (old_) {
            setenv("PSTR_SAVE_WORKERS", old_->c_str(), 1);
        } else {
            unsetenv("PSTR_SAVE_WORKERS");
        }
    }
    SaveWorkersSetting(const SaveWorkersSetting&) = delete;
    SaveWorkersSetting& operator=(const SaveWorkersSetting&) = delete;

private:
    std::optional<std::string> old_;
};

bool IsBoundaryCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '/' || c == '_' || c == '.' ||
           c == '-';
}

bool IsGuidAt(const std::string& text, std::size_t at) {
    static constexpr char kShape[] = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (text.size() - at < sizeof(kShape) - 1) return false;
    for (std::size_t i = 0; i + 1 < sizeof(kShape); ++i) {
        const char c = text[at + i];
        if (kShape[i] == '-' ? c != '-' : std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    }
    return true;
}

// The text with what differs from one save to the next masked: the MIME
// boundaries the mail library draws ("=_" and 30 or more characters) and
// GUIDs.
std::string MaskDrawnNames(const std::string& text) {
    std::vector<std::tuple<std::size_t, std::size_t, const char*>> spans;  // start, end, stand-in
    for (std::size_t at = text.find("=_"); at != std::string::npos; at = text.find("=_", at + 2)) {
        std::size_t end = at + 2;
        while (end < text.size() && IsBoundaryCharacter(text[end])) ++end;
        if (end - at - 2 >= 30) spans.emplace_back(at, end, "=_BOUNDARY");
    }
    // A GUID's first dash is its ninth character.
    for (std::size_t dash = text.find('-', 8); dash != std::string::npos; dash = text.find('-', dash + 1)) {
        if (IsGuidAt(text, dash - 8)) spans.emplace_back(dash - 8, dash + 28, "GUID");
    }
    std::sort(spans.begin(), spans.end());
    std::string masked;
    masked.reserve(text.size());
    std::size_t copied = 0;
    for (const auto& [start, end, stand_in] : spans) {
        if (start < copied) continue;  // inside a span already masked
        masked.append(text, copied, start - copied);
        masked += stand_in;
        copied = end;
    }
    masked.append(text, copied, std::string::npos);
    return masked;
}

// What a save left: its report row by row, and each output file (relative
// path -> masked content); a DBX store's messages as undbx reads them.
struct SaveResult {
    std::vector<std::string> rows;
    std::map<std::string, std::string> files;
    bool stopped = false;
    bool ended_early = false;
    std::uint32_t crypt_after = 0;
};

std::string RowText(const SaveReportRow& row, const fs::path& out) {
    return std::to_string(static_cast<int>(row.outcome)) + "|" + row.folder + "|" + row.subject + "|" +
           (row.file.empty() ? std::string() : fs::relative(row.file, out).generic_string()) + "|" +
           std::to_string(static_cast<int>(row.drop_reason)) + "|" +
           std::to_string(static_cast<int>(row.failure_reason)) + "|" + row.detail + "|" + row.read_in_part;
}

struct SaveCase {
    fs::path source;
    SaveOutputType type = SaveOutputType::kMbox;
    // Called on the scanned session before the save.
    std::function<void(CPstRecovery&)> before_save;
    // Makes the save's services (stop, progress) for one run.
    std::function<SaveServices()> services;
    // Held while the save runs (a file-size limit).
    std::function<std::shared_ptr<void>()> during_save;
};

SaveResult SaveWithWorkers(const SaveCase& c, int workers, const fs::path& out) {
    SaveWorkersSetting setting(workers);
    testing::WiredSession wired(c.source, {.root_text = c.source.string(), .with_progress = false});
    CPstRecovery& session = wired.session;
    EXPECT_TRUE(wired.opened) << session.GetErrorText();
    testing::RecordingFolderTree& tree = wired.tree;
    std::function<void(TreeItem)> check_below = [&](TreeItem parent) {
        for (TreeItem item = tree.GetFirstChild(parent); item != kNoTreeItem; item = tree.GetNextSibling(item)) {
            tree.SetCheck(item, true);
            check_below(item);
        }
    };
    check_below(session.SourceRootItem());
    if (c.before_save) c.before_save(session);

    SaveRequest request;
    request.output_type = c.type;
    request.destination = out;
    const SaveServices services = c.services ? c.services() : SaveServices{};
    SaveReport report;
    {
        const std::shared_ptr<void> held = c.during_save ? c.during_save() : nullptr;
        report = SaveCheckedFolders(session, request, services);
    }
    SaveResult result;
    for (const SaveReportRow& row : report.Rows()) result.rows.push_back(RowText(row, out));
    result.stopped = report.stopped;
    result.ended_early = report.ended_early;
    result.crypt_after = session.GetCryptMethod();
    if (!fs::exists(out)) return result;
    if (c.type == SaveOutputType::kDbx) {
        for (const auto& entry : fs::directory_iterator(out)) {
            if (entry.path().extension() != ".dbx") continue;
            const testing::UndbxResult read = testing::ExtractWithUndbx(entry.path(), out.string() + "-undbx");
            EXPECT_TRUE(read.ran) << read.log;
            // undbx's order is the messages' bytes', boundaries included:
            // they are sorted again once masked.
            for (const auto& [folder, messages] : read.folders) {
                std::vector<std::string> masked;
                for (const std::string& message : messages) masked.push_back(MaskDrawnNames(message));
                std::sort(masked.begin(), masked.end());
                for (std::size_t i = 0; i < masked.size(); ++i) {
                    result.files[folder + "/" + std::to_string(i)] = std::move(masked[i]);
                }
            }
        }
        return result;
    }
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (!entry.is_regular_file()) continue;
        result.files[fs::relative(entry.path(), out).generic_string()] =
            MaskDrawnNames(testing::ReadAllText(entry.path()));
    }
    return result;
}

// Saves with one worker (each item opened in turn) and with four, and
// expects the same; returns the save of one worker.
SaveResult ExpectPoolSavesAsOneWorker(const SaveCase& c, const std::string& what) {
    testing::ScratchFolder scratch;
    const SaveResult in_turn = SaveWithWorkers(c, 1, scratch.Path() / "in-turn");
    const SaveResult pooled = SaveWithWorkers(c, 4, scratch.Path() / "pooled");
    EXPECT_EQ(pooled.rows, in_turn.rows) << what;
    EXPECT_EQ(pooled.stopped, in_turn.stopped) << what;
    EXPECT_EQ(pooled.ended_early, in_turn.ended_early) << what;
    EXPECT_EQ(pooled.crypt_after, in_turn.crypt_after) << what;
    EXPECT_EQ(pooled.files.size(), in_turn.files.size()) << what;
    for (const auto& [name, text] : in_turn.files) {
        const auto found = pooled.files.find(name);
        if (found == pooled.files.end()) {
            ADD_FAILURE() << what << ": the pool's save has no " << name;
        } else if (found->second != text) {
            ADD_FAILURE() << what << ": " << name << " differs";
        }
    }
    return in_turn;
}

constexpr SaveOutputType kPoolTargets[] = {SaveOutputType::kMbox, SaveOutputType::kEml, SaveOutputType::kDbx};

const char* TargetName(SaveOutputType type) {
    return type == SaveOutputType::kMbox ? "mbox" : type == SaveOutputType::kEml ? "eml" : "dbx";
}

enum class Damage { kNone, kRootWiped, kCutAt70 };

// The sample file, and how its copy is damaged.
using PoolFixtureCase = std::tuple<std::string, Damage>;

class PoolSavesAsOneWorker : public ::testing::TestWithParam<PoolFixtureCase> {};

TEST_P(PoolSavesAsOneWorker, SameFilesAndReport) {
    const auto& [name, damage] = GetParam();
    testing::ScratchFolder sources;
    fs::path source = testing::FixturePath(name);
    if (damage == Damage::kRootWiped) {
        source = sources.Write(name, testing::BytesWithNodeTreeRootWiped(source));
    } else if (damage == Damage::kCutAt70) {
        std::vector<std::uint8_t> bytes = testing::ReadAllBytes(source);
        bytes.resize(bytes.size() * 7 / 10);
        source = sources.Write(name, bytes);
    }
    for (const SaveOutputType type : kPoolTargets) {
        const SaveResult saved = ExpectPoolSavesAsOneWorker({source, type, {}, {}, {}}, TargetName(type));
        EXPECT_FALSE(saved.rows.empty()) << TargetName(type);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PoolSavesAsOneWorker,
                         ::testing::Combine(::testing::ValuesIn(testing::AllFixtureNames()),
                                            ::testing::Values(Damage::kNone, Damage::kRootWiped, Damage::kCutAt70)),
                         [](const auto& info) {
                             const Damage damage = std::get<1>(info.param);
                             return testing::FixtureTestName(std::get<0>(info.param)) +
                                    (damage == Damage::kRootWiped ? "_RootWiped"
                                     : damage == Damage::kCutAt70 ? "_CutAt70"
                                                                  : "_Intact");
                         });

// Stop in the middle: by the number of polls, and by what the progress shows
// (as a click on Stop comes while an item is shown); the save ends after
// the item shown.
TEST(PoolSavesAsOneWorker, StopInTheMiddleEndsAtTheSameItem) {
    const fs::path enron = testing::FixturePath("unicode-enron.pst");
    for (const SaveOutputType type : kPoolTargets) {
        for (const int stop_at_poll : {3, 40}) {
            const SaveCase c{enron, type, {}, [stop_at_poll] {
                                 SaveServices services;
                                 services.abort_poll = [stop_at_poll, polls = std::make_shared<int>(0)] {
                                     return ++*polls >= stop_at_poll;
                                 };
                                 return services;
                             },
                             {}};
            const std::string what = std::string(TargetName(type)) + ", stopped at poll " + std::to_string(stop_at_poll);
            EXPECT_TRUE(ExpectPoolSavesAsOneWorker(c, what).stopped) << what;
        }
        auto progress = std::make_shared<testing::RecordingProgress>();
        const SaveCase c{enron, type, {}, [progress] {
                             *progress = testing::RecordingProgress();
                             SaveServices services;
                             services.progress = progress.get();
                             services.abort_poll = [shown = progress.get()] { return shown->message_lines.size() >= 5; };
                             return services;
                         },
                         {}};
        const SaveResult saved = ExpectPoolSavesAsOneWorker(c, std::string(TargetName(type)) + ", stopped by progress");
        EXPECT_TRUE(saved.stopped);
        EXPECT_EQ(std::count_if(saved.rows.begin(), saved.rows.end(), [](const std::string& row) { return row[0] == '0'; }),
                  5)
            << TargetName(type);
        EXPECT_EQ(progress->message_lines.size(), 5u) << TargetName(type);
    }
}

// A disk that fills up (a file-size limit while the save runs): the same
// items are saved and the same ones reported lost.
TEST(PoolSavesAsOneWorker, DiskFullLosesTheSameItems) {
    const fs::path enron = testing::FixturePath("unicode-enron.pst");
    for (const SaveOutputType type : kPoolTargets) {
        const SaveCase c{enron, type, {}, {}, [] { return std::make_shared<testing::FileSizeLimit>(256 * 1024); }};
        const SaveResult saved = ExpectPoolSavesAsOneWorker(c, std::string(TargetName(type)) + ", disk full");
        const auto count = [&saved](char outcome) {
            return std::count_if(saved.rows.begin(), saved.rows.end(),
                                 [outcome](const std::string& row) { return row[0] == outcome; });
        };
        EXPECT_GT(count('0'), 0) << TargetName(type);
        EXPECT_GT(count('2'), 0) << TargetName(type);
    }
}

// A disk that fills up for all files at once (a small tmpfs): the EML files
// written beside one another hold room while they are written, yet as many
// items are saved as writing the files in turn lets fit, counted from the
// files' sizes. (A later small file may take the room an earlier one needed:
// one item either way.)
TEST(PoolSavesAsOneWorker, AFullDiskSavesTheItemsWritingInTurnWouldFit) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const fs::path enron = testing::FixturePath("unicode-enron.pst");
    testing::ScratchFolder scratch;
    const SaveResult whole = SaveWithWorkers({enron, SaveOutputType::kEml, {}, {}, {}}, 4, scratch.Path() / "whole");
    constexpr std::uintmax_t kRoom = 4u << 20;
    const testing::SmallDisk small_disk(scratch.Path() / "disk", kRoom);
    if (!small_disk.Mounted()) GTEST_SKIP() << "no tmpfs could be mounted";
    const fs::path& disk = small_disk.Folder();
    // Each saved file in the order of the report (the order they are
    // written in turn), in whole pages.
    std::uintmax_t left = kRoom / 4096;
    std::size_t fit = 0;
    for (const std::string& row : whole.rows) {
        const std::size_t file_start = [&] {
            std::size_t at = 0;
            for (int i = 0; i < 3; ++i) at = row.find('|', at) + 1;
            return at;
        }();
        const std::string file = row.substr(file_start, row.find('|', file_start) - file_start);
        if (row[0] != '0' || file.empty()) continue;
        const std::uintmax_t pages = (fs::file_size(scratch.Path() / "whole" / file) + 4095) / 4096;
        if (pages <= left) {
            left -= pages;
            ++fit;
        }
    }
    const SaveResult full = SaveWithWorkers({enron, SaveOutputType::kEml, {}, {}, {}}, 4, disk / "out");
    const auto saved = static_cast<std::size_t>(
        std::count_if(full.rows.begin(), full.rows.end(), [](const std::string& row) { return row[0] == '0'; }));
    EXPECT_LT(fit, whole.rows.size());
    EXPECT_GE(saved + 1, fit) << saved << " saved, " << fit << " fit";
    EXPECT_EQ(saved, full.files.size());
}

// The reading learns the crypt method again from node data: a save that
// starts on another method than the file's (as a session may after reading
// a damaged node) opens the items ahead with the method known when they
// were reached, and opens again those whose item before changed it.
TEST(PoolSavesAsOneWorker, ReadingStartedOnAnotherCryptMethod) {
    testing::ScratchFolder scratch;
    const fs::path written = scratch.Path() / "one-folder.pst";
    testing::WriteStore(written, {{{"Inbox"}, std::vector<std::string>(24, "a body")}});
    for (const fs::path& source : {written, testing::FixturePath("unicode-enron.pst")}) {
        for (const std::uint32_t start : {std::uint32_t{kCryptNone}, std::uint32_t{kCryptPermute}}) {
            const SaveCase c{source, SaveOutputType::kMbox,
                             [start](CPstRecovery& session) { session.reader.crypt_method = start; }, {}, {}};
            const SaveResult saved = ExpectPoolSavesAsOneWorker(
                c, source.filename().string() + " starting on crypt method " + std::to_string(start));
            EXPECT_FALSE(saved.rows.empty());
        }
    }
}

// A header that names another crypt method than the file's blocks are
// encoded with: the reading learns the file's method from node data and
// hands it from item to item, so the save, in turn and with the pool, is
// the intact file's, row by row and file by file.
TEST(PoolSavesAsOneWorker, AHeaderThatMisstatesTheCryptMethodSavesAsTheIntactFile) {
    const fs::path enron = testing::FixturePath("unicode-enron.pst");
    const std::vector<std::uint8_t> intact_bytes = testing::ReadAllBytes(enron);
    ASSERT_GT(intact_bytes.size(), header_offsets::kUnicodeCryptMethod);
    ASSERT_EQ(intact_bytes[header_offsets::kUnicodeCryptMethod], kCryptPermute);
    testing::ScratchFolder scratch;
    // Each copy keeps the file's name, in a folder of its own.
    const auto copy = [&scratch, &enron](const std::string& folder, const std::vector<std::uint8_t>& bytes) {
        fs::create_directories(scratch.Path() / folder);
        return scratch.Write(folder + "/" + enron.filename().string(), bytes);
    };
    const fs::path intact_copy = copy("intact", intact_bytes);
    const SaveResult intact =
        SaveWithWorkers({intact_copy, SaveOutputType::kMbox, {}, {}, {}}, 1, scratch.Path() / "intact-out");
    ASSERT_FALSE(intact.files.empty());
    for (const std::uint32_t named : {std::uint32_t{kCryptNone}, std::uint32_t{kCryptCyclic}}) {
        std::vector<std::uint8_t> bytes = intact_bytes;
        bytes[header_offsets::kUnicodeCryptMethod] = static_cast<std::uint8_t>(named);
        const fs::path source = copy("named-" + std::to_string(named), bytes);
        const std::string what = "a header naming crypt method " + std::to_string(named);
        const SaveResult saved = ExpectPoolSavesAsOneWorker({source, SaveOutputType::kMbox, {}, {}, {}}, what);
        EXPECT_EQ(saved.rows, intact.rows) << what;
        EXPECT_EQ(saved.crypt_after, kCryptPermute) << what;
        EXPECT_EQ(saved.files, intact.files) << what;
    }
}

// The pool hands the items back in the order they were queued, each opened
// with the crypt method it was queued with (and telling the one its reading
// learnt); dropped items are never handed back, and the pool goes on with
// the items queued after.
TEST(ItemOpeningPool, HandsBackInQueueOrderWithTheCryptMethodEachWasQueuedWith) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "one-folder.pst";
    std::vector<std::string> bodies;
    for (int n = 1; n <= 30; ++n) bodies.push_back("body " + std::to_string(n));
    testing::WriteStore(file, {{{"Inbox"}, bodies}});
    testing::ScannedStore store(file);
    const std::uint32_t file_method = store.session.GetCryptMethod();
    std::vector<ItemRef> items;
    ForEachFolderItem(store.session, store.Find("Inbox"), FoundItems::kLeaveOut, [] { return false; },
                      [&items](const ItemRef& item) { items.push_back(item); });
    ASSERT_EQ(items.size(), 30u);

    ItemOpening settings(store.session);
    settings.message_in_memory = true;
    const std::unique_ptr<ItemOpeningPool> pool = ItemOpeningPool::Start(store.session, settings, {}, 4, true);
    ASSERT_NE(pool, nullptr);
    const auto method_of = [](std::size_t i) { return i % 3 == 0 ? std::uint32_t{kCryptCyclic} : std::uint32_t{kCryptNone}; };
    for (std::size_t i = 0; i < 20; ++i) pool->Queue(items[i], method_of(i));
    EXPECT_EQ(pool->Queued(), 20u);
    for (std::size_t i = 0; i < 12; ++i) {
        const ItemOpenedForSave opened = pool->TakeOldest();
        EXPECT_EQ(opened.subject, "Inbox " + std::to_string(i + 1));
        ASSERT_TRUE(opened.message.text.has_value());
        EXPECT_NE(opened.message.text->find("body " + std::to_string(i + 1)), std::string::npos);
        EXPECT_EQ(opened.crypt_before, method_of(i));
        EXPECT_EQ(opened.crypt_after, file_method);
    }
    pool->DropQueued();
    EXPECT_EQ(pool->Queued(), 0u);
    EXPECT_EQ(pool->WaitingBytes(), 0u);
    for (std::size_t i = 20; i < 30; ++i) pool->Queue(items[i], file_method);
    for (std::size_t i = 20; i < 30; ++i) EXPECT_EQ(pool->TakeOldest().subject, "Inbox " + std::to_string(i + 1));
    EXPECT_EQ(pool->WaitingBytes(), 0u);
}

// A scanned store with six items in its Inbox, and a root for the pool's
// work folders that the tests watch.
class PoolWorkFoldersTest : public ::testing::Test {
protected:
    PoolWorkFoldersTest() {
        ForEachFolderItem(store.session, store.Find("Inbox"), FoundItems::kLeaveOut, [] { return false; },
                          [this](const ItemRef& item) { items.push_back(item); });
        store.session.temp_root = temp_root;
    }
    static fs::path WrittenStore(const testing::ScratchFolder& scratch) {
        const fs::path file = scratch.Path() / "one-folder.pst";
        testing::WriteStore(file, {{{"Inbox"}, {"one", "two", "three", "four", "five", "six"}}});
        return file;
    }
    std::unique_ptr<ItemOpeningPool> StartPool() {
        ItemOpening settings(store.session);
        settings.message_in_memory = true;
        return ItemOpeningPool::Start(store.session, settings, {}, 3, true);
    }
    long FoldersLeft() const {
        std::error_code error;
        return std::distance(fs::directory_iterator(temp_root, error), fs::directory_iterator());
    }
    // Waits (up to a minute) until the workers have removed their folders.
    void AwaitNoFolderLeft() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (FoldersLeft() != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    testing::ScratchFolder scratch;
    testing::ScannedStore store{WrittenStore(scratch)};
    std::vector<ItemRef> items;
    const fs::path temp_root = scratch.Path() / "work";
};

// Told that no more items come, the workers free what was given back and
// remove their work folders while the pool is still held (the save's end
// goes on meanwhile); the pool then ends at once.
TEST_F(PoolWorkFoldersTest, WorkersToldThatNoMoreItemsComeRemoveTheirFoldersWhileThePoolIsHeld) {
    ASSERT_EQ(items.size(), 6u);
    const std::unique_ptr<ItemOpeningPool> pool = StartPool();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(FoldersLeft(), 3) << "a work folder per worker";
    for (const ItemRef& item : items) pool->Queue(item, store.session.GetCryptMethod());
    for (std::size_t i = 0; i < items.size(); ++i) pool->GiveBack(pool->TakeOldest());

    pool->LetWorkersEnd();
    AwaitNoFolderLeft();
    EXPECT_EQ(FoldersLeft(), 0) << "the workers' folders are still there";
}

// Once the queue has ended, each worker removes its folder as soon as no
// item is left to open, while the items opened still wait to be taken;
// they are handed over whole.
TEST_F(PoolWorkFoldersTest, WorkersRemoveTheirFoldersOnceTheLastQueuedItemIsOpened) {
    ASSERT_EQ(items.size(), 6u);
    const std::unique_ptr<ItemOpeningPool> pool = StartPool();
    ASSERT_NE(pool, nullptr);
    for (const ItemRef& item : items) pool->Queue(item, store.session.GetCryptMethod());
    pool->QueueEnded();
    AwaitNoFolderLeft();
    EXPECT_EQ(FoldersLeft(), 0) << "the workers' folders are still there";
    EXPECT_EQ(pool->Queued(), items.size()) << "none was taken yet";
    for (std::size_t i = 0; i < items.size(); ++i) {
        ItemOpenedForSave opened = pool->TakeOldest();
        EXPECT_EQ(opened.subject, "Inbox " + std::to_string(i + 1));
        ASSERT_TRUE(opened.message.text.has_value());
        EXPECT_NE(opened.message.text->find(i == 0 ? "one" : i == 5 ? "six" : "Inbox"), std::string::npos);
        pool->GiveBack(std::move(opened));
    }
}

}  // namespace
}  // namespace pst
