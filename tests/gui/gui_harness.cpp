/*
 * Test helpers that drive the wx event loop by hand and inspect the screen from outside the
 * process. Settle combines a round trip to the X server, a forced paint on each shown window's GDK
 * frame clock and a comparison of every window's place, repeated until two rounds agree.
 * OneShotDriver is a self-deleting timer that polls a step every 30 ms; WhenModalWindow and
 * WhenReady use it so that actions run while a test sits inside a modal or nested event loop.
 * Screen captures come from ImageMagick's import through a per-process PNG file, and the
 * pixel-counting helpers compare them. Function-local statics hold shared state: the start-once
 * flag, the prompter, the menu counter and the collected GTK messages.
 */
#include "gui/gui_harness.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/apptrait.h>
#include <wx/eventfilter.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "app/folder_view.h"
#include "engine/session/pst_recovery.h"

namespace pst::gui {
namespace {

// A timer that deletes itself after its action ran or gave up.
class OneShotDriver final : public wxTimer {
public:
    // The deadline is fixed at construction. The object owns itself, so callers only use new and
    // never keep the pointer.
    OneShotDriver(std::function<bool()> step, int timeout_ms, std::string what)
        : step_(std::move(step)), deadline_(wxGetLocalTimeMillis() + timeout_ms), what_(std::move(what)) {
        Start(30);
    }
    void Notify() override {
        // step_ may open a modal dialog whose nested loop keeps this timer firing; without the
        // flag the step would run again inside itself.
        if (running_) return;
        running_ = true;
        const bool done = step_();
        running_ = false;
        if (done) {
            Stop();
            // The deletion is deferred because deleting the timer inside its own Notify would
            // destroy the object while this member function is still running.
            wxTheApp->CallAfter([this] { delete this; });
            return;
        }
        if (wxGetLocalTimeMillis() > deadline_) {
            Stop();
            ADD_FAILURE() << "timed out waiting for " << what_;
            // Never leave a modal dialog hanging the run.
            for (wxWindow* window : wxTopLevelWindows) {
                auto* dialog = dynamic_cast<wxDialog*>(window);
                if (dialog != nullptr && dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
            }
            // The driver also goes away on a timeout, so the step is never polled again once the
            // test has failed.
            wxTheApp->CallAfter([this] { delete this; });
        }
    }

private:
    std::function<bool()> step_;
    wxLongLong deadline_;
    std::string what_;
    bool running_ = false;
};

// Tests run without a main loop, so when no loop is active a temporary one is made from the app
// traits, used for this one yield and destroyed on return.
void RunPendingEvents() {
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoopBase> temporary;
    if (loop == nullptr) {
        temporary.reset(wxTheApp->GetTraits()->CreateEventLoop());
        loop = temporary.get();
    }
    loop->YieldFor(wxEVT_CATEGORY_ALL);
}

// Every request of the program done by the X server, and what the server
// sent back until then handled.
void SyncWithServer() {
    RunPendingEvents();
    // gdk_display_sync blocks until the server has handled every request. Events are run before it
    // so queued requests are flushed, and after it so the replies and events it produced get
    // handled.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
    RunPendingEvents();
}

// A frame drawn by one window's frame clock, counted.
struct FrameHook {
    GdkFrameClock* clock = nullptr;
    gulong handler = 0;
    int frames = 0;
};

// Connected to after-paint; data is the FrameHook the handler was registered with.
void CountFrame(GdkFrameClock*, gpointer data) { ++static_cast<FrameHook*>(data)->frames; }

// Asks every shown top-level window for a frame (layout and paint) and waits
// until each has drawn one.
bool DrawOneFrame(wxLongLong deadline) {
    std::vector<std::unique_ptr<FrameHook>> hooks;
    for (wxWindow* window : wxTopLevelWindows) {
        GtkWidget* widget = window->GetHandle();
        if (!window->IsShown() || widget == nullptr || !gtk_widget_get_mapped(widget)) continue;
        GdkWindow* gdk_window = gtk_widget_get_window(widget);
        if (gdk_window == nullptr || !gdk_window_is_viewable(gdk_window)) continue;
        GdkFrameClock* clock = gdk_window_get_frame_clock(gdk_window);
        if (clock == nullptr) continue;
        auto hook = std::make_unique<FrameHook>();
        // The clock is referenced so the handler can still be disconnected safely if its window
        // goes away during the wait.
        hook->clock = static_cast<GdkFrameClock*>(g_object_ref(clock));
        hook->handler = g_signal_connect(clock, "after-paint", G_CALLBACK(CountFrame), hook.get());
        // Requesting the paint phase forces a frame even when nothing was invalidated, so an
        // unchanged window still counts one.
        gdk_frame_clock_request_phase(clock, static_cast<GdkFrameClockPhase>(GDK_FRAME_CLOCK_PHASE_PAINT |
                                                                             GDK_FRAME_CLOCK_PHASE_AFTER_PAINT));
        hooks.push_back(std::move(hook));
    }
    // Only hooked windows are waited for; with no shown, mapped and viewable window this is true
    // at once.
    const auto all_drawn = [&] {
        for (const auto& hook : hooks) {
            if (hook->frames == 0) return false;
        }
        return true;
    };
    bool drawn = all_drawn();
    while (!drawn && wxGetLocalTimeMillis() <= deadline) {
        RunPendingEvents();
        drawn = all_drawn();
        if (!drawn) wxMilliSleep(2);
    }
    // Handlers are disconnected whether or not every window drew, because the FrameHooks they
    // point to are freed when hooks goes out of scope.
    for (const auto& hook : hooks) {
        g_signal_handler_disconnect(hook->clock, hook->handler);
        g_object_unref(hook->clock);
    }
    return drawn;
}

// Where every shown window is, and which are shown, in one list.
void CollectPlaces(const wxWindow& window, std::vector<int>& places) {
    const wxRect rect = window.GetScreenRect();
    // Five ints per window: the shown flag and then x, y, width, height. A hidden window adds only
    // its own five, so its children's moves do not count as changes.
    places.insert(places.end(), {window.IsShown() ? 1 : 0, rect.x, rect.y, rect.width, rect.height});
    if (!window.IsShown()) return;
    for (const wxWindow* child : window.GetChildren()) CollectPlaces(*child, places);
}

std::vector<int> WindowPlaces() {
    std::vector<int> places;
    for (const wxWindow* window : wxTopLevelWindows) CollectPlaces(*window, places);
    return places;
}

// Counts the popup menus shown.
class MenuOpenCounter final : public wxEventFilter {
public:
    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() == wxEVT_MENU_OPEN) ++opened;
        // Event_Skip lets every event go on to its usual handlers; the filter only counts.
        return Event_Skip;
    }
    int opened = 0;
};

// Lives as long as the process (a filter must be removed before it goes).
MenuOpenCounter& MenuOpenings() {
    static auto* counter = [] {
        auto* made = new MenuOpenCounter;
        wxEvtHandler::AddFilter(made);
        return made;
    }();
    return *counter;
}

}  // namespace

