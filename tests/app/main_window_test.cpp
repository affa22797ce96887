// The main window started for real: the application object, the panes and
// bars, a second instance refused, the scan from the wizard with the
// processing dialog, the tree against the test tool's folder list, a
// damaged copy, Stop during a scan.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <signal.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/toolbar.h>

#include "ui/command_ids.h"
#include "app/folder_view.h"
#include "app/instance_lock.h"
#include "ui/mail_preview_view.h"
#include "app/task_pane.h"
#include "dialogs/mode_page.h"
#include "dialogs/processing_dialog.h"
#include "dialogs/source_page.h"
#include "dialogs/wizard_sheet.h"
#include "engine/session/pst_recovery.h"
#include "gui/gui_harness.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"

namespace pst {
namespace {

using gui::Frame;

// Runs the command through the shell and gathers its standard output in 4096-byte reads. When
// status is given, it receives the exit code, or -1 if the command did not exit normally. If the
// pipe cannot be opened, the output is empty and status is left as it was.
std::string RunCommand(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
    const int result = ::pclose(pipe);
    if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

// True when a dialog window of process pid is on the screen (the X server's
// top-level windows, as the program names them).
bool ProgramShowsADialog(pid_t pid) {
    // Lists the root window's children, skips those not viewable, and prints shown for each whose
    // _NET_WM_PID equals pid and whose window type is a dialog. The newlines of xprop's output
    // become spaces, so the space after the pid in the pattern keeps pid 12 from matching a window
    // of pid 123.
    const std::string command =
        "for w in $(xwininfo -root -children 2>/dev/null | awk '$1 ~ /^0x/ {print $1}'); do "
        "xwininfo -id $w 2>/dev/null | grep -q IsViewable || continue; "
        "xprop -id $w _NET_WM_PID _NET_WM_WINDOW_TYPE 2>/dev/null | tr '\n' ' ' | "
        "grep -q '_NET_WM_PID(CARDINAL) = " + std::to_string(pid) + " .*_NET_WM_WINDOW_TYPE_DIALOG' && echo shown; "
        "done";
    return RunCommand(command).find("shown") != std::string::npos;
}

// The test tool's FOLDER lines of a file: "depth<TAB>path<TAB>count".
std::vector<std::string> ToolFolderLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    // The tool is run on the file, and its whole output is read before being split on newlines.
    const std::string output = RunCommand(std::string(PSTR_SCAN_DUMP_PATH) + " '" + file.string() + "'");
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        // A last line without a newline runs to the end of the output.
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        // rfind at position 0 tests for the prefix, and the 7 characters of FOLDER and its tab are
        // dropped.
        if (line.rfind("FOLDER\t", 0) == 0) lines.push_back(line.substr(7));
        start = end + 1;
    }
    return lines;
}

// The window's tree below root in the same form.
void WindowFolderLines(CPelgravFolderView& view, const CPstRecovery& session, TreeItem parent, int depth,
                       const std::string& path, std::vector<std::string>& lines) {
    // Walks the tree depth first, parent before children, writing each folder in the tool's form,
    // so the comparison checks order as well as content. Each folder is also checked to be bold
    // exactly when its count is nonzero, to be checked, and to show one of the expected images.
    for (TreeItem item = view.GetFirstChild(parent); item != kNoTreeItem; item = view.GetNextSibling(item)) {
        const std::string full = path.empty() ? view.GetText(item) : path + "/" + view.GetText(item);
        // The count written is the session's flag for this tree item.
        const int count = session.GetFolderFlagByTreeItem(item);
        lines.push_back(std::to_string(depth) + "\t" + full + "\t" + std::to_string(count));
        EXPECT_EQ(view.IsBold(item), count != 0) << full;
        EXPECT_TRUE(view.GetCheck(item)) << full << " is not checked after the scan";
        const int image = view.GetImage(item);
        EXPECT_TRUE(image == 1 || image == 4 || image == 5 || image == 8 || image == 10 || image == 11)
            << full << " has image " << image;
        WindowFolderLines(view, session, item, depth + 1, full, lines);
    }
}

// Finds the open session whose root is the given tree item, or returns null when none matches.
const CPstRecovery* SessionOf(TreeItem root) {
    for (const auto& session : Frame().Sessions()) {
        if (session->RootItem() == root) return &session->Session();
    }
    return nullptr;
}

// With any session open, the last session's root is returned. The walk over the top-level items
// only decides the result when there is none.
TreeItem LastRoot() {
    CPelgravFolderView& view = *Frame().FolderView();
    TreeItem last = kNoTreeItem;
    for (TreeItem item = view.GetFirstChild(kTreeRoot); item != kNoTreeItem; item = view.GetNextSibling(item)) {
        last = item;
    }
    return Frame().Sessions().empty() ? last : Frame().Sessions().back()->RootItem();
}

// Roots start at depth 1 with an empty path, so a top folder's path is its own name.
void ExpectTreeEqualsTool(const std::filesystem::path& file, TreeItem root) {
    const CPstRecovery* session = SessionOf(root);
    ASSERT_NE(session, nullptr);
    std::vector<std::string> window;
    WindowFolderLines(*Frame().FolderView(), *session, root, 1, "", window);
    const std::vector<std::string> tool = ToolFolderLines(file);
    ASSERT_FALSE(tool.empty()) << "the test tool listed no folders for " << file;
    EXPECT_EQ(window, tool);
}

TEST(MainWindow, StartsWithPanesBarsAndTheTaskPane) {
    CMainFrame& frame = Frame();
    EXPECT_TRUE(frame.IsShown());
    EXPECT_EQ(frame.GetTitle(), "PST Recovery");
    wxMenuBar* menus = frame.GetMenuBar();
    ASSERT_NE(menus, nullptr);
    const std::vector<std::string> expected_menus = {"&File", "&View", "Find", "&Help"};
    ASSERT_EQ(menus->GetMenuCount(), expected_menus.size());
    for (std::size_t i = 0; i < expected_menus.size(); ++i) EXPECT_EQ(menus->GetMenuLabel(i), expected_menus[i]);
    EXPECT_NE(menus->FindItem(kCmdSelectFile), nullptr);
    EXPECT_EQ(menus->FindItem(kCmdSelectFile)->GetItemLabel(), "&Select File...\tCtrl+R");
    wxToolBar* tools = frame.GetToolBar();
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(tools->GetToolsCount(), 8u);  // six tools, two separators
    for (int id : {int{kCmdSelectFile}, int{kCmdSave}, int{kCmdSaveSnapshot}, int{kCmdLoadSnapshot},
                   int{kCmdFindMessage}, int{kCmdSoftwareHelp}}) {
        EXPECT_NE(tools->FindById(id), nullptr) << id;
    }
    EXPECT_NE(frame.GetStatusBar(), nullptr);
    // All three splitters are split, and the folder view is the left splitter's first pane.
    EXPECT_TRUE(frame.MainSplitter()->IsSplit());
    EXPECT_TRUE(frame.LeftSplitter()->IsSplit());
    EXPECT_TRUE(frame.RightSplitter()->IsSplit());
    EXPECT_EQ(frame.LeftSplitter()->GetWindow1(), frame.FolderView());
    EXPECT_TRUE(frame.FolderView()->IsReady());

    // Five groups, twenty-five tasks, each with an icon file.
    std::set<std::string> groups;
    // Each task's icon must exist as a PNG under the resource folder, and each command must have a
    // window in the task pane. TaskOfCommand must lead back to the same entry, while command 0 has
    // none.
    for (const TaskEntry& task : TaskEntries()) {
        groups.insert(task.group);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(PSTR_RES_DIR) / "icons" / (std::string(task.icon) + ".png")))
            << task.icon;
        EXPECT_NE(frame.TaskPane()->FindWindow(task.command), nullptr) << task.text;
        // The reports select no saving target.
        EXPECT_EQ(task.preset.has_value(), task.command >= kCmdSavePst) << task.text;
        EXPECT_EQ(TaskOfCommand(task.command), &task);
    }
    EXPECT_EQ(TaskOfCommand(0), nullptr);
    EXPECT_EQ(groups.size(), 5u);
    EXPECT_EQ(TaskEntries().size(), 25u);

    // The profile and the lock live in the user's folders.
    EXPECT_EQ(gui::App().Profile()->Path().parent_path().parent_path(), std::getenv("XDG_CONFIG_HOME"));
    EXPECT_EQ(gui::App().Lock()->LockFolder(), std::getenv("XDG_RUNTIME_DIR"));
    gui::SaveScreenshot("main-window-empty");
}

