// The window stays responsive during long jobs: while rows are saved as PDF
// (a print helper and a converter work a second or more per item) and while
// the largest sample is scanned with the search for lost and deleted items,
// the event loop keeps running, so the window repaints and Stop is heard.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/timer.h>

#include "app/folder_view.h"
#include "app/item_grid.h"
#include "app/item_list_view.h"
#include "app/logic/save_completion.h"
#include "dialogs/saved_files_dialog.h"
#include "engine/session/pst_recovery.h"
#include "export/saving/save_report.h"
#include "export/saving/save_route.h"
#include "gui/gui_harness.h"
#include "support/fixtures.h"

namespace pst {
namespace {

using gui::Frame;
using gui::Prompts;

std::filesystem::path ProgramsFolder() { return std::filesystem::path(PSTR_PROGRAM_PATH).parent_path(); }

// The longest time between two ticks of a 20 ms timer while it runs, and
// from the last tick to now (a job that ends standing still has no tick
// after the wait).
class EventLoopWatch final : public wxTimer {
public:
    EventLoopWatch() { Start(20); }
    void Notify() override {
        const wxLongLong now = wxGetLocalTimeMillis();
        if (last_ != 0) longest_ = std::max(longest_, (now - last_).GetValue());
        last_ = now;
        ++ticks_;
    }
    long long Longest() const {
        return last_ == 0 ? longest_ : std::max(longest_, (wxGetLocalTimeMillis() - last_).GetValue());
    }
    int Ticks() const { return ticks_; }

private:
    wxLongLong last_ = 0;
    long long longest_ = 0;
    int ticks_ = 0;
};

TreeItem InboxOf(TreeItem root) {
    CPelgravFolderView& tree = *Frame().FolderView();
    std::vector<TreeItem> stack{root};
    while (!stack.empty()) {
        const TreeItem item = stack.back();
        stack.pop_back();
        for (TreeItem child = tree.GetFirstChild(item); child != kNoTreeItem; child = tree.GetNextSibling(child)) {
            if (tree.GetText(child) == "Inbox") return child;
            stack.push_back(child);
        }
    }
    return kNoTreeItem;
}

// The programs a save starts; empty paths: the ones beside the test program.
struct SavePrograms {
    std::filesystem::path engine, print_helper, converter;
};

// The children of this process as they are listed (ended ones not yet
// collected too).
std::set<pid_t> OwnChildren() {
    std::set<pid_t> children;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::ifstream list(it->path() / "children");
        for (pid_t pid; list >> pid;) children.insert(pid);
    }
    return children;
}

// True once a helper the save started through the lingering wrapper has
// ended while its wrapper still runs (the save then waits for the wrapper).
std::function<bool()> WhenAHelperHasEndedAndItsWrapperLingers() {
    // The wrapper names itself "lingering" once its program has ended: seen
    // on any poll of that phase, however short the program's own run was.
    return [before = OwnChildren()] {
        for (pid_t child : OwnChildren()) {
            if (before.contains(child)) continue;
            std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "lingering") return true;
        }
        return false;
    };
}

struct WatchedSave {
    long long longest = 0;
    int ticks = 0;
    std::chrono::milliseconds took{0};  // from the command to the end of the completion
    std::set<pid_t> children_left;  // started by the save and still listed after it
};