int MenusOpened() { return MenuOpenings().opened; }

testing::ScriptedPrompter& Prompts() {
    static testing::ScriptedPrompter prompter;
    return prompter;
}

// Order matters here: the wizard is switched off and the menu counter installed before OnInit can
// open anything, the prompter can only be attached once OnInit has made the frame, and Settle
// waits for the first drawing.
CRecoveryApp& App() {
    static bool started = false;
    auto& app = wxGetApp();
    if (!started) {
        started = true;
        app.SetOpenWizardAtStart(false);
        MenuOpenings();
        if (!app.CallOnInit()) throw std::runtime_error("the application did not start");
        app.Frame()->UsePrompter(Prompts());
        Settle();
    }
    return app;
}

CMainFrame& Frame() { return *App().Frame(); }

// done() is checked before any events run, so a condition that already holds returns true without
// pumping.
bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
    const wxLongLong deadline = wxGetLocalTimeMillis() + timeout_ms;
    while (!done()) {
        if (wxGetLocalTimeMillis() > deadline) return false;
        RunPendingEvents();
        wxMilliSleep(5);
    }
    return true;
}

void Pump(int ms) {
    const wxLongLong until = wxGetLocalTimeMillis() + ms;
    while (wxGetLocalTimeMillis() < until) {
        RunPendingEvents();
        wxMilliSleep(5);
    }
}

// The baseline is taken before the first round, so at least two rounds run whenever the first
// frame moves or resizes anything, for example when a window manager places the window after its
// first paint.
bool Settle(int timeout_ms) {
    const wxLongLong deadline = wxGetLocalTimeMillis() + timeout_ms;
    std::vector<int> before = WindowPlaces();
    for (;;) {
        SyncWithServer();
        if (!DrawOneFrame(deadline)) break;
        // What the frame drew is on the screen.
        SyncWithServer();
        std::vector<int> after = WindowPlaces();
        if (after == before) return true;
        if (wxGetLocalTimeMillis() > deadline) break;
        before = std::move(after);
    }
    // Integer seconds: the default 300000 ms is reported as 300 s.
    ADD_FAILURE() << "the window did not settle within " << timeout_ms / 1000 << " s";
    return false;
}