TEST(MainWindow, ASecondInstanceIsRefused) {
    gui::App();  // this process holds the lock
    int status = 0;
    // timeout ends the second run after 60 seconds with status 124. A nonzero status other than
    // 124 means the run refused and quit on its own.
    const std::string output =
        RunCommand("PSTR_UNATTENDED=1 timeout 60 " + std::string(PSTR_PROGRAM_PATH) + " 2>&1", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, 124) << "the second instance did not end";
    EXPECT_NE(output.find(kAnotherInstanceRunning), std::string::npos) << output;
    // The first instance goes on.
    EXPECT_TRUE(Frame().IsShown());
}

TEST(MainWindow, AtStartWhatAKilledRunLeftInTheTemporaryFolderGoes) {
    testing::ScratchFolder scratch;
    const std::filesystem::path temp = scratch.Path() / "tmp";
    const std::filesystem::path runtime = scratch.Path() / "run";
    std::filesystem::create_directories(temp);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // The child exits at once and is reaped, giving the id of a process known to have ended to
    // name a dead run's folder beside one named for this live process.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const std::string dead = "pstrecovery-" + std::to_string(ended) + "-AbCdEf";
    const std::string live = "pstrecovery-" + std::to_string(::getpid()) + "-AbCdEf";
    // The dead run's folder is given a subfolder. The live run's folder and the folder of another
    // name are to stay.
    std::filesystem::create_directories(temp / dead / "sub");
    std::filesystem::create_directories(temp / live);
    std::filesystem::create_directories(temp / "someone-elses");
    // A run of the program of its own (its own lock and temporary folder),
    // ended once the dead run's folder has gone (or it ended by itself).
    std::vector<std::string> environment;
    // The environment is copied without XDG_RUNTIME_DIR and TMPDIR, and both are then set to the
    // scratch folders. The program thus takes its own lock and looks in the scratch temporary
    // folder, and the runtime folder was made owner-only first.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("XDG_RUNTIME_DIR=") && !text.starts_with("TMPDIR=")) environment.emplace_back(text);
    }
    environment.push_back("PSTR_UNATTENDED=1");
    environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    environment.push_back("TMPDIR=" + temp.string());
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = PSTR_PROGRAM_PATH;
    char* argv[] = {program.data(), nullptr};
    const pid_t run = ::fork();
    // The child starts its own process group and sends its output to /dev/null. Exit code 127
    // marks a failed exec.
    if (run == 0) {
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ASSERT_GT(run, 0);
    ::setpgid(run, run);
    // The wait ends when the dead run's folder is gone or the program has exited, with 120000 as
    // the limit given to gui::WaitFor.
    EXPECT_TRUE(gui::WaitFor(
        [&] {
            int status = 0;
            return !std::filesystem::exists(temp / dead) || ::waitpid(run, &status, WNOHANG) == run;
        },
        120000));
    ::kill(-run, SIGKILL);
    ::waitpid(run, nullptr, 0);
    // Only the folder named for the ended process is removed.
    EXPECT_FALSE(std::filesystem::exists(temp / dead));
    EXPECT_TRUE(std::filesystem::exists(temp / live));
    EXPECT_TRUE(std::filesystem::exists(temp / "someone-elses"));
}

