// The Save command end to end: a fixture scanned, its folders checked, the
// save wizard driven to EML and MBOX into scratch folders; the output read
// back by Python's email and mailbox readers and compared with
// what the save pipeline writes for the same request; the "Saved Files"
// dialog's list; a sender filter; Stop during a save; Save pressed during a
// scan; a close that cannot be refused during a save or a scan; a listed
// file saved without being viewed; one small fixture saved
// to PST, MSG, DBX and PDF and read back by pst_check, olefile, undbx and
// pdftotext.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include <wx/treectrl.h>
#include <wx/weakref.h>

#include "app/folder_view.h"
#include "ui/command_ids.h"
#include "ui/link_button.h"
#include "app/logic/save_output_types.h"
#include "app/logic/folder_tree_rules.h"
#include "app/logic/save_completion.h"
#include "app/logic/save_job.h"
#include "app/logic/save_output_folder.h"
#include "app/main_frame.h"
#include "dialogs/about_dialog.h"
#include "dialogs/find_message_dialog.h"
#include "dialogs/mode_page.h"
#include "dialogs/processing_dialog.h"
#include "dialogs/save_destination_page.h"
#include "dialogs/save_filter_page.h"
#include "dialogs/save_mbox_page.h"
#include "dialogs/save_split_page.h"
#include "dialogs/save_type_page.h"
#include "dialogs/saved_files_dialog.h"
#include "dialogs/select_oe_folder_dialog.h"
#include "dialogs/source_page.h"
#include "dialogs/wizard_sheet.h"
#include "engine/session/pst_recovery.h"
#include "export/saving/save_pipeline.h"
#include "export/listing/folder_listing.h"
#include "export/listing/item_rows.h"
#include "fakes/recording_fakes.h"
#include "gui/gui_harness.h"
#include "platform/work_folder.h"
#include "support/fixtures.h"
#include "support/output_type_captions.h"
#include "support/run_program.h"
#include "support/small_disk.h"
#include "support/undbx_reader.h"

