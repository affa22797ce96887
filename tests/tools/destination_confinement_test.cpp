// Every target writes inside its destination only: links planted in the
// destination (to a folder and to files outside it) are never followed, a
// file that is there already is never opened, truncated or replaced (the
// output takes the next free name beside it), and every output file gets
// the same mode. Saved through the real engine program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "export/save_pipeline.h"
#include "export/save_test_store.h"
#include "support/fixtures.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

struct TargetCase {
    SaveOutputType type;
    const char* name;
    // The file the first item of the folder "Inbox" is written to, relative
    // to the folder's directory (empty: the target has no such file).
    const char* first_file;
};

const TargetCase kTargets[] = {
    {SaveOutputType::kEml, "EML", "1.eml"},      {SaveOutputType::kMbox, "MBOX", "Inbox.MBOX"},
    {SaveOutputType::kMsg, "MSG", "1.msg"},      {SaveOutputType::kTxt, "TXT", "1.txt"},
    {SaveOutputType::kRtf, "RTF", "1.rtf"},      {SaveOutputType::kDoc, "DOC", "1.doc"},
    {SaveOutputType::kHtml, "HTML", "1.HTML"},   {SaveOutputType::kMhtml, "MHTML", "1.mht"},
    {SaveOutputType::kDbx, "DBX", "Inbox.dbx"},  {SaveOutputType::kPst, "PST", "New_MAIL.PST"},
};

// The per-folder targets write below a directory per folder; DBX and PST
// write their files into the destination itself.
bool WritesFolderDirectories(SaveOutputType type) {
    return type != SaveOutputType::kDbx && type != SaveOutputType::kPst;
}

class DestinationConfinement : public ::testing::Test {
protected:
    void SetUp() override {
        ::umask(022);
        source_ = scratch_.Path() / "mail.ost";
        testing::WriteStore(source_, {{{"Inbox"}, {"first body", "second body"}}});
        store_ = std::make_unique<testing::ScannedStore>(source_);
        store_->CheckAll();
        outside_ = scratch_.Path() / "outside";
        fs::create_directories(outside_);
        std::ofstream(outside_ / "victim") << "precious";
        destination_ = scratch_.Path() / "dest";
        fs::create_directories(destination_);
    }

    SaveReport Save(SaveOutputType type) {
        SaveRequest request;
        request.output_type = type;
        request.destination = destination_;
        request.prefix = "New_";
        SaveServices services;
        services.engine_program = PSTR_ENGINE_PROGRAM;
        return SaveCheckedFolders(store_->session, request, services);
    }

    // Outside is as it was: the one file, unchanged.
    void ExpectOutsideUntouched() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(outside_)) names.push_back(entry.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"victim"});
        EXPECT_EQ(testing::ReadAllText(outside_ / "victim"), "precious");
    }

    // Every regular file below the destination (links not followed) has
    // the output mode.
    void ExpectOutputModes() {
        for (auto it = fs::recursive_directory_iterator(destination_); it != fs::recursive_directory_iterator();
             ++it) {
            if (!it->is_regular_file() || it->is_symlink()) continue;
            struct stat info {};
            ASSERT_EQ(::lstat(it->path().c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0644u) << it->path();
        }
    }

    testing::ScratchFolder scratch_;
    fs::path source_, outside_, destination_;
    std::unique_ptr<testing::ScannedStore> store_;
};

TEST_F(DestinationConfinement, AFolderLinkInTheDestinationIsNeverFollowed) {
    for (const TargetCase& target : kTargets) {
        SCOPED_TRACE(target.name);
        fs::remove_all(destination_);
        fs::create_directories(destination_);
        fs::create_directory_symlink(outside_, destination_ / "Inbox");
        const SaveReport report = Save(target.type);
        EXPECT_EQ(report.SavedCount(), 2u) << report.Message();
        EXPECT_EQ(report.FailedCount(), 0u) << report.Message();
        ExpectOutsideUntouched();
        EXPECT_TRUE(fs::is_symlink(destination_ / "Inbox"));
        if (WritesFolderDirectories(target.type)) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(destination_ / "Inbox (2)" / target.first_file)));
        }
        ExpectOutputModes();
    }
}

TEST_F(DestinationConfinement, FileLinksAndExistingFilesAreNeverOpenedAndTheOutputGoesBeside) {
    for (const TargetCase& target : kTargets) {
        SCOPED_TRACE(target.name);
        fs::remove_all(destination_);
        const fs::path folder = WritesFolderDirectories(target.type) ? destination_ / "Inbox" : destination_;
        fs::create_directories(folder);
        // The first item's file is a link out; the second's is a file of the user's.
        fs::create_symlink(outside_ / "victim", folder / target.first_file);
        const std::string first = target.first_file;
        const std::string second = first.starts_with("1.") ? "2" + first.substr(1) : first;
        if (second != first) std::ofstream(folder / second) << "the user's own";

        const SaveReport report = Save(target.type);
        EXPECT_EQ(report.SavedCount(), 2u) << report.Message();
        EXPECT_EQ(report.FailedCount(), 0u) << report.Message();
        ExpectOutsideUntouched();
        EXPECT_TRUE(fs::is_symlink(folder / first));
        if (second != first) { EXPECT_EQ(testing::ReadAllText(folder / second), "the user's own"); }
        // What was written sits beside them under new names.
        std::size_t written = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_symlink() || !entry.is_regular_file()) continue;
            if (entry.path().filename() == second && second != first) continue;
            ++written;
            EXPECT_NE(entry.path().filename(), first) << "should have a new name";
        }
        EXPECT_GE(written, 1u);
        ExpectOutputModes();
    }
}

TEST_F(DestinationConfinement, AnExistingMboxIsNeverTruncated) {
    fs::create_directories(destination_ / "Inbox");
    std::ofstream(destination_ / "Inbox" / "Inbox.MBOX") << "From someone\nkept mail\n";
    const SaveReport report = Save(SaveOutputType::kMbox);
    EXPECT_EQ(report.SavedCount(), 2u);
    EXPECT_EQ(testing::ReadAllText(destination_ / "Inbox" / "Inbox.MBOX"), "From someone\nkept mail\n");
    EXPECT_NE(testing::ReadAllText(destination_ / "Inbox" / "Inbox (2).MBOX").find("first body"), std::string::npos);
}

TEST_F(DestinationConfinement, ARelativeOutputFolderIsTakenFromTheCurrentDirectory) {
    // The engine program takes absolute paths only; the client makes them so.
    const fs::path before = fs::current_path();
    fs::current_path(scratch_.Path());
    for (const TargetCase& target : kTargets) {
        SCOPED_TRACE(target.name);
        destination_ = fs::path("relative") / target.name;
        const SaveReport report = Save(target.type);
        EXPECT_EQ(report.SavedCount(), 2u) << report.Message();
        EXPECT_EQ(report.FailedCount(), 0u) << report.Message();
        const fs::path folder = WritesFolderDirectories(target.type) ? destination_ / "Inbox" : destination_;
        EXPECT_TRUE(fs::is_regular_file(scratch_.Path() / folder / target.first_file));
    }
    fs::current_path(before);
}

}  // namespace
}  // namespace pst