TEST(MainWindow, TheWizardScansAFixtureWithTheProcessingDialog) {
    // A sample file followed by empty space, so that the processing dialog
    // stays long enough to be seen.
    testing::ScratchFolder scratch;
    const auto source =
        scratch.Write("dist-list.pst", testing::ReadAllBytes(testing::FixturePath("unicode-dist-list.pst")));
    // 200u << 20 is 200 MiB, and the space after the sample lengthens the scan.
    std::filesystem::resize_file(source, 200u << 20);
    const std::size_t sessions_before = Frame().Sessions().size();
    // TimesHeld is read before and after to count the processing dialog's showings during this
    // scan.
    const int held_before = Frame().ProcessingDialog()->TimesHeld();
    bool saw_processing = false;
    // The callback runs once the wizard sheet is shown modal. It fills the source page, presses
    // Next to reach the mode page, and presses Finish to start the scan.
    gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) {
        auto* page = dynamic_cast<CWertoSelectEDBFileDlg*>(sheet.ActivePage());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(sheet.GetTitle(), "Select Recovery Mode");
        EXPECT_EQ(sheet.ButtonCode(), CWertoPropSheet::kNext);
        page->SetSourcePath(wxString::FromUTF8(source.string()));
        gui::SaveScreenshot("wizard-source-page");
        sheet.Press(kIdWizardNext);
        EXPECT_EQ(sheet.ActivePageIndex(), 1u);
        EXPECT_EQ(sheet.GetTitle(), "Information");
        EXPECT_EQ(sheet.ButtonCode(), CWertoPropSheet::kBackFinish);
        gui::SaveScreenshot("wizard-mode-page");
        // This is registered before Finish is pressed, so the screenshot is taken as soon as the
        // processing dialog appears.
        gui::WhenReady([&] { return Frame().ProcessingDialog()->IsShown(); },
                       [&] {
                           saw_processing = true;
                           gui::SaveScreenshot("processing-dialog");
                       });
        sheet.Press(kIdWizardFinish);
    });
    // Runs the wizard and the scan. On return, one more session is open and the processing dialog
    // is hidden again.
    Frame().OnSelectFile();
    ASSERT_EQ(Frame().Sessions().size(), sessions_before + 1);
    EXPECT_EQ(Frame().ProcessingDialog()->TimesHeld(), held_before + 1) << "the processing dialog never showed";
    EXPECT_TRUE(saw_processing) << "no screenshot of the processing dialog";
    EXPECT_FALSE(Frame().ProcessingDialog()->IsShown());
    EXPECT_TRUE(Frame().FolderView()->IsReady());
    EXPECT_EQ(Frame().PreviewView()->ShownPage(), "completed.html");
    EXPECT_EQ(Frame().PreviewView()->MessageText(), "Click item to see preview");
    ExpectTreeEqualsTool(source, LastRoot());
    // The source page kept its history in the profile.
    EXPECT_EQ(Frame().Profile().GetString("Pelgrav Info 4", "Temp Path0", ""), source.string());
    EXPECT_EQ(Frame().Profile().GetString("Pelgrav Info 4", "Temp Path", ""), source.string());
    gui::SaveScreenshot("main-window-after-scan");
}

