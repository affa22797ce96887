// The test run's watch on GTK and GLib messages: a critical message fails
// the test that caused it, and the window itself gives none.
#include <glib.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "app/detachable_notebook.h"
#include "app/preview_tabs.h"
#include "app/property_view.h"
#include "ui/tab_control.h"
#include "gui/gui_harness.h"

namespace pst {
namespace {

using gui::Frame;

TEST(GtkMessages, ACriticalMessageFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(g_log("Gtk", G_LOG_LEVEL_CRITICAL, "%s", "a widget sized below its minimum"),
                            "critical message from Gtk: a widget sized below its minimum");
    // Warnings and information pass.
    g_log("Gtk", G_LOG_LEVEL_MESSAGE, "%s", "only a note");
}

TEST(GtkMessages, TheWindowAtAnySizeGivesNone) {
    // The frame at its least size, a small screen's and a large one's; the
    // preview tabs and the property view's previews in every state.
    Frame().Show();
    for (const wxSize size : {wxSize(700, 500), wxSize(1280, 720), wxSize(1400, 900)}) {
        Frame().SetSize(size);
        gui::Settle();
        Frame().ExpandListPane();
        gui::Settle();
        // The list takes the column; the tabs keep their row (clipped).
        const auto* tabs = static_cast<const CTabControl*>(Frame().PreviewTabs()->Tabs());
        EXPECT_GE(tabs->GetSize().y, tabs->TabRowSize().y);
        EXPECT_GE(tabs->GetSize().x, tabs->TabRowSize().x);
        Frame().RestoreListPaneHeight();
        gui::Settle();
    }
}

TEST(GtkMessages, APreviewTabThatFloatedAndCameBackGivesNoneWhenTheWindowShrinks) {
    Frame().Show();
    Frame().SetSize(wxSize(1400, 900));
    Frame().PreviewTabs()->Tabs()->SetSelection(1);
    gui::Settle();
    CDetachableNotebook& previews = *Frame().PropertyView()->Previews();
    ASSERT_EQ(previews.GetPageCount(), 3u);
    wxFrame* floating = previews.DetachPage(1, Frame().GetScreenRect().GetTopLeft() + wxPoint(200, 200));
    ASSERT_NE(floating, nullptr);
    gui::Settle();
    floating->Close();
    ASSERT_TRUE(gui::WaitFor([&] { return previews.GetPageCount() == 3u; }));
    gui::Settle();
    // Each size: no critical message (the test's main fails the test on one).
    for (const wxSize size : {wxSize(1280, 720), wxSize(700, 500), wxSize(1400, 900)}) {
        Frame().SetSize(size);
        gui::Settle();
    }
    gui::SaveScreenshot("preview-tab-back-after-shrinking");
    Frame().PreviewTabs()->Tabs()->SetSelection(0);
}

}  // namespace
}  // namespace pst