namespace pst {
namespace {

using gui::Frame;

// Returns the first page of the sheet, in index order, whose dynamic type is Page. It throws
// std::runtime_error when no page matches, because there is no page it could return a reference
// to.
template <typename Page>
Page& PageOf(CWertoPropSheet& sheet) {
    for (std::size_t i = 0; i < sheet.PageCount(); ++i) {
        if (auto* page = dynamic_cast<Page*>(sheet.PageAt(i))) return *page;
    }
    throw std::runtime_error("no such page");
}

// The engine program is expected beside the main program: the folder of PSTR_PROGRAM_PATH joined
// with "pst-engine".
std::filesystem::path EngineProgram() {
    return std::filesystem::path(PSTR_PROGRAM_PATH).parent_path() / "pst-engine";
}

// Tests share one frame, so a fixture is scanned at most once: a session whose source path is the
// fixture's is reused. Otherwise the engine program is set and a fresh scan runs. The session
// returned is the newest one in Sessions(), which this code takes to be the one just scanned.
CPstRecovery& ScanOnce(const std::string& fixture) {
    for (const auto& session : Frame().Sessions()) {
        if (session->SourcePath() == testing::FixturePath(fixture)) return session->Session();
    }
    Frame().SetEngineProgram(EngineProgram());
    // The system temp folder is the work folder of the scan, and the final 0 is passed as it
    // stands.
    Frame().ScanSingleFile(testing::FixturePath(fixture), std::filesystem::temp_directory_path(), 0);
    return Frame().Sessions().back()->Session();
}

// Every file below folder, relative to it, sorted.
std::vector<std::string> FilesBelow(const std::filesystem::path& folder) {
    // The error_code overloads make a missing or unreadable folder give an empty or short list
    // instead of throwing. The sort makes two listings comparable with ==, whatever order the
    // directory walk used.
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Only regular files are listed, so a subfolder with nothing in it does not show at all.
        if (it->is_regular_file()) files.push_back(std::filesystem::relative(it->path(), folder).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// One pass through the save wizard. caption picks the row on the type page, and destination is the
// folder given to the destination page or to the MBOX page. filters, when set, edits the filter
// page before Next. mbox_client matters only when the MBOX page comes up. The tests fill these
// fields with designated initializers, so their order matters.
struct WizardChoice {
    std::string caption;
    std::filesystem::path destination;
    std::function<void(CDlgSaving2&)> filters{};
    std::string mbox_client = "Thunderbird";
    // DBX: the folder picked in "Select Outlook Express Folder" (by its text).
    std::string oe_folder{};
    // Screenshots of the chosen type and of the destination step; none when empty.
    std::string screenshot_prefix{};
    // False when the save is cut short before any completion dialog.
    bool completes = true;
};

// listed_rows stays -1 until a completion dialog has been seen, which tells "no dialog" apart from
// "a dialog with no rows". first_result is column 2 of the first row, and link_text is the label
// of the dialog's hyperlink.
struct CompletionSeen {
    bool saved_files_dialog = false;
    long listed_rows = -1;
    wxString first_result;
    wxString link_text;
};

// Depth-first search by exact item text, starting with item itself, so the root can match.
// Children are visited in order, so with duplicate texts the first one met in pre-order wins. An
// invalid id means no item has that text.
wxTreeItemId FindTreeItem(wxTreeCtrl& tree, wxTreeItemId item, const wxString& text) {
    if (tree.GetItemText(item) == text) return item;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree.GetFirstChild(item, cookie); child.IsOk(); child = tree.GetNextChild(item, cookie))
        if (auto found = FindTreeItem(tree, child, text); found.IsOk()) return found;
    return {};
}

// Notes what a completion dialog (either "Saved Files") listed and closes it.
template <typename Dialog>
bool CloseCompletion(wxDialog& dialog, CompletionSeen& seen, const std::string& screenshot) {
    // Any other dialog type gives false, so the caller can try the next "Saved Files" type with
    // ||.
    auto* files = dynamic_cast<Dialog*>(&dialog);
    if (files == nullptr) return false;
    seen.saved_files_dialog = true;
    seen.listed_rows = files->Report()->GetItemCount();
    // The first row's cell is read only when there is a row, and first_result stays empty
    // otherwise.
    if (seen.listed_rows > 0) seen.first_result = files->Report()->Cell(0, 2);
    // The hyperlink is found by its window id, 1094. link_text stays empty when there is no such
    // window or it is not a wxGenericHyperlinkCtrl.
    if (auto* link = dynamic_cast<wxGenericHyperlinkCtrl*>(files->FindWindow(1094))) seen.link_text = link->GetLabel();
    if (!screenshot.empty()) gui::SaveScreenshot(screenshot);
    // Ending the modal loop hands control back to the code that showed the dialog, which lets the
    // save command finish.
    dialog.EndModal(wxID_OK);
    return true;
}

// Drives the wizard through Finish and closes the "Saved Files" dialog,
// noting what it listed. An Outlook Express save ends with a message instead.
CompletionSeen SaveThroughWizard(const WizardChoice& choice, const std::string& screenshot = {}) {
    // Old prompt texts are cleared so the caller sees only the messages of this save.
    gui::Prompts().questions.clear();
    // The handler is queued before OnSaveCommand and runs inside the modal loop of the wizard once
    // the sheet is shown. Because of this the whole walk through the wizard happens during the
    // single OnSaveCommand call below.
    gui::WhenModal<CWertoPropSheet>([choice](CWertoPropSheet& sheet) {
        // Queued events and idle work of the newly shown sheet run first, so its pages are in
        // place before a row is chosen.
        gui::Settle();
        // A failed ASSERT inside this lambda returns from the handler only, not from the test. The
        // wizard is then left where it stopped.
        ASSERT_TRUE(PageOf<CDlgSaving1>(sheet).SelectRow(testing::TargetRowOf(choice.caption)));
        if (!choice.screenshot_prefix.empty()) gui::SaveScreenshot(choice.screenshot_prefix + "-type");
        sheet.Press(kIdWizardNext);
        // Next may refuse to leave the type page, for example when the row was not taken. Checking
        // the active page turns that case into a clear failure.
        ASSERT_NE(sheet.ActivePage(), &PageOf<CDlgSaving1>(sheet)) << "Next refused";
        if (choice.filters) choice.filters(PageOf<CDlgSaving2>(sheet));
        sheet.Press(kIdWizardNext);
        // The split page appears only for some output types. When it is the active page it is
        // passed with one more Next.
        if (sheet.ActivePage() == &PageOf<CDlgSaving2_1>(sheet)) sheet.Press(kIdWizardNext);
        // MBOX types lead to a page that takes both the mail client and the folder. All other
        // types go to the common destination page.
        if (sheet.ActivePage() == &PageOf<CDlgSavingInMBOX>(sheet)) {
            auto& mbox = PageOf<CDlgSavingInMBOX>(sheet);
            mbox.SelectClient(choice.mbox_client);
            mbox.AcceptBrowsedFolder(choice.destination.string());
        } else {
            if (!choice.oe_folder.empty()) {
                // The folder picker is modal, so its handler has to be queued before the
                // destination step that brings it up. It selects the tree item with the requested
                // text and presses OK.
                gui::WhenModal<CSelectOEFolderDlg>([choice](CSelectOEFolderDlg& dialog) {
                    wxTreeCtrl& tree = *dialog.Tree();
                    const wxTreeItemId item =
                        FindTreeItem(tree, tree.GetRootItem(), wxString::FromUTF8(choice.oe_folder));
                    // When the named folder is not in the tree, the dialog's own error text is
                    // shown to explain why.
                    ASSERT_TRUE(item.IsOk()) << dialog.ErrorText();
                    tree.SelectItem(item);
                    if (!choice.screenshot_prefix.empty()) {
                        gui::SaveScreenshot(choice.screenshot_prefix + "-oe-folder-dialog");
                    }
                    dialog.Press(wxID_OK);
                });
            }
            PageOf<CDlgSaving3>(sheet).AcceptBrowsedFolder(choice.destination.string());
        }
        if (!choice.screenshot_prefix.empty()) gui::SaveScreenshot(choice.screenshot_prefix + "-destination");
        // Finish starts the save. The wizard handler then returns and the rest of the command runs
        // on.
        sheet.Press(kIdWizardFinish);
    });
    CompletionSeen seen;
    // No completion handler is queued for a save that is cut short or for a DBX save. Otherwise a
    // handler would be left waiting for a dialog that never comes.
    if (choice.completes && testing::TargetChoiceOf(choice.caption).type != SaveOutputType::kDbx) {
        // Takes the first modal dialog that is either kind of "Saved Files" dialog, waiting up to
        // kPatienceMs for it.
        gui::WhenModalWindow(
            [&seen, screenshot](wxDialog& dialog) {
                return CloseCompletion<CSavedFilesDlg>(dialog, seen, screenshot) ||
                       CloseCompletion<CSavedPstFilesDlg>(dialog, seen, screenshot);
            },
            gui::kPatienceMs);
    }
    // Every handler queued above fires inside this call, so seen is filled in by the time the call
    // returns.
    Frame().OnSaveCommand();
    return seen;
}

// Runs python3 -c with the code, so sys.argv[1:] are the args. A non-zero exit, such as a failed
// assert in the script, fails the current test and shows stderr, but stdout is still returned.
std::string Python(const std::string& code, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    const testing::ProgramRun run = testing::RunProgram(argv);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
}

// The same request the frame made, run by the pipeline itself.
std::vector<std::string> PipelineFiles(CPstRecovery& session, const std::string& type_caption,
                                       const std::filesystem::path& destination) {
    // The same type and the same default Thunderbird client as the wizard are used. The save runs
    // straight through SaveCheckedFolders, so it takes the folders that are checked in the session
    // at that moment.
    SaveJobChoice choice;
    choice.output_type = testing::TargetChoiceOf(type_caption).type;
    choice.mbox_client = "Thunderbird";
    // The output folder is derived from the destination and the source name in the same way as for
    // the wizard's save, so the two file lists are comparable relative to their own folders.
    const auto output = OutputFolderFor(destination, session.source_path, false);
    SaveServices services;
    services.engine_program = EngineProgram();
    const SaveReport report = SaveCheckedFolders(session, MakeSaveRequest(choice, Frame().Profile(), output), services);
    EXPECT_GT(report.SavedCount(), 0u);
    return FilesBelow(output);
}

// The rows a listing of every folder of the session shows as unreadable.
std::size_t UnreadableRows(CPstRecovery& session) {
    // The recording list stands in for the item view: each folder is listed into it, and its rows
    // are then counted with IsUnreadableItemRow.
    testing::RecordingItemList list;
    ListingViews views;
    views.item_list = &list;
    std::size_t unreadable = 0;
    for (const FolderEntry& folder : session.folders.Entries()) {
        // Folders with no tree item cannot be listed and are skipped.
        if (folder.tree_item == kNoTreeItem) continue;
        ProcessFolderItems(session, folder.tree_item, views, 0, false, nullptr);
        unreadable += static_cast<std::size_t>(std::count_if(list.rows.begin(), list.rows.end(), IsUnreadableItemRow));
    }
    return unreadable;
}

TEST(SaveCommand, SavesAFixtureToEmlAndMboxAsThePipelineDoes) {
    CPstRecovery& session = ScanOnce("unicode-exchange.ost");
    // The items the listing shows as unreadable fail, each saying what was lost.
    const std::size_t unreadable = UnreadableRows(session);
    testing::ScratchFolder scratch;
    const std::string source_name = session.source_path.filename().string();
    // Each caption is copied into a std::string, so substr and == can be used on it below.
    for (const std::string caption : {"EML file", "MBOX file"}) {
        SCOPED_TRACE(caption);
        // The destination is named by the first word of the caption: "EML file" gives "EML" and
        // "MBOX file" gives "MBOX".
        const auto destination = scratch.Path() / caption.substr(0, caption.find(' '));
        std::filesystem::create_directories(destination);
        // The screenshot name uses the first three characters of the caption, so the names are
        // "saved-files-EML" and "saved-files-MBO".
        const CompletionSeen seen = SaveThroughWizard({caption, destination}, "saved-files-" + caption.substr(0, 3));
        const SaveReport* report = Frame().LastSaveReport();
        ASSERT_NE(report, nullptr);
        EXPECT_GT(report->SavedCount(), 0u);
        // Each failure has to match one row the listing shows as unreadable, so the two counts
        // must be equal.
        EXPECT_EQ(report->FailedCount(), unreadable) << SaveReportSummary(*report);
        for (const SaveReportRow& row : report->Rows()) {
            if (row.outcome != SaveOutcome::kFailed) continue;
            EXPECT_EQ(row.failure_reason, SaveFailureReason::kOpenFailed);
            // Only these two detail texts are accepted for an item that could not be opened.
            EXPECT_TRUE(row.detail == "part of the item's data is missing from the file" || row.detail == "the item's data is damaged")
                << row.detail;
        }
        // The dialog lists the report, row by row.
        ASSERT_TRUE(seen.saved_files_dialog);
        // The dialog lists one row for each report row, failed and dropped rows included.
        EXPECT_EQ(seen.listed_rows, static_cast<long>(report->Rows().size()));
        EXPECT_EQ(seen.link_text, wxString::FromUTF8(destination.string()));
        EXPECT_EQ(Frame().LastSaveDestination(), destination.string());

        // One folder named after the source, holding what the pipeline writes.
        const auto output = destination / source_name;
        ASSERT_TRUE(std::filesystem::is_directory(output));
        const std::vector<std::string> written = FilesBelow(output);
        // The pipeline writes into "pipeline-EML" or "pipeline-MBO". Both lists are relative to
        // their own output folders, so only the files inside them are compared.
        EXPECT_EQ(written, PipelineFiles(session, caption, scratch.Path() / ("pipeline-" + caption.substr(0, 3))));

        if (caption == "EML file") {
            // Parses every .eml file below the output with Python's email package. The script
            // fails on any part that has parse defects and prints how many files it read.
            const std::string parsed = Python(
                "import email,sys,pathlib\n"
                "n=0\n"
                "for p in pathlib.Path(sys.argv[1]).rglob('*.eml'):\n"
                "    m=email.message_from_bytes(p.read_bytes()); n+=1\n"
                "    bad=[(q.get_content_type(), q.defects) for q in m.walk() if q.defects]\n"
                "    assert not bad, (p, bad)\n"
                "print(n)\n",
                {output.string()});
            // One .eml file per saved item. std::stoul throws if the script printed nothing.
            EXPECT_EQ(std::stoul(parsed), report->SavedCount());
        } else {
            // Counts the messages in every *.MBOX file with mailbox.mbox. The glob is
            // case-sensitive on Linux, so only the upper-case extension is matched.
            const std::string counted = Python(
                "import mailbox,sys,pathlib\n"
                "print(sum(len(mailbox.mbox(str(p))) for p in pathlib.Path(sys.argv[1]).rglob('*.MBOX')))\n",
                {output.string()});
            EXPECT_EQ(std::stoul(counted), report->SavedCount());
        }
    }
    // A second save into the same place takes a numbered folder.
    const auto eml = scratch.Path() / "EML";
    SaveThroughWizard({"EML file", eml});
    // The first save took destination/source_name, so this one gets the name with "(1)" added, for
    // example "unicode-exchange.ost(1)".
    EXPECT_TRUE(std::filesystem::is_directory(eml / (source_name + "(1)")));
}

// A save that fails as it starts (a PST into a read-only folder) ends with one
// message box, which says why and how many items were not tried, with no
// "Processing..." dialog left behind it.
TEST(SaveCommand, ASaveThatCannotStartShowsOneMessageAndNoProcessingDialog) {
    ScanOnce("unicode-dist-list.pst");
    testing::ScratchFolder scratch;
    // 1 << 20 bytes is a 1 MiB tmpfs. It is remounted read-only below, so any write into it fails
    // with "Read-only file system".
    const testing::SmallDisk disk(scratch.Path() / "readonly", 1 << 20);
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs could be mounted (this needs root)";
    ASSERT_EQ(::mount(nullptr, disk.Folder().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    std::vector<bool> processing_shown;
    // Records, for each question asked, whether the "Processing..." dialog was shown at that
    // moment. Expecting {false} therefore checks both that one question was asked and that the
    // dialog was hidden when it was.
    gui::Prompts().on_ask = [&](std::string_view) {
        processing_shown.push_back(Frame().ProcessingDialog()->IsShown());
    };
    // completes is false, so no completion dialog is waited for.
    SaveThroughWizard({.caption = "PST file ( MS Outlook )", .destination = disk.Folder(), .completes = false});
    gui::Prompts().on_ask = nullptr;
    ASSERT_EQ(gui::Prompts().questions.size(), 1u);
    const std::string& shown = gui::Prompts().questions[0];
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(shown.rfind(kNothingSaved, 0), 0u) << shown;
    EXPECT_NE(shown.find("Read-only file system"), std::string::npos) << shown;
    const SaveReport* report = Frame().LastSaveReport();
    ASSERT_NE(report, nullptr);
    EXPECT_GT(report->NotTriedCount(), 0u);
    // The count in the message has to match the report, for example "12 listed item(s) not tried".
    EXPECT_NE(shown.find(std::to_string(report->NotTriedCount()) + " listed item(s) not tried"), std::string::npos)
        << shown;
    EXPECT_EQ(processing_shown, std::vector<bool>{false});
}

// The items a quick scan of a PST lists, as "folder path<TAB>subject" lines, sorted.
std::vector<std::string> ListedItems(const std::filesystem::path& pst) {
    // Only lines that begin with "ITEM\t" are taken. Cell 1 is the folder path and cell 5 is the
    // subject, and lines with fewer than six cells are dropped.
    const testing::ProgramRun run = testing::RunProgram({PSTR_SCAN_DUMP_PATH, pst.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> items;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ITEM\t", 0) != 0) continue;
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
        if (cells.size() >= 6) items.push_back(cells[1] + "\t" + cells[5]);
    }
    // Sorting lets two stores be compared as multisets of items, with duplicates kept.
    std::sort(items.begin(), items.end());
    return items;
}

// Returns every file below folder whose extension, lower-cased, equals extension. The argument has
// to be given lower-case with its dot, as in ".pst", and ".PST" files then match as well.
std::vector<std::filesystem::path> FilesNamed(const std::filesystem::path& folder, const std::string& extension) {
    std::vector<std::filesystem::path> found;
    for (const std::string& file : FilesBelow(folder)) {
        std::filesystem::path path = folder / file;
        std::string ext = path.extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == extension) found.push_back(path);
    }
    return found;
}

// The saved rows of the last save: file written -> subject.
std::map<std::string, std::string> SavedFiles(const SaveReport& report) {
    std::map<std::string, std::string> files;
    for (const SaveReportRow& row : report.Rows()) {
        if (row.outcome == SaveOutcome::kSaved && !row.file.empty()) files[row.file.string()] = row.subject;
    }
    return files;
}

// One small fixture, scanned once, saved by the wizard to the four targets
// that go through the engine program, the Outlook Express store and the
// print helper.
TEST(SaveCommand, SavesAFixtureToPstMsgDbxAndPdf) {
    CPstRecovery& session = ScanOnce("unicode-dist-list.pst");
    // The print helper and the converter are set before any PDF save asks for them.
    Frame().SetPdfPrograms(PSTR_PRINT_HELPER, PSTR_PDF_CONVERTER);
    testing::ScratchFolder scratch;
    const std::string source_name = session.source_path.filename().string();

    {
        SCOPED_TRACE("PST");
        const auto destination = scratch.Path() / "PST";
        std::filesystem::create_directories(destination);
        const CompletionSeen seen = SaveThroughWizard({"PST file ( MS Outlook )", destination});
        EXPECT_TRUE(seen.saved_files_dialog);
        const SaveReport* report = Frame().LastSaveReport();
        ASSERT_NE(report, nullptr);
        EXPECT_GT(report->SavedCount(), 0u);
        EXPECT_EQ(report->FailedCount(), 0u) << SaveReportSummary(*report);
        // The store is written into the destination itself.
        const auto written = FilesNamed(destination, ".pst");
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].parent_path(), destination);
        const testing::ProgramRun check = testing::RunProgram({PSTR_PST_CHECK_PATH, written[0].string()});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

        // The same items as the pipeline saves for the same request.
        const auto pipeline = scratch.Path() / "pipeline-PST";
        std::filesystem::create_directories(pipeline);
        SaveJobChoice choice;
        choice.output_type = SaveOutputType::kPst;
        SaveServices services;
        services.engine_program = EngineProgram();
        // The pipeline's store for the same request is used only as the reference for the item
        // comparison below.
        SaveCheckedFolders(session, MakeSaveRequest(choice, Frame().Profile(), pipeline), services);
        const auto expected = FilesNamed(pipeline, ".pst");
        ASSERT_EQ(expected.size(), 1u);
        const std::vector<std::string> items = ListedItems(written[0]);
        // One listed item per saved item, and the same folder-and-subject pairs as in the
        // pipeline's store.
        EXPECT_EQ(items.size(), report->SavedCount());
        EXPECT_EQ(items, ListedItems(expected[0]));
    }
    {
        SCOPED_TRACE("MSG");
        const auto destination = scratch.Path() / "MSG";
        std::filesystem::create_directories(destination);
        const CompletionSeen seen = SaveThroughWizard({"MSG file", destination});
        EXPECT_TRUE(seen.saved_files_dialog);
        const SaveReport* report = Frame().LastSaveReport();
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->FailedCount(), 0u) << SaveReportSummary(*report);
        const std::map<std::string, std::string> saved = SavedFiles(*report);
        ASSERT_FALSE(saved.empty());
        // The MSG files are under a folder named after the source, and there is one file for each
        // saved row.
        EXPECT_EQ(FilesNamed(destination / source_name, ".msg").size(), saved.size());
        // Each file read by olefile: its subject stream is the item's subject.
        std::vector<std::string> args;
        std::string expected;
        // The map's path order decides both the order of the arguments and the expected lines, so
        // Python's output matches line for line. A file with no subject stream prints an empty
        // line, and trailing NULs are stripped before printing.
        for (const auto& [file, subject] : saved) {
            args.push_back(file);
            expected += subject + "\n";
        }
        const std::string subjects = Python(
            "import olefile,sys\n"
            "for p in sys.argv[1:]:\n"
            "    f=olefile.OleFileIO(p)\n"
            "    s=f.openstream('__substg1.0_0037001F').read().decode('utf-16-le') if f.exists('__substg1.0_0037001F') else ''\n"
            "    print(s.rstrip('\\0'))\n",
            args);
        EXPECT_EQ(subjects, expected);
    }
    {
        SCOPED_TRACE("DBX");
        const auto store = scratch.Path() / "Outlook Express store";
        std::filesystem::create_directories(store);
        WizardChoice choice{"DBX file ( Outlook Express )", store};
        // The picker's tree item to choose is found by this exact text.
        choice.oe_folder = "Outlook Express";
        choice.screenshot_prefix = "save-wizard-dbx";
        SaveThroughWizard(choice);
        const SaveReport* report = Frame().LastSaveReport();
        ASSERT_NE(report, nullptr);
        EXPECT_GT(report->SavedCount(), 0u);
        EXPECT_EQ(report->FailedCount(), 0u) << SaveReportSummary(*report);
        ASSERT_FALSE(gui::Prompts().questions.empty());
        // The Outlook Express save ends with this message and not with a "Saved Files" dialog, so
        // the last question is checked instead.
        EXPECT_EQ(gui::Prompts().questions.back().rfind(kDataSavedInOutlookExpress, 0), 0u) << gui::Prompts().questions.back();
        // The store is the chosen folder itself; undbx extracts every message.
        EXPECT_TRUE(std::filesystem::exists(store / "Folders.dbx"));
        const testing::UndbxResult extracted = testing::ExtractWithUndbx(store, scratch.Path() / "undbx");
        ASSERT_TRUE(extracted.ran) << extracted.log;
        std::size_t messages = 0;
        // undbx extracts into one entry per folder, and the messages are summed across all of
        // them.
        for (const auto& [folder, files] : extracted.folders) messages += files.size();
        EXPECT_EQ(messages, report->SavedCount()) << extracted.log;
    }
    {
        SCOPED_TRACE("PDF");
        // The calendar's items only (the folder filter), each one a PDF.
        const auto destination = scratch.Path() / "PDF";
        std::filesystem::create_directories(destination);
        WizardChoice choice{"PDF file", destination, [](CDlgSaving2& filters) {
                                // Filter tab 3 is put in mode 1 with the single word "Calendar",
                                // so only that folder's items pass.
                                filters.TextTab(3)->SetMode(1);
                                filters.TextTab(3)->SetWords({"Calendar"});
                            }};
        choice.screenshot_prefix = "save-wizard-pdf";
        const CompletionSeen seen = SaveThroughWizard(choice);
        EXPECT_TRUE(seen.saved_files_dialog);
        const SaveReport* report = Frame().LastSaveReport();
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->FailedCount(), 0u) << SaveReportSummary(*report);
        const std::map<std::string, std::string> saved = SavedFiles(*report);
        ASSERT_FALSE(saved.empty());
        EXPECT_EQ(FilesNamed(destination / source_name, ".pdf").size(), saved.size());
        for (const auto& [file, subject] : saved) {
            SCOPED_TRACE(file);
            ASSERT_FALSE(subject.empty());
            // The folder name appears in the path of each saved file, which shows the filter let
            // only that folder through.
            EXPECT_NE(file.find("Calendar"), std::string::npos);
            const testing::ProgramRun text = testing::RunProgram({"/usr/bin/pdftotext", file, "-"});
            EXPECT_EQ(text.exit_code, 0) << text.err;
            // The item's subject has to appear in the text that pdftotext extracts from its PDF.
            EXPECT_NE(text.out.find(subject), std::string::npos) << text.out;
        }
    }
}

TEST(SaveCommand, ASenderFilterLeavesOnlyThatSendersItems) {
    CPstRecovery& session = ScanOnce("unicode-enron.pst");
    (void)session;
    // The sender with the most items, as the test tool lists them.
    const testing::ProgramRun listing = testing::RunProgram({PSTR_SCAN_DUMP_PATH, testing::FixturePath("unicode-enron.pst").string()});
    ASSERT_EQ(listing.exit_code, 0);
    std::map<std::string, int> senders;
    std::size_t start = 0;
    while (start < listing.out.size()) {
        std::size_t end = listing.out.find('\n', start);
        if (end == std::string::npos) end = listing.out.size();
        const std::string line = listing.out.substr(start, end - start);
        start = end + 1;
        if (line.rfind("ITEM\t", 0) != 0) continue;
        std::vector<std::string> cells;
        std::size_t from = 0;
        for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
            cells.push_back(line.substr(from, tab - from));
        }
        cells.push_back(line.substr(from));
        if (cells.size() >= 5 && !cells[4].empty()) ++senders[cells[4]];
    }
    ASSERT_FALSE(senders.empty());
    // With equal counts, max_element keeps the first sender in the map's alphabetical order.
    const auto top = std::max_element(senders.begin(), senders.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; });
    // The first word of the sender's name, in capitals: the filter ignores case.
    std::string word;
    // Takes the letters up to the first character that is not a letter, for example "Abc Def"
    // gives "ABC".
    for (char c : top->first) {
        if (!std::isalpha(static_cast<unsigned char>(c))) break;
        word += c;
    }
    // At least three letters are needed, so a very short word does not end up as the filter.
    ASSERT_GE(word.size(), 3u) << top->first;
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });

    testing::ScratchFolder scratch;
    // Filter tab 0 in mode 1 with the one word, and EML files written straight into the scratch
    // folder.
    SaveThroughWizard({"EML file", scratch.Path(), [word](CDlgSaving2& filters) {
                           filters.TextTab(0)->SetMode(1);
                           filters.TextTab(0)->SetWords({word});
                       }});
    const SaveReport* report = Frame().LastSaveReport();
    ASSERT_NE(report, nullptr);
    EXPECT_GT(report->SavedCount(), 0u);
    // Other senders whose names contain the word also pass the filter, so the saved count can be
    // larger than the top sender's count, but never smaller.
    EXPECT_GE(report->SavedCount(), static_cast<std::size_t>(top->second));
    std::size_t filtered = 0;
    for (const SaveReportRow& row : report->Rows()) {
        // Items left out by the filter are reported as dropped for that reason, and at least one
        // has to be.
        if (row.outcome == SaveOutcome::kDropped && row.drop_reason == SaveDropReason::kFilteredOut) ++filtered;
    }
    EXPECT_GT(filtered, 0u) << "nothing was left out by the filter";
    // Every message written names the sender.
    const std::string senders_written = Python(
        "import email,sys,pathlib\n"
        "from email.header import decode_header, make_header\n"
        "w=sys.argv[2].lower(); bad=[]; n=0\n"
        "for p in pathlib.Path(sys.argv[1]).rglob('*.eml'):\n"
        "    m=email.message_from_bytes(p.read_bytes()); n+=1\n"
        "    f=str(make_header(decode_header(m.get('From','')))).lower()\n"
        "    if w not in f: bad.append(f)\n"
        "print(n, len(bad))\n",
        {scratch.Path().string(), word});
    EXPECT_EQ(senders_written, std::to_string(report->SavedCount()) + " 0\n");
}

