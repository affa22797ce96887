// Where the window's modal boxes open and which window they belong to: the
// wizard stays above the main window and takes the focus, also after an
// error box, which belongs to the wizard (a window manager keeps a box
// above the window it belongs to and hands that window the focus back);
// the find dialog opens centred on the main window.
#include <gtk/gtk.h>

#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include "ui/command_ids.h"
#include "ui/wx_prompter.h"
#include "app/folder_view.h"
#include "app/logic/folder_tree_rules.h"
#include "dialogs/find_message_dialog.h"
#include "dialogs/logic/find_form.h"
#include "dialogs/unparsed_files_dialog.h"
#include "dialogs/wizard_sheet.h"
#include "engine/session/pst_recovery.h"
#include "gui/gui_harness.h"
#include "support/fixtures.h"

namespace pst {
namespace {

using gui::Frame;

// What a window manager's title bar and frame take at most.
constexpr int kTitleBarRoom = 40;

GtkWindow* GtkWindowOf(wxWindow* window) { return GTK_WINDOW(window->GetHandle()); }

// The window a top-level window belongs to, as the window manager is told.
GtkWindow* OwnerOf(wxWindow* window) { return gtk_window_get_transient_for(GtkWindowOf(window)); }

// The message box the program shows (GTK's own window), caught as it opens.
class MessageBoxWatch final : public wxModalDialogHook {
public:
    MessageBoxWatch() { Register(); }
    ~MessageBoxWatch() override { Unregister(); }
    wxMessageDialog* Shown() const { return box_; }

protected:
    int Enter(wxDialog* dialog) override {
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) box_ = box;
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        if (dialog == box_) box_ = nullptr;
    }

private:
    wxMessageDialog* box_ = nullptr;
};

// True when box's centre is within tolerance pixels of window's.
bool CentredOn(const wxWindow& box, const wxWindow& window, int tolerance) {
    const wxRect outer = window.GetScreenRect();
    const wxRect inner = box.GetScreenRect();
    return std::abs((inner.x + inner.width / 2) - (outer.x + outer.width / 2)) <= tolerance &&
           std::abs((inner.y + inner.height / 2) - (outer.y + outer.height / 2)) <= tolerance;
}

// True when the focus is in window or one of its children.
bool HasFocusWithin(wxWindow* window) {
    for (wxWindow* focus = wxWindow::FindFocus(); focus != nullptr; focus = focus->GetParent()) {
        if (focus == window) return true;
    }
    return false;
}

TEST(WindowPlacement, TheWizardStaysAboveTheWindowAndAnErrorBoxBelongsToIt) {
    Frame().SetSize(1280, 720);
    Frame().Show();
    gui::Settle();
    bool checked = false;
    gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) {
        checked = true;
        EXPECT_TRUE(gui::WaitFor([&] { return HasFocusWithin(&sheet); })) << "the wizard did not take the focus";
        EXPECT_EQ(OwnerOf(&sheet), GtkWindowOf(&Frame()));
        // The main window raised meanwhile (as a late start-up or a click
        // does) does not keep the wizard behind it for long.
        Frame().Raise();
        gui::Settle();
        sheet.Raise();

        // An error box asked for while the wizard is open, through the
        // message boxes the program uses (the tests' own prompter answers
        // without a window).
        WxPrompter boxes(&Frame());
        MessageBoxWatch watch;
        bool seen = false;
        gui::WhenReady([&] { return watch.Shown() != nullptr; }, [&] {
            seen = true;
            wxMessageDialog& box = *watch.Shown();
            gui::Settle();
            EXPECT_EQ(OwnerOf(&box), GtkWindowOf(&sheet)) << "the box belongs to the main window, not the wizard";
            gui::SaveScreenshot("wizard-error-box-1280x720");
            gtk_dialog_response(GTK_DIALOG(box.GetHandle()), GTK_RESPONSE_OK);
        });
        boxes.Ask("Please provide a valid path for PST file...", PromptButtons::Ok, PromptIcon::Warning);
        EXPECT_TRUE(seen);
        EXPECT_TRUE(gui::WaitFor([&] { return HasFocusWithin(&sheet); }))
            << "the wizard did not get the focus back";
        gui::SaveScreenshot("wizard-after-error-box-1280x720");
        sheet.Press(wxID_CANCEL);
    });
    Frame().OnSelectFile();
    EXPECT_TRUE(checked);
}

