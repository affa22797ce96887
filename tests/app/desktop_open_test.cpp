// What the desktop is asked to open and cannot: with no browser or program
// installed (the desktop's opener ends with a failure), the help and the
// list's report and the saved files' folder link tell the user so instead
// of doing nothing.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/item_list_view.h"
#include "dialogs/saved_files_dialog.h"
#include "ui/desktop_open.h"
#include "gui/gui_harness.h"
#include "support/fixtures.h"

namespace pst {
namespace {

using gui::Frame;

// An "xdg-open" first on the PATH that ends as the real one does when the
// desktop has no program for the file (status 3 or 4).
class NoProgramOpener {
public:
    NoProgramOpener() {
        const std::filesystem::path script = scratch_.Path() / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> '" << (scratch_.Path() / "asked").string()
                              << "'\nexit 4\n";
        ::chmod(script.c_str(), 0755);
        const char* path = std::getenv("PATH");
        old_path_ = path != nullptr ? path : "";
        ::setenv("PATH", (scratch_.Path().string() + ":" + old_path_).c_str(), 1);
        SetDesktopLauncher({});
    }
    ~NoProgramOpener() { ::setenv("PATH", old_path_.c_str(), 1); }
    bool WasAsked() const { return std::filesystem::exists(scratch_.Path() / "asked"); }

private:
    testing::ScratchFolder scratch_;
    std::string old_path_;
};

// Waits for the opener's end and the frame's answer to it: the questions
// the frame asked meanwhile.
std::vector<std::string> DesktopQuestionsAfter(const NoProgramOpener& opener, std::size_t before) {
    gui::WaitFor([&] { return opener.WasAsked() && gui::Prompts().questions.size() > before; });
    return {gui::Prompts().questions.begin() + static_cast<std::ptrdiff_t>(before), gui::Prompts().questions.end()};
}

TEST(DesktopOpen, TheHelpWithNoBrowserSaysSo) {
    NoProgramOpener opener;
    const std::size_t before = gui::Prompts().questions.size();
    Frame().ShowHelp(0);
    const std::vector<std::string> asked = DesktopQuestionsAfter(opener, before);
    EXPECT_TRUE(opener.WasAsked());
    ASSERT_EQ(asked.size(), 1u) << "nothing said when no browser opens the help";
    EXPECT_NE(asked[0].find("browser"), std::string::npos) << asked[0];
    EXPECT_NE(asked[0].find("index.html"), std::string::npos) << asked[0];
}

TEST(DesktopOpen, TheListReportWithNoBrowserSaysWhereItIs) {
    TreeItem folder = kNoTreeItem;
    gui::ScanAndFindFolder(testing::FixturePath("unicode-enron.pst"), "Systems", folder);
    Frame().RequestFolderItems(folder);
    CPelgravListView& list = *Frame().ListView();
    ASSERT_GT(list.ListedCount(), 0);
    testing::ScratchFolder reports;
    list.SetReportFolderChooser([&] { return reports.Path(); });
    NoProgramOpener opener;
    const std::size_t before = gui::Prompts().questions.size();
    list.SaveReport();
    const std::vector<std::string> asked = DesktopQuestionsAfter(opener, before);
    EXPECT_TRUE(opener.WasAsked());
    ASSERT_EQ(asked.size(), 1u) << "nothing said when no browser opens the report";
    EXPECT_NE(asked[0].find(reports.Path().string()), std::string::npos) << asked[0];
    list.SetReportFolderChooser({});
}

TEST(DesktopOpen, TheSavedFilesFolderLinkWithNoProgramSaysWhereTheFilesAre) {
    testing::ScratchFolder destination;
    SaveReport report;
    report.AddSaved("Inbox", "Hello", (destination.Path() / "1.eml").string());
    for (const bool pst : {false, true}) {
        NoProgramOpener opener;
        const std::size_t before = gui::Prompts().questions.size();
        {
            // The dialog is closed before the opener ends: the answer still comes.
            if (pst) {
                CSavedPstFilesDlg dialog(&Frame(), destination.Path().string(), "Saved: 1 item(s).", report,
                                         &Frame().Prompts());
                dialog.OpenDestination();
            } else {
                CSavedFilesDlg dialog(&Frame(), destination.Path().string(), "Saved: 1 item(s).", report,
                                      &Frame().Prompts());
                dialog.OpenDestination();
            }
        }
        const std::vector<std::string> asked = DesktopQuestionsAfter(opener, before);
        EXPECT_TRUE(opener.WasAsked());
        ASSERT_EQ(asked.size(), 1u) << "nothing said when no program opens the folder (pst " << pst << ")";
        EXPECT_NE(asked[0].find(destination.Path().string()), std::string::npos) << asked[0];
    }
}

}  // namespace
}  // namespace pst