TEST(SaveCommand, StopDuringASaveEndsItWithAReport) {
    ScanOnce("unicode-enron.pst");
    testing::ScratchFolder scratch;
    bool stopped = false;
    // Once the save says what it is doing, for the screenshot.
    gui::WhenReady([] {
                       return Frame().Busy().IsSaving() && Frame().ProcessingDialog()->IsShown() &&
                              !Frame().ProcessingDialog()->StepLine().empty();
                   },
                   [&] {
                       stopped = true;
                       gui::SaveScreenshot("save-in-progress");
                       // The Yes answer is queued before AskToStop, so the stop confirmation that
                       // call asks is answered at once.
                       gui::Prompts().answers = {PromptAnswer::Yes};
                       Frame().ProcessingDialog()->AskToStop();
                   },
                   gui::kPatienceMs);
    // PDF: a few items a second, so the save is still running when the
    // test looks (an EML save of this file ends within one look's interval).
    const CompletionSeen seen = SaveThroughWizard({"PDF file", scratch.Path()});
    ASSERT_TRUE(stopped);
    // A stopped save shows no "Saved Files" dialog. Its last message starts with kSavingAborted
    // and says where the save stopped.
    EXPECT_FALSE(seen.saved_files_dialog);
    ASSERT_FALSE(gui::Prompts().questions.empty());
    const std::string& last = gui::Prompts().questions.back();
    EXPECT_EQ(last.rfind(kSavingAborted, 0), 0u) << last;
    EXPECT_NE(last.find("Not all items were saved: the save was stopped after "), std::string::npos) << last;
    // After the stop every busy flag is clear, and the folder view is ready and enabled again.
    EXPECT_FALSE(Frame().Busy().IsSaving());
    EXPECT_FALSE(Frame().Busy().IsAbortRequested());
    EXPECT_TRUE(Frame().FolderView()->IsReady());
    EXPECT_TRUE(Frame().FolderView()->IsEnabled());
}

