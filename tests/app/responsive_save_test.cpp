// The window stays responsive during long jobs: while rows are saved as PDF
// (a print helper and a converter work a second or more per item) and while
// the largest sample is scanned with the search for lost and deleted items,
// the event loop keeps running, so the window repaints and Stop is heard.
// Each test proves it by what a timer saw on its ticks (the first item saved
// and not the second, the scan's progress at two points, a helper slow to
// end let go from a tick), never by how long a tick waited.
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
#include "dialogs/processing_dialog.h"
#include "dialogs/saved_files_dialog.h"
#include "engine/session/pst_recovery.h"
#include "export/saving/save_report.h"
#include "export/saving/save_route.h"
#include "fakes/lingering_release.h"
#include "gui/gui_harness.h"
#include "support/fixtures.h"

namespace pst {
namespace {

using gui::Frame;
using gui::Prompts;

std::filesystem::path ProgramsFolder() { return std::filesystem::path(PSTR_PROGRAM_PATH).parent_path(); }

// A 20 ms timer that runs the test's look at the job on each tick.
class EventLoopWatch final : public wxTimer {
public:
    explicit EventLoopWatch(std::function<void()> on_tick) : on_tick_(std::move(on_tick)) { Start(20); }
    void Notify() override {
        ++ticks_;
        if (on_tick_) on_tick_();
    }
    int Ticks() const { return ticks_; }

private:
    std::function<void()> on_tick_;
    int ticks_ = 0;
};

// The files of the extension below folder.
int ItemFilesSaved(const std::filesystem::path& folder, const std::string& extension) {
    int files = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error) && it->path().extension() == extension) ++files;
    }
    return files;
}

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

// True once a helper the save started through the lingering wrapper has
// ended while its wrapper still runs (the save then waits for the wrapper).
std::function<bool()> WhenAHelperHasEndedAndItsWrapperLingers() {
    return [before = testing::OwnChildren()] {
        for (pid_t child : testing::OwnChildren()) {
            if (!before.contains(child) && testing::IsLingering(child)) return true;
        }
        return false;
    };
}

struct WatchedSave {
    int ticks = 0;
    int ticks_between_items = 0;  // while the first item's file was there and the second's not
    std::set<pid_t> children_left;  // started by the save and still listed after it
};

