// The test run's watch on GTK and GLib messages: a critical message fails
// the test that caused it, and the window itself gives none, nor a warning,
// whatever size it has and wherever its bars are dragged.
#include <glib.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <wx/bmpbuttn.h>
#include <wx/display.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/uiaction.h>

#include "app/detachable_notebook.h"
#include "app/folder_view.h"
#include "app/item_filter_bar.h"
#include "app/item_grid.h"
#include "app/item_kind_pane.h"
#include "app/item_list_view.h"
#include "app/other_item_view.h"
#include "ui/mail_preview_view.h"
#include "app/preview_tabs.h"
#include "app/property_view.h"
#include "app/task_pane.h"
#include "ui/tab_control.h"
#include "gui/gui_harness.h"
#include "support/fixtures.h"

namespace pst {
namespace {

using gui::Frame;

// What a window manager's frame may add to a window's asked size.
constexpr int kFrameRoom = 40;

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

// A real drag of a splitter's bar by delta pixels across its split, then
// the window laid out again.
void DragBar(wxSplitterWindow& splitter, int delta) {
    wxUIActionSimulator mouse;
    const bool horizontal = splitter.GetSplitMode() == wxSPLIT_HORIZONTAL;
    const int middle = splitter.GetSashPosition() + splitter.GetSashSize() / 2;
    const wxSize size = splitter.GetClientSize();
    const wxPoint start = splitter.ClientToScreen(horizontal ? wxPoint(size.x / 2, middle) : wxPoint(middle, size.y / 2));
    const wxPoint end = start + (horizontal ? wxPoint(0, delta) : wxPoint(delta, 0));
    // The drag as a hand makes it: pressed on the bar, moved in steps,
    // let go; each step handled before the next.
    bool released = false;
    struct ReleaseWatch final : wxEventFilter {
        bool* released;
        explicit ReleaseWatch(bool* flag) : released(flag) { wxEvtHandler::AddFilter(this); }
        ~ReleaseWatch() override { wxEvtHandler::RemoveFilter(this); }
        int FilterEvent(wxEvent& event) override {
            if (event.GetEventType() == wxEVT_LEFT_UP) *released = true;
            return Event_Skip;
        }
    } watch(&released);
    mouse.MouseMove(start);
    EXPECT_TRUE(gui::Settle());
    mouse.MouseDown();
    for (int step = 1; step <= 4; ++step) {
        mouse.MouseMove(start + (end - start) * step / 4);
        EXPECT_TRUE(gui::Settle());
    }
    mouse.MouseUp();
    EXPECT_TRUE(gui::WaitFor([&] { return released; })) << "the drag did not end";
    EXPECT_TRUE(gui::Settle());
}

// Whether the test main started a window manager on the display (without
// one the window's maximised state is never ended).
bool UnderAWindowManager() {
    const char* manager = std::getenv("PSTR_GUI_WINDOW_MANAGER");
    return manager != nullptr && std::string_view(manager) == "openbox";
}

// Whether inner lies wholly inside outer, both on the screen.
bool WithinOnScreen(const wxWindow& inner, const wxWindow& outer) {
    return outer.GetScreenRect().Contains(inner.GetScreenRect());
}

// Nothing of the window squeezed or cut: each pane within its column and
// each column within the window left of the task pane (so no pane is laid
// out under it), the item list's rows at their whole height with room for
// the grid's header, a row and its scroll bar, the preview's tab row whole,
// and every button of the other-item pane in sight.
void ExpectEveryPaneHoldsItsContents(const std::string& where) {
    CMainFrame& frame = Frame();
    const std::pair<wxWindow*, wxWindow*> inside[] = {
        {frame.FolderView(), frame.LeftSplitter()},    {frame.OtherItemView(), frame.LeftSplitter()},
        {frame.ListView(), frame.RightSplitter()},     {frame.PreviewTabs(), frame.RightSplitter()},
        {frame.PreviewTabs()->Tabs(), frame.PreviewTabs()},
        {frame.PreviewView(), frame.PreviewTabs()},    {frame.PropertyView(), frame.PreviewTabs()},
        {frame.PropertyView()->Previews(), frame.PropertyView()},
        {frame.LeftSplitter(), frame.MainSplitter()},  {frame.RightSplitter(), frame.MainSplitter()},
    };
    for (const auto& [inner, outer] : inside) {
        if (!inner->IsShownOnScreen()) continue;
        EXPECT_TRUE(WithinOnScreen(*inner, *outer))
            << where << ": a " << inner->GetClassInfo()->GetClassName() << " reaches out of its "
            << outer->GetClassInfo()->GetClassName();
    }
    EXPECT_LE(frame.MainSplitter()->GetScreenRect().GetRight(), frame.TaskPane()->GetScreenRect().GetLeft()) << where;
    // The item list: its tools, its filter row and its caption keep their
    // whole height; the grid keeps its header, a row and its scroll bar.
    CPelgravListView& list = *frame.ListView();
    if (list.IsShownOnScreen()) {
        for (wxWindow* row : {static_cast<wxWindow*>(list.Tools()), static_cast<wxWindow*>(list.FilterBar())}) {
            EXPECT_GE(row->GetSize().y, row->GetBestSize().y) << where << ": " << row->GetClassInfo()->GetClassName();
        }
        const int grid_needs = wxRendererNative::Get().GetHeaderButtonHeight(list.Grid()) + list.GetCharHeight() +
                               wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y, list.Grid());
        EXPECT_GE(list.Grid()->GetSize().y, grid_needs) << where << ": the item grid";
    }
    const auto* tabs = static_cast<const CTabControl*>(frame.PreviewTabs()->Tabs());
    if (tabs->IsShownOnScreen()) {
        EXPECT_GE(frame.PreviewTabs()->GetSize().y, tabs->TabRowSize().y) << where;
        EXPECT_GE(frame.PreviewTabs()->GetSize().x, tabs->TabRowSize().x) << where;
    }
    for (wxWindow* button : frame.OtherItemView()->KindPane()->GetChildren()) {
        if (dynamic_cast<wxBitmapButton*>(button) == nullptr || !button->IsShown()) continue;
        EXPECT_TRUE(WithinOnScreen(*button, *frame.OtherItemView())) << where << ": a button of the other items";
        EXPECT_GE(button->GetSize().x, button->GetBestSize().x) << where << ": a button of the other items";
    }
}

TEST(GtkMessages, EveryBarDraggedToEitherEdgeGivesNone) {
    // The window over the whole screen, and at 1280x800 and 1280x720 where
    // the screen is larger; each bar dragged past either end of its range.
    Frame().Show();
    // As the user sees it: a file scanned, a folder listed, its first
    // item in the preview.
    TreeItem inbox = kNoTreeItem;
    ASSERT_NO_FATAL_FAILURE(gui::ScanAndFindFolder(testing::FixturePath("unicode-exchange.ost"), "Inbox", inbox));
    Frame().RequestFolderItems(inbox);
    ASSERT_TRUE(gui::WaitFor([&] {
        return Frame().ListedFolder() == inbox && !Frame().Busy().AnyJobRunning() &&
               !Frame().PreviewView()->Header().subject.empty();
    }));
    const wxRect screen = wxDisplay(0u).GetClientArea();
    std::vector<wxSize> sizes{screen.GetSize()};
    for (const wxSize smaller : {wxSize(1280, 800), wxSize(1280, 720)}) {
        if (smaller.x <= screen.width && smaller.y < screen.height) sizes.push_back(smaller);
    }
    const std::string on = std::to_string(screen.width) + "x" + std::to_string(screen.height);
    for (const wxSize size : sizes) {
        // Out of a maximised state first: a window manager keeps a
        // maximised window at the screen's size whatever size is asked, and
        // gives it back its former size when it ends the state (late).
        Frame().Maximize(false);
        if (UnderAWindowManager()) {
            ASSERT_TRUE(gui::WaitFor([] { return !Frame().IsMaximized(); })) << "the window stays maximised";
        }
        ASSERT_TRUE(gui::SizeFrameTo(wxRect(screen.GetTopLeft(), size), kFrameRoom))
            << "the window is " << Frame().GetSize().x << "x" << Frame().GetSize().y;
        Frame().Raise();
        ASSERT_TRUE(gui::Settle());
        gui::TakeGtkMessages();
        const std::string at = std::to_string(size.x) + "x" + std::to_string(size.y);
        const std::pair<const char*, wxSplitterWindow*> bars[] = {
            {"column bar", Frame().MainSplitter()},
            {"item list bar", Frame().RightSplitter()},
            {"folder list bar", Frame().LeftSplitter()},
        };
        for (const auto& [bar, splitter] : bars) {
          // Each preview tab in turn: the pages lay out differently.
          for (const std::size_t tab : {0u, 1u}) {
            Frame().PreviewTabs()->Tabs()->SetSelection(tab);
            const int before = splitter->GetSashPosition();
            const int across = splitter->GetSplitMode() == wxSPLIT_HORIZONTAL ? splitter->GetClientSize().y
                                                                              : splitter->GetClientSize().x;
            for (const int sign : {-1, 1}) {
                const std::string where = at + ", tab " + std::to_string(tab) + ", the " + bar + " dragged " +
                                          (sign < 0 ? "to the start" : "to the end");
                DragBar(*splitter, sign * 2 * across);
                EXPECT_EQ(gui::TakeGtkMessages(), std::vector<std::string>{}) << where;
                ExpectEveryPaneHoldsItsContents(where);
                if (splitter == Frame().MainSplitter() || splitter == Frame().RightSplitter()) {
                    gui::SaveScreenshot(std::string("edge-drag-") + at + "-on-" + on + "-tab" + std::to_string(tab) + "-" +
                                        (splitter == Frame().MainSplitter() ? "columns" : "list") +
                                        (sign < 0 ? "-start" : "-end"));
                }
                splitter->SetSashPosition(before);
                ASSERT_TRUE(gui::Settle());
                EXPECT_EQ(gui::TakeGtkMessages(), std::vector<std::string>{}) << where << ", and back";
            }
          }
        }
    }
    Frame().PreviewTabs()->Tabs()->SetSelection(0);
}

}  // namespace
}  // namespace pst