// A file listed for later that is no personal-folder file by the time it is
// scanned (the Add takes only data files, so it was replaced after being
// listed) is reported as a save that could not start, with the reason it
// could not be scanned.
TEST(SaveCommand, AListedFileThatIsNoPersonalFolderFileIsReportedWithItsReason) {
    ScanOnce("ansi-small.pst");
    testing::ScratchFolder scratch;
    // A copy of a real PST, so AddFiles takes it without asking anything.
    const auto notes = scratch.Write("notes.pst", testing::ReadAllBytes(testing::FixturePath("ansi-small.pst")));
    std::string letter;
    while (letter.size() < 4000) letter += "Dear Ann,\nthe minutes of Monday's meeting follow.\n";
    gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) {
        // The source page is the first active page of the source wizard.
        auto* page = dynamic_cast<CWertoSelectEDBFileDlg*>(sheet.ActivePage());
        ASSERT_NE(page, nullptr);
        page->SelectMode(SourceMode::Multiple);
        gui::Prompts().questions.clear();
        page->AddFiles({notes.string()});
        ASSERT_TRUE(gui::Prompts().questions.empty()) << gui::Prompts().questions.front();
        // The listed file is overwritten with the text after it was added and before Finish, so
        // the scan that comes later finds no data file.
        scratch.Write("notes.pst", std::vector<std::uint8_t>(letter.begin(), letter.end()));
        sheet.Press(kIdWizardNext);
        sheet.Press(kIdWizardFinish);
    });
    // Runs the source wizard queued above, which lists the file for later.
    Frame().OnSelectFile();
    // The save first scans the listed file, and that scan fails.
    SaveThroughWizard({"EML file", scratch.Path() / "out"});
    const SaveReport* report = Frame().LastSaveReport();
    ASSERT_NE(report, nullptr);
    bool reported = false;
    for (const SaveReportRow& row : report->Rows()) {
        if (row.folder != notes.string()) continue;
        reported = true;
        EXPECT_EQ(row.outcome, SaveOutcome::kFailed);
        // The row is about the save of the file as a whole, not about any one item.
        EXPECT_EQ(row.scope, SaveRowScope::kSave) << "no item of it was listed";
        EXPECT_EQ(row.failure_reason, SaveFailureReason::kSourceNotOpened);
        EXPECT_NE(row.detail.find("is not a PST, OST or NST file"), std::string::npos) << row.detail;
    }
    EXPECT_TRUE(reported);
    EXPECT_FALSE(report->AllSaved());
    EXPECT_EQ(report->FailedSaveCount(), 1u);
}