TEST(MainWindow, EveryFixtureShowsTheToolsFolders) {
    for (const char* name : {"ansi-small.pst", "unicode-enron.pst", "4k-outlookcom.ost"}) {
        const auto source = testing::FixturePath(name);
        // Each fixture is scanned, and its newest root is compared with the tool's listing of that
        // same file.
        Frame().ScanSingleFile(source, std::filesystem::temp_directory_path(), 0);
        ExpectTreeEqualsTool(source, LastRoot());
    }
}

TEST(MainWindow, ADamagedCopyShowsItsRebuiltTree) {
    testing::ScratchFolder scratch;
    const auto bytes = testing::BytesWithNodeTreeRootWiped(testing::FixturePath("unicode-enron.pst"));
    // An empty result means the helper made no damaged copy, so the test stops there.
    ASSERT_FALSE(bytes.empty());
    const auto damaged = scratch.Write("wiped-node-tree.pst", bytes);
    Frame().ScanSingleFile(damaged, scratch.Path(), 0);
    const TreeItem root = LastRoot();
    ASSERT_NE(Frame().FolderView()->GetFirstChild(root), kNoTreeItem) << "nothing rebuilt";
    // The tool runs on the damaged copy too, so both sides list the rebuilt folders.
    ExpectTreeEqualsTool(damaged, root);
    // Folders with messages are found again under their names.
    std::set<std::string> names;
    // Collects every folder name below the root, depth first, with an explicit stack.
    std::vector<TreeItem> stack = {root};
    while (!stack.empty()) {
        const TreeItem item = stack.back();
        stack.pop_back();
        for (TreeItem c = Frame().FolderView()->GetFirstChild(item); c != kNoTreeItem;
             c = Frame().FolderView()->GetNextSibling(c)) {
            names.insert(Frame().FolderView()->GetText(c));
            stack.push_back(c);
        }
    }
    EXPECT_TRUE(names.count("Sent Items")) << "rebuilt tree lacks Sent Items";
    gui::SaveScreenshot("main-window-damaged-copy");
}

