// The window stays responsive during long jobs: while rows are saved as PDF
// (a print helper and a converter work a second or more per item) and while
// the largest sample is scanned with the search for lost and deleted items,
// the event loop keeps running, so the window repaints and Stop is heard.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/timer.h>

#include "app/folder_view.h"
#include "app/item_grid.h"
#include "app/item_list_view.h"
#include "app/logic/save_completion.h"
#include "dialogs/saved_files_dialog.h"
#include "engine/pst_recovery.h"
#include "export/save_report.h"
#include "gui/gui_harness.h"
#include "support/fixtures.h"

namespace pst {
namespace {

using gui::Frame;

std::filesystem::path ProgramsFolder() { return std::filesystem::path(PSTR_PROGRAM_PATH).parent_path(); }

// The longest time between two ticks of a 20 ms timer while it runs.
class EventLoopWatch final : public wxTimer {
public:
    EventLoopWatch() { Start(20); }
    void Notify() override {
        const wxLongLong now = wxGetLocalTimeMillis();
        if (last_ != 0) longest_ = std::max(longest_, (now - last_).GetValue());
        last_ = now;
        ++ticks_;
    }
    long long Longest() const { return longest_; }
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

TEST(ResponsiveSave, TheEventLoopRunsWhileRowsAreSavedAsPdf) {
    Frame().SetEngineProgram(ProgramsFolder() / "pst-engine");
    Frame().SetPdfPrograms(ProgramsFolder() / "pst-print-helper", ProgramsFolder() / "pst-pdf-converter");
    Frame().ScanSingleFile(testing::FixturePath("unicode-exchange.ost"), std::filesystem::temp_directory_path(), 0);
    ASSERT_FALSE(Frame().Sessions().empty());
    const TreeItem inbox = InboxOf(Frame().Sessions().back()->source_root_item);
    ASSERT_NE(inbox, kNoTreeItem);
    Frame().RequestFolderItems(inbox);
    ASSERT_TRUE(gui::WaitFor([&] { return Frame().ListedFolder() == inbox && !Frame().Busy().AnyJobRunning(); }));
    ItemGrid& grid = *Frame().ListView()->Grid();
    ASSERT_GE(grid.GetItemCount(), 2);
    for (long line = 0; line < grid.GetItemCount(); ++line) grid.Select(line, line < 2);

    testing::ScratchFolder destination;
    Frame().SetSavingLocationChooser([&] { return destination.Path(); });
    gui::WhenModalWindow(
        [](wxDialog& dialog) {
            if (dynamic_cast<CSavedFilesDlg*>(&dialog) == nullptr) return false;
            dialog.EndModal(wxID_OK);
            return true;
        },
        180000);
    long long longest = 0;
    int ticks = 0;
    {
        EventLoopWatch watch;
        gui::Pump(100);
        Frame().ListView()->SaveSelected(2001);
        longest = watch.Longest();
        ticks = watch.Ticks();
    }
    Frame().SetSavingLocationChooser({});
    const SaveReport* report = Frame().LastSaveReport();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->SavedCount(), 2u) << SaveReportSummary(*report);
    // Each PDF takes the helper and the converter a second or more; the
    // window's events never wait that long.
    EXPECT_GT(ticks, 10);
    EXPECT_LT(longest, 500) << "the window stood still for " << longest << " ms";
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