TEST(SaveCommand, SavePressedDuringAScanComesWhenTheScanHasStopped) {
    // A session exists before the long scan below begins.
    ScanOnce("ansi-small.pst");
    bool pressed = false, wizard_shown = false;
    // While a scan runs with its dialog shown, Save is pressed. The save is only remembered, and
    // no wizard opens yet.
    gui::WhenReady([] { return Frame().Busy().IsProcessRunning() && Frame().ProcessingDialog()->IsShown(); },
                   [&] {
                       pressed = true;
                       Frame().OnSaveCommand();
                       EXPECT_TRUE(Frame().Busy().IsSaveRemembered());
                   });
    // When the remembered save finally opens the wizard, the test notes that it starts on the type
    // page and cancels it.
    gui::WhenModal<CWertoPropSheet>(
        [&](CWertoPropSheet& sheet) {
            wizard_shown = dynamic_cast<CDlgSaving1*>(sheet.ActivePage()) != nullptr;
            sheet.Press(wxID_CANCEL);
        },
        gui::kPatienceMs);
    testing::ScratchFolder scratch;
    const auto big = scratch.Write("big.pst", testing::ReadAllBytes(testing::FixturePath("unicode-enron.pst")));
    // 300u << 20 grows the copy to 314572800 bytes, so the scan lasts long enough for the press to
    // land while it runs.
    std::filesystem::resize_file(big, 300u << 20);
    Frame().ScanSingleFile(big, scratch.Path(), 0);
    ASSERT_TRUE(pressed);
    // The remembered flag is cleared once the wizard has come.
    EXPECT_TRUE(gui::WaitFor([&] { return wizard_shown; })) << "the remembered save never came";
    EXPECT_FALSE(Frame().Busy().IsSaveRemembered());
}