// The folder paths of a tool listing ("depth<TAB>path<TAB>count" lines).
std::vector<std::string> FolderPathsOf(const std::vector<std::string>& lines) {
    std::vector<std::string> paths;
    for (const std::string& line : lines) {
        const std::size_t first = line.find('\t');
        const std::size_t second = line.find('\t', first + 1);
        paths.push_back(line.substr(first + 1, second - first - 1));
    }
    return paths;
}

// With the node B-tree root wiped, the window's rebuilt tree holds every
// folder of the intact file under its own path, and no folder's name twice
// (a folder's contents shown under another folder's name would add one).
TEST(MainWindow, ANodeRootWipedCopyShowsEachFolderUnderItsOwnName) {
    for (const std::string name : {"unicode-exchange.ost", "4k-outlookcom.ost"}) {
        testing::ScratchFolder scratch;
        const auto damaged = scratch.Write("wiped-" + name, testing::BytesWithNodeTreeRootWiped(testing::FixturePath(name)));
        Frame().ScanSingleFile(damaged, scratch.Path(), 0);
        const TreeItem root = LastRoot();
        const CPstRecovery* session = SessionOf(root);
        ASSERT_NE(session, nullptr) << name;
        std::vector<std::string> window;
        WindowFolderLines(*Frame().FolderView(), *session, root, 1, "", window);
        const std::vector<std::string> shown = FolderPathsOf(window);
        const std::set<std::string> shown_set(shown.begin(), shown.end());
        // The damaged copy is scanned, but the expected paths come from the tool's listing of the
        // intact fixture.
        for (const std::string& path : FolderPathsOf(ToolFolderLines(testing::FixturePath(name)))) {
            EXPECT_TRUE(shown_set.count(path)) << name << ": " << path;
        }
        std::map<std::string, int> names;
        // The name is the part after the last slash. For a top-level path, rfind gives npos, and
        // npos plus 1 wraps to 0, taking the whole path.
        for (const std::string& path : shown) ++names[path.substr(path.rfind('/') + 1)];
        EXPECT_EQ(names["Inbox"], 1) << name;
        EXPECT_EQ(names["Calendar"], 1) << name;

        // The Inbox lists its messages.
        CPelgravFolderView& view = *Frame().FolderView();
        TreeItem inbox = kNoTreeItem;
        std::vector<TreeItem> stack{root};
        // The search stops once an Inbox is found, after finishing the children of the item being
        // visited.
        while (!stack.empty() && inbox == kNoTreeItem) {
            const TreeItem item = stack.back();
            stack.pop_back();
            for (TreeItem c = view.GetFirstChild(item); c != kNoTreeItem; c = view.GetNextSibling(c)) {
                if (view.GetText(c) == "Inbox") inbox = c;
                stack.push_back(c);
            }
        }
        ASSERT_NE(inbox, kNoTreeItem) << name;
        view.ClickItem(inbox, TreeHitPart::Label);
        // The wait ends when the Inbox is the latest folder requested and the list has rows.
        EXPECT_TRUE(gui::WaitFor([&] { return Frame().LastFolderRequest() == inbox && Frame().ListedRowCount() > 0; }))
            << name << ": the Inbox lists nothing";
        view.Tree()->ScrollTo(view.ToWx(root));
        view.Tree()->EnsureVisible(view.ToWx(inbox));
        gui::SaveScreenshot("rebuilt-tree-" + name.substr(0, name.find('.')));
        // The frame's size is saved, set to 1280 by 720 for a second screenshot, and put back so
        // later tests see the same window.
        const wxRect frame_rect = Frame().GetRect();
        Frame().SetSize(0, 0, 1280, 720);
        gui::SaveScreenshot("rebuilt-tree-" + name.substr(0, name.find('.')) + "-1280x720");
        Frame().SetSize(frame_rect);
    }
}