TEST(WindowPlacement, TheWizardOpensCentredOnTheWindowEveryStart) {
    // As the program starts: the window is maximised and the wizard is
    // asked for at once, while a window manager may still be resizing it.
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        Frame().Restore();
        Frame().SetSize(wxRect(120 + 40 * start, 80, 800, 560));
        gui::Settle();
        bool checked = false;
        gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) {
            checked = true;
            gui::WaitFor([&] { return CentredOn(sheet, Frame(), 20); });
            const wxRect outer = Frame().GetScreenRect();
            const wxRect box = sheet.GetScreenRect();
            EXPECT_NEAR(box.x + box.width / 2, outer.x + outer.width / 2, 20)
                << "wizard at " << box.x << "," << box.y << ", window at " << outer.x << "," << outer.y << " "
                << outer.width << "x" << outer.height;
            EXPECT_NEAR(box.y + box.height / 2, outer.y + outer.height / 2, 20)
                << "wizard at " << box.x << "," << box.y << ", window at " << outer.x << "," << outer.y << " "
                << outer.width << "x" << outer.height;
            if (start == 0) gui::SaveScreenshot("wizard-at-start");
            sheet.Press(wxID_CANCEL);
        });
        Frame().Maximize();
        wxCommandEvent open_wizard(UM_START_SELECT_FILE);
        wxPostEvent(&Frame(), open_wizard);
        EXPECT_TRUE(gui::WaitFor([&] { return checked; }));
        gui::Settle();
    }
    Frame().Restore();
    gui::Settle();
}

TEST(WindowPlacement, TheFindDialogOpensCentredOnTheWindow) {
    Frame().ScanSingleFile(testing::FixturePath("ansi-small.pst"), std::filesystem::temp_directory_path(), 0);
    ASSERT_FALSE(Frame().Sessions().empty());
    const wxRect screen = wxDisplay(0u).GetClientArea();
    // The main window away from the screen's corner, then over the whole
    // of a 1280x720 screen (the small-screen run gives the tests one).
    for (const wxRect frame : {wxRect(100, 60, 1000, 600), wxRect(0, 0, 1280, 720)}) {
        Frame().SetSize(frame);
        gui::Settle();
        bool checked = false;
        gui::WhenModal<CFindMessageDlg>([&](CFindMessageDlg& dialog) {
            checked = true;
            // Under a window manager the box is placed again (and given the
            // focus) once the manager has placed it: waited for, then checked.
            gui::WaitFor([&] { return CentredOn(dialog, Frame(), 4) && HasFocusWithin(&dialog); });
            const wxRect outer = Frame().GetScreenRect();
            const wxRect box = dialog.GetScreenRect();
            const wxPoint frame_centre(outer.x + outer.width / 2, outer.y + outer.height / 2);
            const wxPoint box_centre(box.x + box.width / 2, box.y + box.height / 2);
            EXPECT_NEAR(box_centre.x, frame_centre.x, 4) << "dialog at " << box.x << "," << box.y;
            EXPECT_NEAR(box_centre.y, frame_centre.y, 4) << "dialog at " << box.x << "," << box.y;
            EXPECT_TRUE(screen.Contains(box)) << "dialog " << box.width << "x" << box.height << " at " << box.x << ","
                                              << box.y << " leaves the screen";
            // Room for a window manager's title bar too.
            EXPECT_LE(box.height + kTitleBarRoom, screen.height) << "taller than the screen with its title bar";
            EXPECT_TRUE(HasFocusWithin(&dialog));
            gui::SaveScreenshot("find-dialog-centred-" + std::to_string(frame.width) + "x" +
                                std::to_string(frame.height));
            dialog.Close();
        });
        Frame().OnFindCommand();
        EXPECT_TRUE(checked);
    }
}