// A close that cannot be refused (the desktop session ending, Close(true))
// while a job runs asks the job to stop; the window goes only once the job
// has unwound, and goes then without another question.
class CloseDuringAJob : public ::testing::TestWithParam<const char*> {};

TEST_P(CloseDuringAJob, TheWindowGoesOnlyOnceTheJobHasStopped) {
    const std::string job = GetParam();
    testing::ScratchFolder scratch;
    ScanOnce("unicode-enron.pst");
    // The weak reference becomes null when the frame is destroyed, which is how the test sees the
    // window go.
    wxWeakRef<CMainFrame> frame(&Frame());
    bool closed = false;
    std::size_t asked_before_close = 0;
    gui::WhenReady(
        [job] {
            // Which job to wait for depends on the parameter: a save or a scan.
            const bool running = job == "save" ? Frame().Busy().IsSaving() : Frame().Busy().IsProcessRunning();
            return running && Frame().ProcessingDialog()->IsShown();
        },
        [&] {
            closed = true;
            asked_before_close = gui::Prompts().questions.size();
            // Close(true) is a close that cannot be refused.
            Frame().Close(true);
            // The window outlives the close while the job's handlers are on
            // the stack: what the close queued (events, idle work) has run.
            gui::Settle();
            EXPECT_TRUE(frame);
        },
        gui::kPatienceMs);
    if (job == "save") {
        // PDF, slow enough to be still running when the test looks.
        SaveThroughWizard({.caption = "PDF file", .destination = scratch.Path(), .completes = false});
    } else {
        const auto big = scratch.Write("big.pst", testing::ReadAllBytes(testing::FixturePath("unicode-enron.pst")));
        // The copy is grown to 300 MiB, so the scan is still running when the close comes.
        std::filesystem::resize_file(big, 300u << 20);
        Frame().ScanSingleFile(big, scratch.Path(), 0);
    }
    ASSERT_TRUE(closed);
    EXPECT_TRUE(gui::WaitFor([&] { return !frame; })) << "the window stayed after the job stopped";
    // Nothing more is asked of a user who is leaving.
    EXPECT_EQ(gui::Prompts().questions.size(), asked_before_close) << gui::Prompts().questions.back();
}