TEST(MainWindow, StopDuringAScanEndsItAndLeavesTheWindowUsable) {
    // Earlier queued answers are cleared so that the stop question gets the Yes queued below.
    gui::Prompts().answers.clear();
    bool stopped = false;
    // Stop as soon as the whole-file search runs (the long part of the scan).
    gui::WhenReady(
        [] {
            CProcessingDlg* dialog = Frame().ProcessingDialog();
            return dialog->IsShown() && dialog->StepLine().StartsWith("Step 2");
        },
        [&] {
            stopped = true;
            gui::SaveScreenshot("processing-dialog-skip-offered");
            // The Yes is queued before AskToStop puts its question, so the stop is confirmed.
            gui::Prompts().answers = {PromptAnswer::Yes};
            Frame().ProcessingDialog()->AskToStop();
        });
    // A real mailbox followed by much empty space: the whole-file search
    // takes seconds, time enough to press Stop.
    testing::ScratchFolder scratch;
    const auto big = scratch.Write("big.pst", testing::ReadAllBytes(testing::FixturePath("unicode-enron.pst")));
    // 600u << 20 is 600 MiB in all.
    std::filesystem::resize_file(big, 600u << 20);
    Frame().ScanSingleFile(big, scratch.Path(), 0);
    ASSERT_TRUE(stopped) << "the scan ended before the stop could be pressed";
    // After the stop, the abort request stays set, no process runs and the processing dialog is
    // gone.
    EXPECT_TRUE(Frame().Busy().IsAbortRequested());
    EXPECT_FALSE(Frame().Busy().IsProcessRunning());
    EXPECT_FALSE(Frame().ProcessingDialog()->IsShown());
    EXPECT_TRUE(Frame().FolderView()->IsReady());
    EXPECT_EQ(gui::Prompts().questions.back(), kReallyStopQuestion);
    // The folders found before the stop stay.
    EXPECT_NE(Frame().FolderView()->GetFirstChild(LastRoot()), kNoTreeItem);
    // The window takes the next command: another scan runs to its end.
    Frame().ScanSingleFile(testing::FixturePath("ansi-small.pst"), std::filesystem::temp_directory_path(), 0);
    EXPECT_FALSE(Frame().Busy().IsAbortRequested()) << "the next scan did not clear the stop request";
    ExpectTreeEqualsTool(testing::FixturePath("ansi-small.pst"), LastRoot());
}