// SetSize is asked again on each attempt because a window manager may override an earlier request.
// has is read right after SetSize, before Settle. Each attempt's Settle may use the whole timeout
// again. With box 800x600 and room 10, a reported size of 808x600 is accepted.
bool SizeFrameTo(const wxRect& box, int room, int timeout_ms) {
    return WaitFor(
        [&] {
            Frame().SetSize(box);
            const wxSize has = Frame().GetSize();
            return Settle(timeout_ms) && std::abs(has.x - box.width) <= room && std::abs(has.y - box.height) <= room;
        },
        timeout_ms);
}

namespace {

// The screen, or the part of it in crop, captured by ImageMagick's import.
wxImage CaptureWithImport(const wxRect& crop) {
    // The sync makes sure all drawing requests reached the server before an outside program reads
    // the screen.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
    // One file name per process, so test processes running side by side never overwrite each
    // other's capture; it is reused for every capture.
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("pstr-gui-capture-" + std::to_string(::getpid()) + ".png")).string();
    std::string command = "import -window root";
    // Geometry is WxH+X+Y, for example 200x100+10+20; +repage drops the page offset so the saved
    // image starts at 0,0.
    if (!crop.IsEmpty()) {
        command += " -crop " + std::to_string(crop.width) + "x" + std::to_string(crop.height) + "+" +
                   std::to_string(crop.x) + "+" + std::to_string(crop.y) + " +repage";
    }
    // Fast rather than small: the capture is read back at once.
    command += " -quality 0 '" + path + "' 2>/dev/null";
    // A failed command or an unreadable file gives an image that is not IsOk().
    if (std::system(command.c_str()) != 0) return {};
    wxImage image;
    if (!image.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) return {};
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return image;
}

}  // namespace

wxImage CaptureScreen() { return CaptureWithImport(wxRect()); }

wxImage AreaOf(const wxImage& screen, const wxRect& rect) {
    if (!screen.IsOk()) return {};
    // Example: rect (-10, 0, 50, 50) on a 1400x900 screen becomes (0, 0, 40, 50).
    const wxRect clipped = rect.Intersect(wxRect(0, 0, screen.GetWidth(), screen.GetHeight()));
    if (clipped.IsEmpty()) return {};
    return screen.GetSubImage(clipped);
}

wxImage CaptureAreaUntil(const wxRect& rect, const std::function<bool(const wxImage&)>& accept, int timeout_ms) {
    const wxLongLong deadline = wxGetLocalTimeMillis() + timeout_ms;
    // Only the area is captured: a loaded machine takes long over a whole
    // screen.
    const wxRect area = rect.Intersect(wxRect(wxPoint(0, 0), wxGetDisplaySize()));
    wxImage capture;
    do {
        RunPendingEvents();
        // An empty area gives an invalid image every round, so accept is never called and the loop
        // runs to the deadline. The do-while captures at least once even with a zero timeout.
        capture = area.IsEmpty() ? wxImage() : CaptureWithImport(area);
        if (capture.IsOk() && accept(capture)) break;
    } while (wxGetLocalTimeMillis() <= deadline);
    return capture;
}

long InkedPixels(const wxImage& image) {
    if (!image.IsOk()) return 0;
    long inked = 0;
    const unsigned char* data = image.GetData();
    for (long i = 0, n = static_cast<long>(image.GetWidth()) * image.GetHeight(); i < n; ++i) {
        // wxImage data is three bytes (RGB) per pixel. A pixel is inked when any channel is below
        // 200, so (210, 190, 255) counts.
        if (data[3 * i] < 200 || data[3 * i + 1] < 200 || data[3 * i + 2] < 200) ++inked;
    }
    return inked;
}