INSTANTIATE_TEST_SUITE_P(SaveCommand, CloseDuringAJob, ::testing::Values("save", "scan"));

// The same close while one of our modal dialogs is shown: the dialog ends,
// its caller returns, and only then does the window go.
class CloseDuringAModalDialog : public ::testing::TestWithParam<const char*> {};

TEST_P(CloseDuringAModalDialog, TheDialogEndsAndTheWindowGoesAfterIt) {
    const std::string which = GetParam();
    ScanOnce("ansi-small.pst");
    wxWeakRef<CMainFrame> frame(&Frame());
    bool closed = false;
    std::size_t asked_before_close = 0;
    // Shared by all three cases. It forces the close and runs the queued work, then checks that
    // the frame is still there and that the dialog is no longer modal.
    const auto close_now = [&](wxDialog& dialog) {
        closed = true;
        asked_before_close = gui::Prompts().questions.size();
        Frame().Close(true);
        gui::Settle();
        EXPECT_TRUE(frame) << "the window went while its dialog was shown";
        EXPECT_FALSE(dialog.IsModal()) << "the dialog stayed after the close";
    };
    if (which == "find") {
        gui::WhenModal<CFindMessageDlg>([&](CFindMessageDlg& dialog) { close_now(dialog); });
        // The Find dialog and the About box are opened by sending their menu commands to the
        // frame, so they take the same path as a menu click.
        wxCommandEvent command(wxEVT_MENU, kCmdFindMessage);
        Frame().ProcessWindowEvent(command);
    } else if (which == "about") {
        gui::WhenModal<CAboutDlg>([&](CAboutDlg& dialog) { close_now(dialog); });
        wxCommandEvent command(wxEVT_MENU, wxID_ABOUT);
        Frame().ProcessWindowEvent(command);
    } else {
        // For the wizard case the modal window is the source wizard sheet that OnSelectFile opens.
        gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) { close_now(sheet); });
        Frame().OnSelectFile();
    }
    ASSERT_TRUE(closed);
    EXPECT_TRUE(gui::WaitFor([&] { return !frame; })) << "the window stayed after its dialog ended";
    // The close must not add a question here either.
    EXPECT_EQ(gui::Prompts().questions.size(), asked_before_close) << gui::Prompts().questions.back();
}

