// Saving chosen items in the running window: rows selected in the item list
// of the exchange sample saved by the right-click commands as EML, MSG and
// PDF, and two find results saved from the results' menu. The files are
// read back by readers we did not write (Python's email and olefile,
// poppler's pdftotext); the "Saved Files" dialog and the menus are kept as
// screenshots.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include "app/folder_view.h"
#include "app/item_grid.h"
#include "app/item_list_view.h"
#include "app/logic/save_completion.h"
#include "app/main_frame.h"
#include "dialogs/find_message_dialog.h"
#include "dialogs/find_result_grid.h"
#include "dialogs/saved_files_dialog.h"
#include "engine/session/pst_recovery.h"
#include "export/listing/item_rows.h"
#include "export/saving/save_report.h"
#include "gui/gui_harness.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace pst {
namespace {

using gui::Frame;

constexpr const char* kFixture = "unicode-exchange.ost";

std::filesystem::path BuildFolder() { return std::filesystem::path(PSTR_PROGRAM_PATH).parent_path(); }

// The sample scanned once per test program, with the programs a save starts.
CPstRecovery& Session() {
    for (const auto& session : Frame().Sessions()) {
        if (session->SourcePath() == testing::FixturePath(kFixture)) return session->Session();
    }
    Frame().SetEngineProgram(BuildFolder() / "pst-engine");
    Frame().SetPdfPrograms(BuildFolder() / "pst-print-helper", BuildFolder() / "pst-pdf-converter");
    Frame().ScanSingleFile(testing::FixturePath(kFixture), std::filesystem::temp_directory_path(), 0);
    return Frame().Sessions().back()->Session();
}

TreeItem FolderNamed(TreeItem parent, const std::string& name) {
    CPelgravFolderView& tree = *Frame().FolderView();
    for (TreeItem item = tree.GetFirstChild(parent); item != kNoTreeItem; item = tree.GetNextSibling(item)) {
        if (tree.GetText(item) == name) return item;
        if (const TreeItem below = FolderNamed(item, name); below != kNoTreeItem) return below;
    }
    return kNoTreeItem;
}

std::vector<std::filesystem::path> FilesBelow(const std::filesystem::path& folder, const std::string& extension) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file() && it->path().extension() == extension) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// One line per file: what a reader we did not write takes for its subject.
std::vector<std::string> Subjects(const std::string& reader, const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", reader};
    for (const auto& file : files) argv.push_back(file.string());
    const testing::ProgramRun run = testing::RunProgram(argv);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> subjects;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) subjects.push_back(line);
    std::sort(subjects.begin(), subjects.end());
    return subjects;
}

constexpr const char* kEmlSubjects =
    "import email,sys\n"
    "from email.header import decode_header, make_header\n"
    "for p in sys.argv[1:]:\n"
    "    m=email.message_from_bytes(open(p,'rb').read())\n"
    "    print(str(make_header(decode_header(m['Subject'] or ''))))\n";

constexpr const char* kMsgSubjects =
    "import olefile,sys\n"
    "for p in sys.argv[1:]:\n"
    "    o=olefile.OleFileIO(p)\n"
    "    print(o.openstream('__substg1.0_0037001F').read().decode('utf-16-le').rstrip('\\x00'))\n";

// The subject as a reader shows it: without the stored prefix marker.
std::string Clean(const std::string& subject) {
    std::string out;
    for (const char c : subject) {
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    return out;
}

// Takes a screenshot of the next popup menu once it is shown, then closes
// it with Escape (so that nothing is chosen).
class MenuCapture final : public wxEventFilter {
public:
    explicit MenuCapture(std::string screenshot) {
        wxEvtHandler::AddFilter(this);
        // The timer may outlive this object: it holds the state itself.
        gui::WhenReady([state = state_] { return state->opened; },
                       [state = state_, screenshot] {
                           gui::SaveScreenshot(screenshot);
                           state->captured = true;
                           wxUIActionSimulator().Char(WXK_ESCAPE);
                       });
    }
    ~MenuCapture() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() == wxEVT_MENU_OPEN) state_->opened = true;
        return Event_Skip;
    }
    bool Captured() const { return state_->captured; }