// Saves the first two rows of the exchange sample's Inbox in the item
// format through the programs, while a timer watches the event loop (and
// lets lingering helpers go, when given); with stop, Stop is pressed as
// soon as the save runs.
WatchedSave SaveTwoInboxRowsWatched(int item_format, const std::string& extension, const SavePrograms& programs,
                                    bool stop = false, testing::LingeringRelease* lingering = nullptr) {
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
    const std::set<pid_t> before = testing::OwnChildren();
    if (stop) {
        // Stop once the save has started its first helper; the save ends
        // with a message (answered by the scripted prompter).
        gui::WhenReady(
            [before] {
                for (pid_t child : testing::OwnChildren()) {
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
            gui::kPatienceMs);
    }
    {
        bool saving = false;
        EventLoopWatch watch([&] {
            if (saving && ItemFilesSaved(destination.Path(), extension) == 1) ++watched.ticks_between_items;
            if (lingering != nullptr) lingering->Watch();
        });
        gui::Settle();
        saving = true;
        Frame().ListView()->SaveSelected(item_format);
        saving = false;
        watched.ticks = watch.Ticks();
    }
    Frame().SetSavingLocationChooser({});
    for (pid_t child : testing::OwnChildren()) {
        if (!before.contains(child)) watched.children_left.insert(child);
    }
    return watched;
}

TEST(ResponsiveSave, TheEventLoopRunsWhileRowsAreSavedAsPdf) {
    const WatchedSave watched = SaveTwoInboxRowsWatched(item_output_format::kPdf, ".pdf", {});
    const SaveReport* report = Frame().LastSaveReport();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->SavedCount(), 2u) << SaveReportSummary(*report);
    // Each PDF takes the helper and the converter a second or more: the
    // window's events ran while the second was made after the first.
    EXPECT_GT(watched.ticks_between_items, 0) << "no event ran between the two items (" << watched.ticks
                                               << " ticks in all)";
}

// The helper programs go on for a while after their work is done (as a
// loaded machine or a slow file system may make them; here until the
// window's timer lets them go): the window's events run while the save
// waits for their ends (a close asked for meanwhile is asked about at once),
// the save is over only once they have ended by themselves (a stopped one
// too), and none is left behind uncollected.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::LingeringRelease lingering(ProgramsFolder());
        SavePrograms programs;
        if (c.engine) programs.engine = links.Path() / "pst-engine";
        if (c.print_helper) programs.print_helper = links.Path() / "pst-print-helper";
        if (c.converter) programs.converter = links.Path() / "pst-pdf-converter";
        Prompts().questions.clear();
        bool closed_while_ending = false;
        if (c.during == During::kRefusedClose) {
            // Held until the close has been asked for while the engine ends.
            lingering.Hold(true);
            Prompts().answers = {PromptAnswer::No};
            gui::WhenReady(WhenAHelperHasEndedAndItsWrapperLingers(), [&closed_while_ending, &lingering] {
                closed_while_ending = Frame().Busy().IsSaving();
                Frame().Close();
                lingering.Hold(false);
            });
        }
        const WatchedSave watched = SaveTwoInboxRowsWatched(c.item_format, c.item_format == item_output_format::kPdf ? ".pdf" : ".msg",
                                                            programs, c.during == During::kStop, &lingering);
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
        // The save waited for them while its events ran: each lingering
        // helper was let go by the window's timer and ended by itself.
        const std::size_t lingering_helpers = (c.engine ? 1u : 0u) + (c.print_helper ? 1u : 0u) + (c.converter ? 1u : 0u);
        EXPECT_GE(lingering.SeenLingering(), lingering_helpers);
        EXPECT_EQ(lingering.EndedByThemselves(), lingering.SeenLingering()) << "a helper was ended, not waited for";
        EXPECT_TRUE(watched.children_left.empty()) << watched.children_left.size() << " helper(s) left behind";
    }
    Frame().SetEngineProgram(ProgramsFolder() / "pst-engine");
    Frame().SetPdfPrograms(ProgramsFolder() / "pst-print-helper", ProgramsFolder() / "pst-pdf-converter");
}

TEST(ResponsiveSave, TheEventLoopRunsWhileTheLargestSampleIsScanned) {
    // A small scan first: the first pages the preview shows start its web
    // engine, once per program run.
    Frame().ScanSingleFile(testing::FixturePath("ansi-small.pst"), std::filesystem::temp_directory_path(), 0);
    EXPECT_TRUE(gui::WaitFor([] { return Frame().PreviewView()->Body()->PagesLoaded() > 0; }));
    gui::Settle();
    // What the processing window showed on each tick while the scan held it.
    std::set<std::string> progress_seen;
    {
        const CProcessingDlg& processing = *Frame().ProcessingDialog();
        EventLoopWatch watch([&] {
            if (!processing.IsKeptShown()) return;
            progress_seen.insert(processing.StepLine().utf8_string() + "|" + processing.DetailLine().utf8_string() +
                                 "|" + std::to_string(processing.Percent()));
        });
        gui::Settle();
        Frame().ScanSingleFile(testing::FixturePath("4k-outlookcom.ost"), std::filesystem::temp_directory_path(), 1);
    }
    ASSERT_FALSE(Frame().Sessions().empty());
    // Events ran at two points of the scan at least, not only at its end.
    EXPECT_GE(progress_seen.size(), 2u) << "the window's events did not run while the scan went on";
}

}  // namespace
}  // namespace pst