// Saves the first two rows of the exchange sample's Inbox in the item
// format through the programs, while a timer watches the event loop; with
// stop, Stop is pressed as soon as the save runs.
WatchedSave SaveTwoInboxRowsWatched(int item_format, const SavePrograms& programs, bool stop = false) {
    WatchedSave watched;
    Frame().SetEngineProgram(programs.engine.empty() ? ProgramsFolder() / "pst-engine" : programs.engine);
    Frame().SetPdfPrograms(programs.print_helper.empty() ? ProgramsFolder() / "pst-print-helper" : programs.print_helper,
                           programs.converter.empty() ? ProgramsFolder() / "pst-pdf-converter" : programs.converter);
    // The sample is scanned once per test program.
    const std::filesystem::path sample = testing::FixturePath("unicode-exchange.ost");
    const auto scanned = [&sample] {
        return std::find_if(Frame().Sessions().begin(), Frame().Sessions().end(),
                            [&sample](const auto& session) { return session->SourcePath() == sample; });
    };
    if (scanned() == Frame().Sessions().end()) {
        Frame().ScanSingleFile(sample, std::filesystem::temp_directory_path(), 0);
    }
    EXPECT_NE(scanned(), Frame().Sessions().end());
    if (scanned() == Frame().Sessions().end()) return watched;
    const TreeItem inbox = InboxOf((*scanned())->RootItem());
    EXPECT_NE(inbox, kNoTreeItem);
    if (inbox == kNoTreeItem) return watched;
    Frame().RequestFolderItems(inbox);
    EXPECT_TRUE(gui::WaitFor([&] { return Frame().ListedFolder() == inbox && !Frame().Busy().AnyJobRunning(); }));
    ItemGrid& grid = *Frame().ListView()->Grid();
    EXPECT_GE(grid.GetItemCount(), 2);
    for (long line = 0; line < grid.GetItemCount(); ++line) grid.Select(line, line < 2);

    testing::ScratchFolder destination;
    Frame().SetSavingLocationChooser([&] { return destination.Path(); });
    const std::set<pid_t> before = OwnChildren();
    if (stop) {
        // Stop once the save has started its first helper; the save ends
        // with a message (answered by the scripted prompter).
        gui::WhenReady(
            [before] {
                for (pid_t child : OwnChildren()) {
                    if (!before.contains(child)) return true;
                }
                return false;
            },
            [] { Frame().Busy().RequestAbort(); });
    } else {
        gui::WhenModalWindow(
            [](wxDialog& dialog) {
                if (dynamic_cast<CSavedFilesDlg*>(&dialog) == nullptr) return false;
                dialog.EndModal(wxID_OK);
                return true;
            },
            180000);
    }
    {
        EventLoopWatch watch;
        gui::Pump(100);
        const auto started = std::chrono::steady_clock::now();
        Frame().ListView()->SaveSelected(item_format);
        watched.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        watched.longest = watch.Longest();
        watched.ticks = watch.Ticks();
    }
    Frame().SetSavingLocationChooser({});
    for (pid_t child : OwnChildren()) {
        if (!before.contains(child)) watched.children_left.insert(child);
    }
    return watched;
}

TEST(ResponsiveSave, TheEventLoopRunsWhileRowsAreSavedAsPdf) {
    const WatchedSave watched = SaveTwoInboxRowsWatched(item_output_format::kPdf, {});
    const SaveReport* report = Frame().LastSaveReport();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->SavedCount(), 2u) << SaveReportSummary(*report);
    // Each PDF takes the helper and the converter a second or more; the
    // window's events never wait that long.
    EXPECT_GT(watched.ticks, 10);
    EXPECT_LT(watched.longest, 500) << "the window stood still for " << watched.longest << " ms";
}