private:
    struct State {
        bool opened = false;
        bool captured = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct SaveSeen {
    bool saved_files_dialog = false;
    long listed_rows = -1;
};

// Answers the folder question with destination and closes the "Saved Files"
// dialog of the save that save() starts.
SaveSeen SaveInto(const std::filesystem::path& destination, const std::function<void()>& save,
                  const std::string& screenshot = {}) {
    Frame().SetSavingLocationChooser([destination] { return destination; });
    SaveSeen seen;
    gui::WhenModalWindow(
        [&seen, screenshot](wxDialog& dialog) {
            auto* files = dynamic_cast<CSavedFilesDlg*>(&dialog);
            if (files == nullptr) return false;
            seen.saved_files_dialog = true;
            seen.listed_rows = files->Report()->GetItemCount();
            if (!screenshot.empty()) gui::SaveScreenshot(screenshot);
            dialog.EndModal(wxID_OK);
            return true;
        },
        gui::kPatienceMs);
    save();
    Frame().SetSavingLocationChooser({});
    return seen;
}

TEST(SaveSelectedRows, TheListsRightClickCommandsSaveTheSelectedRowsAsEmlMsgAndPdf) {
    CPstRecovery& session = Session();
    const TreeItem inbox = FolderNamed(session.SourceRootItem(), "Inbox");
    ASSERT_NE(inbox, kNoTreeItem);
    Frame().RequestFolderItems(inbox);
    CPelgravListView& list = *Frame().ListView();
    ItemGrid& grid = *list.Grid();
    ASSERT_GE(grid.Store().ShownCount(), 4u);

    // Three rows of mail, not next to each other, in place of the first row
    // the listing selected.
    std::vector<long> positions;
    for (std::size_t position = 0; position < grid.Store().ShownCount() && positions.size() < 3; position += 2) {
        const std::string subject = Clean(std::string(grid.Store().Shown(position).Text(item_list_column::kSubject)));
        if (!subject.empty() && subject.find("meeting") == std::string::npos) positions.push_back(static_cast<long>(position));
    }
    for (long line = 0; line < grid.GetItemCount(); ++line) grid.Select(line, false);
    for (long position : positions) grid.Select(position, true);
    std::vector<std::string> expected;
    for (std::size_t index : grid.SelectedRows()) {
        expected.push_back(Clean(std::string(grid.Store().Row(index).Text(item_list_column::kSubject))));
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(expected.size(), 3u);

    testing::ScratchFolder scratch;
    const std::string source_name = session.source_path.filename().string();

    // The right-click menu, as the user sees it: captured, then closed
    // without a choice (nothing is saved).
    MenuCapture menu("item-list-save-menu");
    wxListEvent right_click(wxEVT_LIST_ITEM_RIGHT_CLICK, grid.GetId());
    right_click.SetEventObject(&grid);
    right_click.SetIndex(positions[1]);
    grid.GetEventHandler()->ProcessEvent(right_click);
    EXPECT_TRUE(menu.Captured());
    EXPECT_EQ(Frame().LastSaveReport(), nullptr);
    EXPECT_EQ(grid.SelectedRows().size(), expected.size()) << "the menu changed the selection";

    struct Format {
        int item_format;
        const char* extension;
        const char* reader;
    };
    const Format formats[] = {{1024, ".eml", kEmlSubjects}, {3, ".msg", kMsgSubjects}, {2001, ".pdf", nullptr}};
    for (const Format& format : formats) {
        SCOPED_TRACE(format.extension);
        const auto destination = scratch.Path() / (std::string(format.extension).substr(1));
        std::filesystem::create_directories(destination);
        const SaveSeen seen = SaveInto(
            destination, [&] { list.SaveSelected(format.item_format); },
            format.item_format == 1024 ? "saved-files-selected-rows" : "");
        const SaveReport* report = Frame().LastSaveReport();
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->SavedCount(), expected.size()) << SaveReportSummary(*report);
        EXPECT_EQ(report->FailedCount(), 0u) << SaveReportSummary(*report);
        EXPECT_TRUE(seen.saved_files_dialog);
        EXPECT_EQ(seen.listed_rows, static_cast<long>(report->Rows().size()));
        EXPECT_EQ(Frame().LastSaveDestination(), destination.string());

        // One folder named after the source, the items in the folder's own path.
        const std::vector<std::filesystem::path> files = FilesBelow(destination / source_name, format.extension);
        ASSERT_EQ(files.size(), expected.size());
        for (const auto& file : files) EXPECT_EQ(file.parent_path().filename(), "Inbox") << file;
        if (format.reader != nullptr) {
            EXPECT_EQ(Subjects(format.reader, files), expected);
        } else {
            std::string texts;
            for (const auto& file : files) {
                texts += testing::RunProgram({"pdftotext", "-enc", "UTF-8", file.string(), "-"}).out;
            }
            // The fonts' ligatures come back as characters of their own.
            for (const auto& [ligature, letters] : {std::pair{"\xEF\xAC\x81", "fi"}, std::pair{"\xEF\xAC\x82", "fl"}}) {
                for (std::size_t at; (at = texts.find(ligature)) != std::string::npos;) texts.replace(at, 3, letters);
            }
            for (const std::string& subject : expected) {
                EXPECT_NE(texts.find(subject), std::string::npos) << subject << " not in:\n" << texts;
            }
        }
    }
}

// Inside the find dialog: a search, two results selected and saved as EML
// through the results' menu.
void SaveTwoFoundItems(CFindMessageDlg& dialog, CPstRecovery& session, const std::filesystem::path& destination) {
    dialog.ClickCheckBox(session.SourceRootItem());
    dialog.SubjectEdit()->SetValue("hello");
    dialog.FindNow();
    CFindResultGrid& results = *dialog.Results();
    ASSERT_GE(results.ResultCount(), 2u);
    std::vector<std::string> expected;
    for (std::size_t row = 0; row < 2; ++row) {
        const long line = results.LineOfRow(row);
        results.SetItemState(line, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        const std::optional<FindResultRef> result = results.ResultAt(line);
        ASSERT_TRUE(result.has_value());
        // Each result knows the folder it was found in.
        EXPECT_EQ(Frame().FolderView()->GetText(result->folder), "Inbox");
        expected.push_back(Clean(result->subject));
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(dialog.SelectedResults().size(), 2u);

    // The results' own menu, captured and closed without a choice.
    MenuCapture menu("find-results-save-menu");
    wxListEvent right_click(wxEVT_LIST_ITEM_RIGHT_CLICK, results.GetId());
    right_click.SetEventObject(&results);
    right_click.SetIndex(results.LineOfRow(0));
    results.GetEventHandler()->ProcessEvent(right_click);
    // The menu comes up once the click has been handled.
    EXPECT_TRUE(gui::WaitFor([&menu] { return menu.Captured(); }));
    gui::Settle();
    EXPECT_EQ(dialog.SelectedResults().size(), 2u) << "a click inside the selection changed it";

    const SaveSeen seen = SaveInto(destination, [&] { dialog.SaveSelected(1024); });
    EXPECT_TRUE(seen.saved_files_dialog);
    EXPECT_TRUE(dialog.IsEnabled()) << "the dialog stayed disabled after the save";
    const SaveReport* report = Frame().LastSaveReport();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->SavedCount(), 2u) << SaveReportSummary(*report);
    const std::vector<std::filesystem::path> files = FilesBelow(destination / session.source_path.filename(), ".eml");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(Subjects(kEmlSubjects, files), expected);
}

TEST(SaveSelectedRows, TwoFindResultsSaveFromTheResultsMenu) {
    CPstRecovery& session = Session();
    testing::ScratchFolder scratch;
    bool ran = false;
    gui::WhenModal<CFindMessageDlg>([&](CFindMessageDlg& dialog) {
        ran = true;
        SaveTwoFoundItems(dialog, session, scratch.Path());
        dialog.Close();
    });
    Frame().OnFindCommand();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace pst