long DifferentPixels(const wxImage& a, const wxImage& b) {
    if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize()) {
        // The larger pixel count of whichever images are valid; 0 when neither is.
        return std::max(static_cast<long>(a.IsOk() ? a.GetWidth() * a.GetHeight() : 0),
                        static_cast<long>(b.IsOk() ? b.GetWidth() * b.GetHeight() : 0));
    }
    long different = 0;
    for (long i = 0, n = static_cast<long>(a.GetWidth()) * a.GetHeight(); i < n; ++i) {
        for (int c = 0; c < 3; ++c) {
            // A channel must differ by more than 24 to count; the break counts a pixel only once
            // however many channels differ.
            if (std::abs(a.GetData()[3 * i + c] - b.GetData()[3 * i + c]) > 24) {
                ++different;
                break;
            }
        }
    }
    return different;
}

bool WaitUntilDrawn(const wxWindow& window, long min_inked, int timeout_ms) {
    Settle(timeout_ms);
    wxImage last;
    bool drawn = false;
    CaptureAreaUntil(
        window.GetScreenRect(),
        [&](const wxImage& area) {
            // The first capture only fills last. Success needs two consecutive captures that are
            // identical and have enough ink.
            drawn = last.IsOk() && DifferentPixels(last, area) == 0 && InkedPixels(area) >= min_inked;
            last = area;
            return drawn;
        },
        timeout_ms);
    return drawn;
}

void WhenModalWindow(std::function<bool(wxDialog&)> action, int timeout_ms) {
    // Returns at once; the action runs later from the timer, typically while the test is blocked
    // in the dialog's ShowModal.
    new OneShotDriver(
        [action] {
            for (wxWindow* window : wxTopLevelWindows) {
                auto* dialog = dynamic_cast<wxDialog*>(window);
                // A false from action passes over that dialog (WhenModal returns false on a type
                // mismatch), so polling continues until some dialog is taken or the timeout.
                if (dialog != nullptr && dialog->IsModal() && dialog->IsShown() && action(*dialog)) return true;
            }
            return false;
        },
        timeout_ms, "a modal dialog");
}

void WhenReady(std::function<bool()> ready, std::function<void()> action, int timeout_ms) {
    new OneShotDriver(
        [ready, action] {
            // ready is polled every 30 ms tick; action runs at most once, on the first true.
            if (!ready()) return false;
            action();
            return true;
        },
        timeout_ms, "a condition");
}

namespace {
std::vector<std::string>& GtkMessages() {
    static std::vector<std::string> messages;
    return messages;
}
}  // namespace

// Hands back what was collected and leaves the list empty for the next call.
std::vector<std::string> TakeGtkMessages() { return std::exchange(GtkMessages(), {}); }

void RecordGtkMessage(std::string message) { GtkMessages().push_back(std::move(message)); }

void SaveScreenshot(const std::string& name) {
    Settle();
    // The screen as it stays: a capture that agrees with the one before, or
    // the last of a few (a caret blinks, a progress bar moves).
    wxImage shot = CaptureScreen();
    // At most five captures; it stops once 64 pixels or fewer changed between two, and shot is
    // always the newest capture.
    for (int look = 0; look < 4; ++look) {
        wxImage next = CaptureScreen();
        const long changed = DifferentPixels(shot, next);
        shot = next;
        if (changed <= 64) break;
        RunPendingEvents();
    }
    std::filesystem::create_directories(PSTR_SCREENSHOT_DIR);
    const std::string path = std::string(PSTR_SCREENSHOT_DIR) + "/" + name + ".png";
    // Only an expectation: a failed capture or save marks the test failed but lets it go on.
    EXPECT_TRUE(shot.IsOk() && shot.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) << "no screenshot " << path;
}

void ScanAndFindFolder(const std::filesystem::path& file, const std::string& folder_name, TreeItem& found) {
    found = kNoTreeItem;
    Frame().ScanSingleFile(file, std::filesystem::temp_directory_path(), 0);
    // ASSERT_* in a void helper returns only from this helper; the calling test has to check
    // HasFatalFailure itself.
    ASSERT_FALSE(Frame().Sessions().empty());
    CPelgravFolderView& tree = *Frame().FolderView();
    // Depth-first from the root of the last session added; once found is set, the search stops
    // after the current item's children are pushed.
    std::vector<TreeItem> stack{Frame().Sessions().back()->RootItem()};
    while (!stack.empty() && found == kNoTreeItem) {
        const TreeItem item = stack.back();
        stack.pop_back();
        for (TreeItem child = tree.GetFirstChild(item); child != kNoTreeItem; child = tree.GetNextSibling(child)) {
            if (tree.GetText(child) == folder_name) found = child;
            stack.push_back(child);
        }
    }
    ASSERT_NE(found, kNoTreeItem);
}

}  // namespace pst::gui
