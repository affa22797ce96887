// The web preview is drawn again when a window that covered it goes away:
// a mail's HTML body looks the same after the find dialog, the save wizard
// or the processing window was opened over it, moved across it and closed,
// as before.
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
        gui::Settle();
        if (body.Showing() != CBodyPreviewDlg::Shown::kPage) continue;
        if (!gui::WaitFor([&] { return body.PagesLoaded() > loads; })) continue;
        // A page with something to see (a few lines of text), judged once
        // its document is complete (under load it may still be empty right
        // after the event).
        wxString text;
        gui::WaitFor([&] {
            if (!body.Browser()->RunScript(
                    "document.readyState + '\\n' + (document.body ? document.body.innerText : '')", &text)) {
                text.clear();
            }
            return text.StartsWith("complete\n", &text);
        });
        if (text.Strip(wxString::both).length() <= 40) continue;
        return &body;
    }
    return nullptr;
}

// Moves the window across the preview's body in steps, leaves it over the
// body's middle, and closes it (a modal dialog) or hides it.
void CoverAndClose(wxDialog& dialog, const wxRect& body, const wxImage& uncovered) {
    for (int step = 0; step <= 4; ++step) {
        dialog.Move(body.x + body.width * step / 8, body.y + body.height * step / 8);
        gui::Settle();
    }
    dialog.Move(body.x + body.width / 4, body.y + body.height / 4);
    // Closed only once it is seen over the page.
    const long total = static_cast<long>(uncovered.GetWidth()) * uncovered.GetHeight();
    const wxImage covered = gui::CaptureAreaUntil(
        wxRect(body).Deflate(4), [&](const wxImage& area) { return gui::DifferentPixels(uncovered, area) >= total / 100; });
    EXPECT_GE(gui::DifferentPixels(uncovered, covered), total / 100) << "the window never showed over the page";
    if (dialog.IsModal()) dialog.EndModal(wxID_CANCEL);
    else dialog.Hide();
}

TEST(PreviewRepaint, AnHtmlBodyIsDrawnAgainWhenADialogOverItCloses) {
    Frame().Raise();
    CBodyPreviewDlg* body = ShowAnHtmlMail();
    ASSERT_NE(body, nullptr) << "no mail of the Inbox shows an HTML page";
    const wxRect area = body->GetScreenRect().Deflate(4);
    // The web engine draws the page in a process of its own, which a busy
    // machine may hold back: captured until the page is there and stays.
    wxImage last;
    const wxImage before = gui::CaptureAreaUntil(area, [&](const wxImage& capture) {
        const bool steady = last.IsOk() && gui::DifferentPixels(last, capture) == 0;
        last = capture;
        return steady && gui::InkedPixels(capture) > 200;
    });
    gui::SaveScreenshot("preview-repaint-before");
    ASSERT_TRUE(before.IsOk());
    ASSERT_GT(gui::InkedPixels(before), 200) << "the page is not drawn to begin with";

    struct Cover {
        const char* name;
        std::function<void()> open;  // opens the dialog modally; a driver closes it
    };
    const Cover covers[] = {
        {"find", [&before] {
             gui::WhenModal<CFindMessageDlg>([&before](CFindMessageDlg& dialog) {
                 CoverAndClose(dialog, Frame().PreviewView()->Body()->GetScreenRect(), before);
             });
             Frame().OnFindCommand();
         }},
        {"save-wizard", [&before] {
             gui::WhenModal<CWertoPropSheet>([&before](CWertoPropSheet& dialog) {
                 CoverAndClose(dialog, Frame().PreviewView()->Body()->GetScreenRect(), before);
             });
             Frame().OnSaveCommand();
         }},
        // The processing window of a scan or a save, which is not modal.
        {"processing-window", [&before] {
             CProcessingDlg& processing = *Frame().ProcessingDialog();
             processing.SetKeepShown(true);
             processing.Show();
             processing.Raise();
             CoverAndClose(processing, Frame().PreviewView()->Body()->GetScreenRect(), before);
             processing.SetKeepShown(false);
         }},
    };
    const long total = static_cast<long>(before.GetWidth()) * before.GetHeight();
    for (const Cover& cover : covers) {
        SCOPED_TRACE(cover.name);
        cover.open();
        // Captured until the page is back: a page never drawn again keeps
        // the closed window's picture, however long the wait.
        // A few pixels may differ (a blinking caret, a scroll bar's fade).
        const wxImage after = gui::CaptureAreaUntil(
            area, [&](const wxImage& capture) { return gui::DifferentPixels(before, capture) < total / 100; });
        gui::SaveScreenshot(std::string("preview-repaint-after-") + cover.name);
        ASSERT_TRUE(after.IsOk());
        EXPECT_LT(gui::DifferentPixels(before, after), total / 100)
            << "the preview was not drawn again after the " << cover.name << " closed";
    }
}

}  // namespace
}  // namespace pst