TEST(MainWindow, NoSecondScanOrFolderLoadStartsInsideAScan) {
    bool checked = false;
    // While the scan runs, each attempt at other work must be refused with a prompt. The click and
    // the arrow key ask to wait, and Select File asks to stop the current process.
    gui::WhenReady([] { return Frame().Busy().IsProcessRunning() && Frame().ProcessingDialog()->IsShown(); },
                   [&] {
                       checked = true;
                       gui::Prompts().questions.clear();
                       CPelgravFolderView& view = *Frame().FolderView();
                       const TreeItem root = view.GetFirstChild(kTreeRoot);
                       // A click, an arrow key and Select File while the scan runs.
                       view.ClickItem(root, TreeHitPart::Label);
                       view.Tree()->SetFocusedItem(view.ToWx(root));
                       view.PressKey(TreeKey::Down, true);
                       Frame().OnSelectFile();
                       EXPECT_EQ(gui::Prompts().questions,
                                 (std::vector<std::string>{kPleaseWaitCurrentProcess, kPleaseWaitCurrentProcess,
                                                           kPleaseStopCurrentProcess}));
                   });
    // LastFolderRequest is taken before the scan. It must be unchanged afterwards, showing that no
    // folder load started.
    const TreeItem before = Frame().LastFolderRequest();
    testing::ScratchFolder scratch;
    const auto big = scratch.Write("big.pst", testing::ReadAllBytes(testing::FixturePath("unicode-enron.pst")));
    // 300 MiB keeps the scan running long enough for the checks.
    std::filesystem::resize_file(big, 300u << 20);
    Frame().ScanSingleFile(big, scratch.Path(), 0);
    gui::Settle();
    ASSERT_TRUE(checked);
    EXPECT_EQ(Frame().LastFolderRequest(), before) << "a folder load ran inside the scan";
}

TEST(MainWindow, ASourceThatCannotBeOpenedLeavesNoRootOrSession) {
    const std::size_t sessions = Frame().Sessions().size();
    gui::Prompts().questions.clear();
    // A missing path must give one prompt naming the file, no new session, and no root labelled
    // with that path.
    Frame().ScanSingleFile("/nonexistent/missing.pst", std::filesystem::temp_directory_path(), 0);
    EXPECT_EQ(Frame().Sessions().size(), sessions);
    ASSERT_EQ(gui::Prompts().questions.size(), 1u);
    EXPECT_EQ(gui::Prompts().questions[0].rfind("Unable to open sorce file\n\nThe file /nonexistent/missing.pst", 0), 0u)
        << gui::Prompts().questions[0];
    // The IsOk check keeps GetText from being read when there is no last root.
    EXPECT_FALSE(Frame().FolderView()->ToWx(LastRoot()).IsOk() &&
                 Frame().FolderView()->GetText(LastRoot()) == "/nonexistent/missing.pst");
    EXPECT_TRUE(Frame().FolderView()->IsReady());
}

