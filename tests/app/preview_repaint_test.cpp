// The web preview is drawn again when a window that covered it goes away:
// a mail's HTML body looks the same after the find dialog, the save wizard
// or the processing window was opened over it, moved across it and closed,
// as before.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/webview.h>

#include "app/item_grid.h"
#include "app/item_list_view.h"
#include "app/main_frame.h"
#include "dialogs/find_message_dialog.h"
#include "dialogs/processing_dialog.h"
#include "dialogs/wizard_sheet.h"
#include "engine/session/pst_recovery.h"
#include "gui/gui_harness.h"
#include "support/fixtures.h"
#include "ui/body_preview.h"
#include "ui/mail_preview_view.h"

namespace pst {
namespace {

using gui::Frame;

// The screen's pixels inside rect (screen coordinates), read from a capture
// of the whole screen taken from outside the program (a file of this
// process's own; the screenshot under the build folder is for the eye).
wxImage ScreenArea(const wxRect& rect, const std::string& name) {
    gui::SaveScreenshot(name);
    static testing::ScratchFolder captures;
    const std::string path = (captures.Path() / (name + ".png")).string();
    if (std::system(("import -window root '" + path + "' 2>/dev/null").c_str()) != 0) {
        ADD_FAILURE() << "no capture " << path;
        return {};
    }
    wxImage screen;
    if (!screen.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    return screen.GetSubImage(rect.Intersect(wxRect(0, 0, screen.GetWidth(), screen.GetHeight())));
}

// How many pixels are not (nearly) white.
long InkedPixels(const wxImage& image) {
    long inked = 0;
    const unsigned char* data = image.GetData();
    for (long i = 0, n = static_cast<long>(image.GetWidth()) * image.GetHeight(); i < n; ++i) {
        if (data[3 * i] < 200 || data[3 * i + 1] < 200 || data[3 * i + 2] < 200) ++inked;
    }
    return inked;
}

// How many pixels differ between two images of one size.
long DifferentPixels(const wxImage& a, const wxImage& b) {
    if (a.GetSize() != b.GetSize()) return static_cast<long>(a.GetWidth()) * a.GetHeight();
    long different = 0;
    for (long i = 0, n = static_cast<long>(a.GetWidth()) * a.GetHeight(); i < n; ++i) {
        for (int c = 0; c < 3; ++c) {
            if (std::abs(a.GetData()[3 * i + c] - b.GetData()[3 * i + c]) > 24) {
                ++different;
                break;
            }
        }
    }
    return different;
}

// Lists the exchange store's Inbox and selects rows until one shows an HTML
// page in the preview; answers the body pane (null when none does).
CBodyPreviewDlg* ShowAnHtmlMail() {
    TreeItem inbox = kNoTreeItem;
    gui::ScanAndFindFolder(testing::FixturePath("unicode-exchange.ost"), "Inbox", inbox);
    if (inbox == kNoTreeItem) return nullptr;
    Frame().RequestFolderItems(inbox);
    if (!gui::WaitFor([&] { return Frame().ListedFolder() == inbox && !Frame().Busy().AnyJobRunning(); })) return nullptr;
    ItemGrid& grid = *Frame().ListView()->Grid();
    CBodyPreviewDlg& body = *Frame().PreviewView()->Body();
    for (std::size_t position = 0; position < grid.Store().ShownCount(); ++position) {
        const int loads = body.PagesLoaded();
        grid.SelectPosition(position);
        gui::WaitFor([&] { return !Frame().Busy().AnyJobRunning(); });
        gui::Pump(200);
        if (body.Showing() != CBodyPreviewDlg::Shown::kPage) continue;
        if (!gui::WaitFor([&] { return body.PagesLoaded() > loads; })) continue;
        // A page with something to see (a few lines of text), drawn.
        wxString text;
        for (int look = 0; look < 10 && text.Strip(wxString::both).length() <= 40; ++look) {
            gui::Pump(200);
            if (!body.Browser()->RunScript("document.body ? document.body.innerText : ''", &text)) text.clear();
        }
        if (text.Strip(wxString::both).length() <= 40) continue;
        gui::Pump(1500);
        return &body;
    }
    return nullptr;
}

// Moves the window across the preview's body in steps, leaves it over the
// body's middle, and closes it (a modal dialog) or hides it.
void CoverAndClose(wxDialog& dialog, const wxRect& body) {
    for (int step = 0; step <= 4; ++step) {
        dialog.Move(body.x + body.width * step / 8, body.y + body.height * step / 8);
        gui::Pump(150);
    }
    dialog.Move(body.x + body.width / 4, body.y + body.height / 4);
    gui::Pump(500);
    if (dialog.IsModal()) dialog.EndModal(wxID_CANCEL);
    else dialog.Hide();
}

TEST(PreviewRepaint, AnHtmlBodyIsDrawnAgainWhenADialogOverItCloses) {
    Frame().Raise();
    CBodyPreviewDlg* body = ShowAnHtmlMail();
    ASSERT_NE(body, nullptr) << "no mail of the Inbox shows an HTML page";
    const wxRect area = body->GetScreenRect().Deflate(4);
    const wxImage before = ScreenArea(area, "preview-repaint-before");
    ASSERT_TRUE(before.IsOk());
    ASSERT_GT(InkedPixels(before), 200) << "the page is not drawn to begin with";

    struct Cover {
        const char* name;
        std::function<void()> open;  // opens the dialog modally; a driver closes it
    };
    const Cover covers[] = {
        {"find", [] {
             gui::WhenModal<CFindMessageDlg>([](CFindMessageDlg& dialog) {
                 CoverAndClose(dialog, Frame().PreviewView()->Body()->GetScreenRect());
             });
             Frame().OnFindCommand();
         }},
        {"save-wizard", [] {
             gui::WhenModal<CWertoPropSheet>([](CWertoPropSheet& dialog) {
                 CoverAndClose(dialog, Frame().PreviewView()->Body()->GetScreenRect());
             });
             Frame().OnSaveCommand();
         }},
        // The processing window of a scan or a save, which is not modal.
        {"processing-window", [] {
             CProcessingDlg& processing = *Frame().ProcessingDialog();
             processing.SetKeepShown(true);
             processing.Show();
             processing.Raise();
             CoverAndClose(processing, Frame().PreviewView()->Body()->GetScreenRect());
             processing.SetKeepShown(false);
         }},
    };
    for (const Cover& cover : covers) {
        SCOPED_TRACE(cover.name);
        cover.open();
        gui::Pump(1500);
        const wxImage after = ScreenArea(area, std::string("preview-repaint-after-") + cover.name);
        ASSERT_TRUE(after.IsOk());
        const long total = static_cast<long>(area.width) * area.height;
        // A few pixels may differ (a blinking caret, a scroll bar's fade).
        EXPECT_LT(DifferentPixels(before, after), total / 100)
            << "the preview was not drawn again after the " << cover.name << " closed";
    }
}

}  // namespace
}  // namespace pst
