// scan_dump's report of a save, as the tests and scripts read it: its counts
// are items (saved, not saved, not tried: with those left out, the listed
// items), folders that could not be made and saves that could not start are
// counted apart, each count is its rows' and the headline's, and the run
// exits 0 only when everything listed was saved (a save that could not
// start, whose folders could not be made or that ended early is a failed
// run). A relative TMPDIR, under which the save's work folders are made,
// saves as an absolute one.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run_program.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

using Fields = std::vector<std::string>;

// scan_dump's output lines, by their tag, each as its fields after the tag.
struct DumpedSave {
    testing::ProgramRun run;
    std::map<std::string, std::vector<Fields>> lines;

    std::size_t Listed() const { return Lines("ITEM").size() + Lines("UNREADABLE").size(); }
    const std::vector<Fields>& Lines(const std::string& tag) const {
        static const std::vector<Fields> none;
        const auto found = lines.find(tag);
        return found == lines.end() ? none : found->second;
    }
    // The number in field `at` of the line tagged `tag`; -1 when there is none.
    long Number(const std::string& tag, std::size_t at) const {
        const auto& tagged = Lines(tag);
        return tagged.empty() || tagged.front().size() <= at ? -1 : std::stol(tagged.front()[at]);
    }
    std::string Headline() const { return Lines("HEADLINE").empty() ? "" : Lines("HEADLINE").front().at(0); }
    // The failure rows about an item, a folder or a whole save.
    long FailRows(const std::string& kind) const {
        long count = 0;
        for (const Fields& fields : Lines("FAIL")) count += fields.size() > 3 && fields[3] == kind ? 1 : 0;
        return count;
    }
};

DumpedSave Dump(const std::vector<std::string>& args, const testing::EnvironmentChanges& environment) {
    DumpedSave dumped{testing::RunProgram(args, environment), {}};
    std::istringstream in(dumped.run.out);
    for (std::string line; std::getline(in, line);) {
        Fields fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.empty()) continue;
        const std::string tag = fields.front();
        fields.erase(fields.begin());
        dumped.lines[tag].push_back(std::move(fields));
    }
    return dumped;
}

enum class Expected {
    kAllSaved,           // every listed item saved
    kFoldersNotMade,     // no folder could be made: every item not saved
    kSaveNotStarted,     // nothing tried: every listed item not tried
};

TEST(ScanDumpReport, CountsItemsFoldersAndSavesApartAndFailsARunThatDidNotSaveAll) {
    testing::ScratchFolder scratch;
    const fs::path source = testing::FixturePath("unicode-dist-list.pst");
    // A destination below a file: no folder can be made there.
    const fs::path blocker = scratch.Write("a file", {'x'});
    fs::create_directories(scratch.Path() / "run");
    struct Case {
        const char* name;
        std::string type;
        fs::path destination;
        testing::EnvironmentChanges environment;
        bool relative_tmpdir;  // run in scratch/run with TMPDIR=temp (relative to it)
        Expected expected;
    };
    const Case cases[] = {
        {"eml saved", "eml", scratch.Path() / "eml", {}, false, Expected::kAllSaved},
        {"mbox below a file", "mbox", blocker / "out", {}, false, Expected::kFoldersNotMade},
        {"eml below a file", "eml", blocker / "out", {}, false, Expected::kFoldersNotMade},
        {"pst whose engine cannot start", "pst", scratch.Path() / "pst-none",
         {{"PSTR_ENGINE_PROGRAM", (scratch.Path() / "no such engine").string()}}, false, Expected::kSaveNotStarted},
        {"pst with a relative TMPDIR", "pst", scratch.Path() / "pst-relative", {{"TMPDIR", "temp"}}, true,
         Expected::kAllSaved},
        {"msg with a relative TMPDIR", "msg", scratch.Path() / "msg-relative", {{"TMPDIR", "temp"}}, true,
         Expected::kAllSaved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {PSTR_SCAN_DUMP, "--save", c.type, c.destination.string(), source.string()};
        if (c.relative_tmpdir) {
            fs::create_directories(scratch.Path() / "run" / "temp");
            args.insert(args.begin(), {"/usr/bin/env", "-C", (scratch.Path() / "run").string()});
        }
        const DumpedSave dumped = Dump(args, c.environment);
        const std::string context = dumped.run.out + dumped.run.err;
        const long listed = static_cast<long>(dumped.Listed());
        ASSERT_GT(listed, 0) << context;
        const long saved = dumped.Number("SAVED", 0), not_saved = dumped.Number("SAVED", 2);
        const long not_tried = dumped.Number("NOTTRIED", 0), dropped = dumped.Number("NOTTRIED", 2);
        const long folders_not_made = dumped.Number("FOLDERSNOTMADE", 0);
        const long saves_not_started = dumped.Number("FOLDERSNOTMADE", 2);
        // The counts are the rows', and the listed items are counted once.
        EXPECT_EQ(not_saved, dumped.FailRows("item")) << context;
        EXPECT_EQ(folders_not_made, dumped.FailRows("folder")) << context;
        EXPECT_EQ(saves_not_started, dumped.FailRows("save")) << context;
        EXPECT_EQ(saved + dropped + not_saved + not_tried, listed) << context;
        const std::string headline = dumped.Headline();
        switch (c.expected) {
            case Expected::kAllSaved:
                EXPECT_EQ(dumped.run.exit_code, 0) << context;
                EXPECT_EQ(saved + dropped, listed) << context;
                EXPECT_TRUE(dumped.Lines("FAIL").empty()) << context;
                EXPECT_EQ(headline.rfind("All ", 0), 0u) << headline;
                break;
            case Expected::kFoldersNotMade:
                EXPECT_EQ(dumped.run.exit_code, 1) << context;
                EXPECT_EQ(saved, 0) << context;
                EXPECT_EQ(not_saved, listed - dropped) << context;
                EXPECT_GT(folders_not_made, 0) << context;
                EXPECT_EQ(headline, "Not all items were saved: 0 item(s) saved, " + std::to_string(not_saved) +
                                        " item(s) not saved; " + std::to_string(folders_not_made) +
                                        " folder(s) could not be made.")
                    << context;
                break;
            case Expected::kSaveNotStarted:
                EXPECT_EQ(dumped.run.exit_code, 1) << context;
                EXPECT_EQ(saved, 0) << context;
                EXPECT_EQ(not_saved, 0) << context;
                EXPECT_EQ(not_tried, listed - dropped) << context;
                EXPECT_EQ(saves_not_started, 1) << context;
                EXPECT_EQ(headline, "Not all items were saved: 0 item(s) saved, the save ended early, " +
                                        std::to_string(not_tried) +
                                        " listed item(s) not tried; the save of 1 source file(s) could not be "
                                        "started.")
                    << context;
                break;
        }
    }
}

}  // namespace
}  // namespace pst