// A source the program cannot recover (a text file, an empty file, a file
// the user may not read) is named in the window with the reason; no empty
// root is left and no session is made. The real program started on each
// shows the message box, which the screenshots keep.
TEST(MainWindow, ASourceItCannotRecoverIsNamedWithItsReasonAndLeavesNoRoot) {
    testing::ScratchFolder scratch;
    // The scratch folder is opened to all, so a run under another user can reach the files.
    std::filesystem::permissions(scratch.Path(), std::filesystem::perms::all);
    std::string letter;
    while (letter.size() < 4000) letter += "Dear Ann,\nthe minutes of Monday's meeting follow.\n";
    const auto text = scratch.Write("minutes.pst", std::vector<std::uint8_t>(letter.begin(), letter.end()));
    const auto empty = scratch.Write("empty.pst", {});
    const auto locked = scratch.Write("locked.pst", testing::ReadAllBytes(testing::FixturePath("ansi-small.pst")));
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    // Root reads whatever the permissions say: the program reads as nobody then.
    const bool as_root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::filesystem::path source;
        const char* reason;
    };
    const Case cases[] = {
        {"text", text, "is not a PST, OST or NST file: it does not begin with the header of one"},
        {"empty", empty, "is empty: there is no mail in it to recover"},
        {"unreadable", locked, "cannot be read: Permission denied"},
    };
    for (const Case& c : cases) {
        const bool in_window = !(as_root && c.source == locked);
        if (in_window) {
            const std::size_t sessions = Frame().Sessions().size();
            gui::Prompts().questions.clear();
            Frame().ScanSingleFile(c.source, scratch.Path(), 0);
            EXPECT_EQ(Frame().Sessions().size(), sessions) << c.name;
            ASSERT_EQ(gui::Prompts().questions.size(), 1u) << c.name;
            const std::string& shown = gui::Prompts().questions[0];
            EXPECT_NE(shown.find(c.source.string()), std::string::npos) << shown;
            EXPECT_NE(shown.find(c.reason), std::string::npos) << shown;
            EXPECT_FALSE(Frame().FolderView()->ToWx(LastRoot()).IsOk() &&
                         Frame().FolderView()->GetText(LastRoot()) == c.source.string())
                << c.name << ": an empty root was left";
            EXPECT_TRUE(Frame().FolderView()->IsReady()) << c.name;
        }

        // The program as a user starts it on the file, in folders of its own
        // (a second instance would be refused).
        const auto home = scratch.Path() / (std::string("home-") + c.name);
        std::filesystem::create_directories(home / "run");
        std::filesystem::permissions(home, std::filesystem::perms::all);
        std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
        // Only the unreadable file under root gets the runner prefix. The runtime folder is then
        // given to that user so that the run owns it.
        const std::string runner = as_root && c.source == locked
                                       ? "setpriv --reuid=65534 --regid=65534 --clear-groups "
                                       : std::string();
        if (!runner.empty()) ::chown((home / "run").c_str(), 65534, 65534);
        const std::string environment = "HOME='" + home.string() + "' XDG_CONFIG_HOME='" + home.string() +
                                        "' XDG_RUNTIME_DIR='" + (home / "run").string() + "' ";
        // Starts the program in the background through the shell. echo $! prints the background
        // job's pid, which atoi reads as 0 if nothing numeric came back.
        const auto start = [&](const std::string& settings, const std::filesystem::path& output) {
            const std::string pid_text = RunCommand(environment + settings + runner + PSTR_PROGRAM_PATH + " '" +
                                                    c.source.string() + "' >'" + output.string() + "' 2>&1 & echo $!");
            return static_cast<pid_t>(std::atoi(pid_text.c_str()));
        };
        if (!in_window) {
            // Unattended, the program prints what its message box would show.
            const auto printed_file = home / "printed.txt";
            // The printed file is polled until the reason appears, then the run is killed. The
            // path must be followed by a space and then the reason.
            const pid_t pid = start("PSTR_UNATTENDED=1 ", printed_file);
            ASSERT_GT(pid, 0);
            // A loaded machine may take seconds to start the program: the
            // wait ends as soon as the line is there.
            std::string printed;
            gui::WaitFor([&] {
                const auto bytes = testing::ReadAllBytes(printed_file);
                printed.assign(bytes.begin(), bytes.end());
                return printed.find(c.reason) != std::string::npos;
            });
            ::kill(pid, SIGKILL);
            EXPECT_NE(printed.find(c.source.string() + " " + c.reason), std::string::npos) << printed;
        }
        // A second, attended run on the same file must put a dialog window on the X screen before
        // its screenshot is taken and the run is killed.
        const pid_t pid = start({}, "/dev/null");
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(gui::WaitFor([&] { return ProgramShowsADialog(pid); })) << c.name << ": no message box";
        gui::SaveScreenshot(std::string("source-refused-") + c.name);
        ::kill(pid, SIGKILL);
    }
}

}  // namespace
}  // namespace pst