TEST(WindowPlacement, TheUnparsedFilesDialogOpensCentredWithItsWholeText) {
    // Two files waiting to be scanned; Find offers them first.
    testing::ScratchFolder scratch;
    std::vector<TreeItem> waiting;
    for (const char* name : {"first-waiting.pst", "second-waiting.pst"}) {
        const auto file = scratch.Write(name, testing::ReadAllBytes(testing::FixturePath("ansi-small.pst")));
        waiting.push_back(InsertPendingSource(*Frame().FolderView(), file.string()));
    }
    const wxRect screen = wxDisplay(0u).GetClientArea();
    // The main window away from the screen's corner, over 1280x720, and
    // maximised (as the program starts).
    for (const wxRect frame : {wxRect(100, 60, 1000, 600), wxRect(0, 0, 1280, 720), wxRect()}) {
        if (frame.IsEmpty()) {
            Frame().Maximize();
            ASSERT_TRUE(gui::WaitFor([] { return Frame().IsMaximized(); }));
        } else {
            // Out of a maximised state (on GTK Restore only raises the
            // window), then at the asked place and size, or the window's
            // least size; a window manager does both late.
            Frame().Maximize(false);
            wxSize asked = frame.GetSize();
            asked.IncTo(Frame().GetMinSize());
            ASSERT_TRUE(gui::SizeFrameTo(wxRect(frame.GetTopLeft(), asked), kTitleBarRoom))
                << "the window is " << Frame().GetSize().x << "x" << Frame().GetSize().y;
        }
        ASSERT_TRUE(gui::Settle());
        bool checked = false;
        gui::WhenModal<CUnparsedFilesDlg>([&](CUnparsedFilesDlg& dialog) {
            checked = true;
            // Under a window manager the box is placed once the manager has
            // placed it: waited for, then checked.
            gui::WaitFor([&] { return CentredOn(dialog, Frame(), 4) && HasFocusWithin(&dialog); }, 60000);
            const wxRect outer = Frame().GetScreenRect();
            const wxRect box = dialog.GetScreenRect();
            EXPECT_NEAR(box.x + box.width / 2, outer.x + outer.width / 2, 4) << "dialog at " << box.x << "," << box.y;
            EXPECT_NEAR(box.y + box.height / 2, outer.y + outer.height / 2, 4) << "dialog at " << box.x << "," << box.y;
            EXPECT_TRUE(screen.Contains(box)) << "dialog " << box.width << "x" << box.height << " at " << box.x << ","
                                              << box.y << " leaves the screen";
            // The label says all it has to say: its words in order, each
            // whole, and all of its lines inside the dialog.
            wxStaticText* label = nullptr;
            for (wxWindow* child : dialog.GetChildren()) {
                if (auto* text = dynamic_cast<wxStaticText*>(child)) label = text;
            }
            ASSERT_NE(label, nullptr);
            wxString words = label->GetLabelText();
            words.Replace("\n", " ");
            EXPECT_EQ(words.utf8_string(), kUnparsedFilesLabel);
            const wxSize needed = label->GetBestSize();
            EXPECT_GE(label->GetSize().x, needed.x) << "the label is cut at its right";
            EXPECT_GE(label->GetSize().y, needed.y) << "the label is cut at its foot";
            EXPECT_TRUE(wxRect(dialog.GetClientSize()).Contains(label->GetRect())) << "the label reaches past the dialog";
            gui::SaveScreenshot("unparsed-files-dialog-" + (frame.IsEmpty() ? std::string("maximised")
                                                                          : std::to_string(frame.width) + "x" +
                                                                                std::to_string(frame.height)));
            dialog.EndModal(wxID_CANCEL);
        });
        // With no file chosen, the find dialog opens on what was scanned.
        gui::WhenModal<CFindMessageDlg>([](CFindMessageDlg& dialog) { dialog.Close(); });
        Frame().OnFindCommand();
        EXPECT_TRUE(checked);
    }
    Frame().Maximize(false);
    for (const TreeItem root : waiting) Frame().FolderView()->DeleteItem(root);
}

}  // namespace
}  // namespace pst