// The helper programs go on for a while after their work is done (here a
// second each, as a loaded machine or a slow file system may make them): the
// window's events run while the save waits for their ends (a close asked
// for meanwhile is asked about at once), the save is over only once they
// have ended (a stopped one too), and none is left behind uncollected.
TEST(ResponsiveSave, TheEventLoopRunsWhileHelpersSlowToEndAreWaitedFor) {
    enum class During { kNothing, kStop, kRefusedClose };
    struct Case {
        const char* what;
        int item_format;
        bool engine, print_helper, converter;  // which of them linger
        During during;
    };
    const Case cases[] = {
        {"MSG, the engine slow to end", item_output_format::kMsg, true, false, false, During::kNothing},
        {"PDF, the print helper and the converter slow to end", item_output_format::kPdf, false, true, true,
         During::kNothing},
        {"MSG stopped at once, the engine slow to end", item_output_format::kMsg, true, false, false, During::kStop},
        {"MSG, the window's close refused while the engine ends", item_output_format::kMsg, true, false, false,
         During::kRefusedClose},
    };
    testing::ScratchFolder links;
    for (const char* name : {"pst-engine", "pst-print-helper", "pst-pdf-converter"}) {
        std::filesystem::create_symlink(PSTR_LINGERING_HELPER, links.Path() / name);
    }
    ::setenv("LINGERING_HELPER_FOLDER", ProgramsFolder().c_str(), 1);
    ::setenv("LINGERING_HELPER_MS", "1000", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SavePrograms programs;
        if (c.engine) programs.engine = links.Path() / "pst-engine";
        if (c.print_helper) programs.print_helper = links.Path() / "pst-print-helper";
        if (c.converter) programs.converter = links.Path() / "pst-pdf-converter";
        Prompts().questions.clear();
        bool closed_while_ending = false;
        if (c.during == During::kRefusedClose) {
            Prompts().answers = {PromptAnswer::No};
            gui::WhenReady(WhenAHelperHasEndedAndItsWrapperLingers(), [&closed_while_ending] {
                closed_while_ending = Frame().Busy().IsSaving();
                Frame().Close();
            });
        }
        const WatchedSave watched = SaveTwoInboxRowsWatched(c.item_format, programs, c.during == During::kStop);
        const SaveReport* report = Frame().LastSaveReport();
        ASSERT_NE(report, nullptr);
        if (c.during == During::kStop) {
            ASSERT_FALSE(Prompts().questions.empty());
            EXPECT_TRUE(Prompts().questions.back().starts_with(kSavingAborted)) << Prompts().questions.back();
        } else {
            EXPECT_EQ(report->SavedCount(), 2u) << SaveReportSummary(*report);
            EXPECT_TRUE(report->AllSaved()) << SaveReportSummary(*report);
        }
        if (c.during == During::kRefusedClose) {
            // Asked about during the wait; refused, the save ends as usual.
            EXPECT_TRUE(closed_while_ending);
            EXPECT_EQ(Prompts().questions, std::vector<std::string>{"Are you sure, you want to close this application ?"});
            EXPECT_TRUE(Frame().IsShown());
        }
        // The save waited for them: it took their lingering at least.
        EXPECT_GE(watched.took.count(), 1000);
        EXPECT_TRUE(watched.children_left.empty()) << watched.children_left.size() << " helper(s) left behind";
        EXPECT_LT(watched.longest, 500) << "the window stood still for " << watched.longest << " ms";
    }
    ::unsetenv("LINGERING_HELPER_FOLDER");
    ::unsetenv("LINGERING_HELPER_MS");
    Frame().SetEngineProgram(ProgramsFolder() / "pst-engine");
    Frame().SetPdfPrograms(ProgramsFolder() / "pst-print-helper", ProgramsFolder() / "pst-pdf-converter");
}

TEST(ResponsiveSave, TheEventLoopRunsWhileTheLargestSampleIsScanned) {
    // A small scan first: the first pages the preview shows start its web
    // engine, once per program run.
    Frame().ScanSingleFile(testing::FixturePath("ansi-small.pst"), std::filesystem::temp_directory_path(), 0);
    gui::Pump(500);
    long long longest = 0;
    {
        EventLoopWatch watch;
        gui::Pump(100);
        Frame().ScanSingleFile(testing::FixturePath("4k-outlookcom.ost"), std::filesystem::temp_directory_path(), 1);
        longest = watch.Longest();
    }
    ASSERT_FALSE(Frame().Sessions().empty());
    EXPECT_LT(longest, 500) << "the window stood still for " << longest << " ms";
}

}  // namespace
}  // namespace pst