INSTANTIATE_TEST_SUITE_P(SaveCommand, CloseDuringAModalDialog, ::testing::Values("find", "about", "wizard"));

TEST(SaveCommand, AListedFileIsScannedIntoAWorkFolderOfItsOwnAndSaved) {
    testing::ScratchFolder scratch;
    const auto source = scratch.Write("listed.pst", testing::ReadAllBytes(testing::FixturePath("unicode-dist-list.pst")));
    gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) {
        auto* page = dynamic_cast<CWertoSelectEDBFileDlg*>(sheet.ActivePage());
        ASSERT_NE(page, nullptr);
        page->SelectMode(SourceMode::Multiple);
        // In multiple mode the file is only listed, and nothing is scanned yet.
        page->AddFiles({source.string()});
        sheet.Press(kIdWizardNext);
        sheet.Press(kIdWizardFinish);
    });
    Frame().OnSelectFile();
    // One pending item and no new session yet. The save adds exactly one session when it scans the
    // listed file.
    ASSERT_EQ(Frame().PendingSourceItems().size(), 1u);
    const std::size_t sessions = Frame().Sessions().size();
    const auto destination = scratch.Path() / "out";
    std::filesystem::create_directory(destination);
    SaveThroughWizard({"EML file", destination});
    ASSERT_EQ(Frame().Sessions().size(), sessions + 1);
    CPstRecovery& session = Frame().Sessions().back()->Session();
    EXPECT_EQ(session.source_path, source);
    const std::filesystem::path work = session.GetWorkFolder();
    // The work folder is a folder of its own directly under the system temp folder, not the temp
    // folder itself.
    EXPECT_EQ(work.parent_path(), SystemTempFolder());
    EXPECT_NE(work, SystemTempFolder());
    // No parse placeholder is left under the source's root, so the tree of the scanned file was
    // filled in.
    EXPECT_FALSE(HasParsePlaceholder(*Frame().FolderView(), session.SourceRootItem()));
    ASSERT_NE(Frame().LastSaveReport(), nullptr);
    EXPECT_GT(Frame().LastSaveReport()->SavedCount(), 0u);
    // The output folder is named after the listed file, as for a file that was scanned before.
    EXPECT_FALSE(FilesBelow(destination / "listed.pst").empty());
}

}  // namespace
}  // namespace pst
