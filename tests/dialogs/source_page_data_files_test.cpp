// The recovery wizard takes OST and NST files as well as PST files, by their
// content: a copy named mailbox.OST in a folder without "pst" in its path,
// typed or picked through the file dialog's filter, scans and shows its
// folders; a file that is no data file, whatever its name, is refused with
// a message that says why.
#include <fnmatch.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/tokenzr.h>

#include "ui/command_ids.h"
#include "app/folder_view.h"
#include "dialogs/drive_search_dialog.h"
#include "dialogs/mode_page.h"
#include "dialogs/source_page.h"
#include "dialogs/wizard_sheet.h"
#include "engine/session/pst_recovery.h"
#include "gui/gui_harness.h"
#include "support/fixtures.h"

namespace pst {
namespace {

namespace fs = std::filesystem;
using gui::Frame;

// A scratch folder whose path holds no "pst" (the old check looked for it
// anywhere in the path).
class PlainFolder {
public:
    // mkdtemp fills in the XXXXXX of the buffer in place, so on success the pattern holds the
    // created folder. On failure path_ stays empty, which each test asserts against before using
    // it.
    PlainFolder() {
        std::string pattern = (fs::temp_directory_path() / "mailstore-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~PlainFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code error;
        fs::remove_all(path_, error);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// Throws when the sheet shows any other page, so a wizard that has moved on fails the test instead
// of yielding a bad cast.
CWertoSelectEDBFileDlg& SourcePage(CWertoPropSheet& sheet) {
    auto* page = dynamic_cast<CWertoSelectEDBFileDlg*>(sheet.ActivePage());
    if (page == nullptr) throw std::runtime_error("the source page is not showing");
    return *page;
}

// The folder names right below a root of the folder list.
std::vector<std::string> ChildTexts(CPelgravFolderView& view, TreeItem root) {
    std::vector<std::string> names;
    // Only the direct children are named; kNoTreeItem ends the walk along the siblings.
    for (TreeItem child = view.GetFirstChild(root); child != kNoTreeItem; child = view.GetNextSibling(child)) {
        names.push_back(view.GetText(child));
    }
    return names;
}

// The file dialog the program shows (GTK's own window, which the list of
// top-level windows does not hold), caught as it opens.
class FileDialogWatch final : public wxModalDialogHook {
public:
    // Registered for the watch's lifetime only, so it catches just the dialogs opened while it
    // exists.
    FileDialogWatch() { Register(); }
    ~FileDialogWatch() override { Unregister(); }
    // Null until the caught dialog is really on screen, so a wait on it holds off until the window
    // can be used.
    wxFileDialog* Shown() const { return dialog_ != nullptr && dialog_->IsShown() ? dialog_ : nullptr; }

protected:
    // Keeps the last file dialog entered and lets any dialog show normally, since wxID_NONE tells
    // wxWidgets to go on with ShowModal.
    int Enter(wxDialog* dialog) override {
        if (auto* file_dialog = dynamic_cast<wxFileDialog*>(dialog)) dialog_ = file_dialog;
        return wxID_NONE;
    }
    // Cleared only when the caught dialog ends, so Shown never hands out a dialog that has closed.
    void Exit(wxDialog* dialog) override {
        if (dialog == dialog_) dialog_ = nullptr;
    }

private:
    wxFileDialog* dialog_ = nullptr;
};

// True when a folder below root (at any depth) bears the name.
bool HasFolderNamed(CPelgravFolderView& view, TreeItem root, const std::string& name) {
    // An explicit stack instead of recursion. Each child's name is compared before it is pushed,
    // and the root's own text is never compared.
    std::vector<TreeItem> stack{root};
    while (!stack.empty()) {
        const TreeItem item = stack.back();
        stack.pop_back();
        for (TreeItem child = view.GetFirstChild(item); child != kNoTreeItem; child = view.GetNextSibling(child)) {
            if (view.GetText(child) == name) return true;
            stack.push_back(child);
        }
    }
    return false;
}

// Runs Select File, chooses the source with choose, and goes on to Finish.
void RunWizard(const std::function<void(CWertoPropSheet&, CWertoSelectEDBFileDlg&)>& choose) {
    // Registered before OnSelectFile opens the sheet, since the handler runs only once the sheet
    // is modal.
    gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) {
        CWertoSelectEDBFileDlg& page = SourcePage(sheet);
        choose(sheet, page);
        sheet.Press(kIdWizardNext);
        // A refused source leaves the sheet on the source page; Cancel then ends it instead of
        // Finish, and the caller checks the prompts.
        if (sheet.ActivePageIndex() != 1u) {
            sheet.Press(wxID_CANCEL);
            return;
        }
        sheet.Press(kIdWizardFinish);
    });
    Frame().OnSelectFile();
}

TEST(SourcePageDataFiles, ATypedOstPathScansAndShowsItsFolders) {
    PlainFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const fs::path ost = folder.Path() / "mailbox.OST";
    // An upper-case extension, in a folder with no "pst" in its path, leaves only the content to
    // identify the file.
    fs::copy_file(testing::FixturePath("unicode-exchange.ost"), ost);
    Frame().SetSize(1280, 720);
    gui::Prompts().questions.clear();
    // Counted before the run, so exactly one new session proves the file was scanned once.
    const std::size_t sessions = Frame().Sessions().size();
    RunWizard([&](CWertoPropSheet&, CWertoSelectEDBFileDlg& page) {
        // ChangeValue sets the text as if typed, without sending a text-changed event.
        page.SourceCombo()->ChangeValue(wxString::FromUTF8(ost.string()));
    });
    EXPECT_TRUE(gui::Prompts().questions.empty()) << gui::Prompts().questions.front();
    ASSERT_EQ(Frame().Sessions().size(), sessions + 1);
    // The newest session is the one this run added.
    const TreeItem root = Frame().Sessions().back()->RootItem();
    const std::vector<std::string> top = ChildTexts(*Frame().FolderView(), root);
    EXPECT_FALSE(top.empty()) << "no folders shown";
    EXPECT_TRUE(HasFolderNamed(*Frame().FolderView(), root, "Inbox"));
    gui::SaveScreenshot("wizard-ost-typed-1280x720");
}

TEST(SourcePageDataFiles, TheFileDialogOffersOutlookDataFilesAndAllFiles) {
    PlainFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const fs::path ost = folder.Path() / "offline.Ost";
    fs::copy_file(testing::FixturePath("4k-outlookcom.ost"), ost);
    gui::Prompts().questions.clear();
    const std::size_t sessions = Frame().Sessions().size();
    wxString wildcard;
    RunWizard([&](CWertoPropSheet& sheet, CWertoSelectEDBFileDlg& page) {
        // Made inside the handler, so it catches only the file dialog opened by the browse click
        // below.
        FileDialogWatch watch;
        // The click below blocks in the file dialog's modal loop; this waits until the dialog is
        // shown and then runs the checks from inside that loop.
        gui::WhenReady([&] { return watch.Shown() != nullptr; }, [&] {
            wxFileDialog& dialog = *watch.Shown();
            wildcard = dialog.GetWildcard();
            // What the dialog's first filter lets through: one of its
            // patterns must match the file's name.
            const wxArrayString parts = wxStringTokenize(wildcard, "|");
            ASSERT_GE(parts.size(), 4u);
            bool listed = false;
            // Each ";"-separated pattern is tried with fnmatch and no flags, which matches
            // case-sensitively. The mixed-case "offline.Ost" therefore needs a pattern that fits
            // that case.
            for (const wxString& pattern : wxStringTokenize(parts[1], ";")) {
                listed = listed || ::fnmatch(pattern.utf8_string().c_str(), ost.filename().c_str(), 0) == 0;
            }
            EXPECT_TRUE(listed) << parts[1];
            // Any made-up name must pass the second filter.
            EXPECT_EQ(::fnmatch(parts[3].utf8_string().c_str(), "any-name.bin", 0), 0) << "no \"All files\" filter";
            // The file chooser takes the path once it has read the folder.
            dialog.SetPath(wxString::FromUTF8(ost.string()));
            EXPECT_TRUE(gui::WaitFor([&] { return dialog.GetPath().utf8_string() == ost.string(); }));
            gui::SaveScreenshot("wizard-browse-data-files");
            // Ending with OK hands control back to the browse handler, which must copy the path
            // into the combo, as checked below.
            dialog.EndModal(wxID_OK);
        });
        // Looked up among the page's windows only.
        wxWindow* browse = wxWindow::FindWindowById(kIdSourceBrowse, &page);
        ASSERT_NE(browse, nullptr);
        // A button event built by hand, with its source set, and processed at once. It returns
        // only after the file dialog above has ended.
        wxCommandEvent click(wxEVT_BUTTON, kIdSourceBrowse);
        click.SetEventObject(browse);
        browse->GetEventHandler()->ProcessEvent(click);
        EXPECT_EQ(page.SourceCombo()->GetValue().utf8_string(), ost.string());
        (void)sheet;
    });
    // Checked after the wizard ends, on the copy taken while the dialog was open.
    EXPECT_NE(wildcard.Find("Outlook data files"), wxNOT_FOUND) << wildcard;
    EXPECT_NE(wildcard.Find("All files"), wxNOT_FOUND) << wildcard;
    EXPECT_TRUE(gui::Prompts().questions.empty()) << gui::Prompts().questions.front();
    ASSERT_EQ(Frame().Sessions().size(), sessions + 1);
    EXPECT_TRUE(HasFolderNamed(*Frame().FolderView(), Frame().Sessions().back()->RootItem(), "Inbox"));
    gui::SaveScreenshot("wizard-ost-browsed");
}

TEST(SourcePageDataFiles, AFileThatIsNoDataFileIsRefusedWhateverItsName) {
    PlainFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    // Named .pst but holding no data file, so only the content can refuse it.
    const fs::path fake = folder.Path() / "notes.pst";
    std::ofstream(fake) << std::string(4096, 'x');
    gui::Prompts().questions.clear();
    const std::size_t sessions = Frame().Sessions().size();
    RunWizard([&](CWertoPropSheet&, CWertoSelectEDBFileDlg& page) {
        page.SourceCombo()->ChangeValue(wxString::FromUTF8(fake.string()));
    });
    // No session is added, and exactly one prompt is shown, with the text
    // NotOutlookDataFileMessage gives for this path.
    EXPECT_EQ(Frame().Sessions().size(), sessions);
    ASSERT_EQ(gui::Prompts().questions.size(), 1u);
    EXPECT_EQ(gui::Prompts().questions[0], NotOutlookDataFileMessage(fake.string()));
}

TEST(SourcePageDataFiles, TheListOfSeveralFilesTakesOstAndNstAndSaysWhatItRefuses) {
    PlainFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const fs::path ost = folder.Path() / "a.ost";
    const fs::path nst = folder.Path() / "b.NST";
    const fs::path text = folder.Path() / "c.txt";
    fs::copy_file(testing::FixturePath("unicode-exchange.ost"), ost);
    // An ANSI PST under an .NST name, which must be accepted by its content.
    fs::copy_file(testing::FixturePath("ansi-small.pst"), nst);
    std::ofstream(text) << "hello";
    gui::Prompts().questions.clear();
    std::vector<std::string> listed;
    gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) {
        CWertoSelectEDBFileDlg& page = SourcePage(sheet);
        page.SelectMode(SourceMode::Multiple);
        // The text file is refused with a prompt, while the two data files are listed.
        page.AddFiles({ost.string(), nst.string(), text.string()});
        listed = page.ListedFiles();
        // Cancelled so that nothing is scanned; only the list and the prompt are checked.
        sheet.Press(wxID_CANCEL);
    });
    Frame().OnSelectFile();
    // The listed order is not the order the files were added: b.NST comes first.
    EXPECT_EQ(listed, (std::vector<std::string>{nst.string(), ost.string()}));
    ASSERT_EQ(gui::Prompts().questions.size(), 1u);
    EXPECT_EQ(gui::Prompts().questions[0], NotOutlookDataFileMessage(text.string()));
}

TEST(SourcePageDataFiles, TheDriveSearchFindsOstAndNstFilesToo) {
    PlainFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    // One-byte files, so the search can only go by extension. The upper-case b.OST must be found,
    // and d.txt must not.
    for (const char* name : {"a.pst", "b.OST", "c.nst", "d.txt"}) std::ofstream(folder.Path() / name) << "x";
    std::vector<std::string> found;
    gui::WhenModal<CSearchPstFilesDlg>([&](CSearchPstFilesDlg& search) {
        search.SetFolder(wxString::FromUTF8(folder.Path().string()));
        search.OnSearch();
        // Only the file name of each row's path is kept.
        for (long row = 0; row < search.ResultList()->GetItemCount(); ++row) {
            found.push_back(fs::path(search.ResultList()->GetItemText(row).utf8_string()).filename().string());
        }
        gui::SaveScreenshot("drive-search-data-files");
        search.EndModal(wxID_CANCEL);
    });
    // The handler above runs once this dialog is modal.
    CSearchPstFilesDlg dialog(&Frame(), Frame().Prompts());
    dialog.ShowModal();
    // Sorted, so the check does not depend on the order the rows appear.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"a.pst", "b.OST", "c.nst"}));
}

}  // namespace
}  // namespace pst
