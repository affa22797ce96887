#include "gui/gui_harness.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include <gtest/gtest.h>
#include <wx/apptrait.h>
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
    OneShotDriver(std::function<bool()> step, int timeout_ms, std::string what)
        : step_(std::move(step)), deadline_(wxGetLocalTimeMillis() + timeout_ms), what_(std::move(what)) {
        Start(30);
    }
    void Notify() override {
        if (running_) return;
        running_ = true;
        const bool done = step_();
        running_ = false;
        if (done) {
            Stop();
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
            wxTheApp->CallAfter([this] { delete this; });
        }
    }

private:
    std::function<bool()> step_;
    wxLongLong deadline_;
    std::string what_;
    bool running_ = false;
};

void RunPendingEvents() {
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoopBase> temporary;
    if (loop == nullptr) {
        temporary.reset(wxTheApp->GetTraits()->CreateEventLoop());
        loop = temporary.get();
    }
    loop->YieldFor(wxEVT_CATEGORY_ALL);
}

}  // namespace

testing::ScriptedPrompter& Prompts() {
    static testing::ScriptedPrompter prompter;
    return prompter;
}

CRecoveryApp& App() {
    static bool started = false;
    auto& app = wxGetApp();
    if (!started) {
        started = true;
        app.SetOpenWizardAtStart(false);
        if (!app.CallOnInit()) throw std::runtime_error("the application did not start");
        app.Frame()->UsePrompter(Prompts());
        Pump(300);
    }
    return app;
}

CMainFrame& Frame() { return *App().Frame(); }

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

namespace {

// The place and size of window and of every window below it, in order.
void CollectLayout(wxWindow& window, std::vector<wxRect>& rects) {
    rects.push_back(wxRect(window.GetScreenPosition(), window.GetSize()));
    for (wxWindow* child : window.GetChildren()) {
        if (child->IsShown() && !child->IsTopLevel()) CollectLayout(*child, rects);
    }
}

void CountPaint(GdkFrameClock*, gpointer count) { ++*static_cast<int*>(count); }

}  // namespace

bool WaitForSettledLayout(wxWindow& window, int timeout_ms) {
    wxWindow* top = wxGetTopLevelParent(&window);
    GtkWidget* widget = top != nullptr ? top->GetHandle() : nullptr;
    GdkFrameClock* clock = widget != nullptr ? gtk_widget_get_frame_clock(widget) : nullptr;
    if (clock == nullptr) return false;  // not shown
    int painted = 0;
    const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(CountPaint), &painted);
    const wxLongLong deadline = wxGetLocalTimeMillis() + timeout_ms;
    std::vector<wxRect> before, after;
    CollectLayout(window, before);
    int steady = 0;
    bool settled = false;
    while (wxGetLocalTimeMillis() <= deadline) {
        // One more frame drawn, and every event before it handled.
        const int seen = painted;
        gtk_widget_queue_draw(widget);
        if (!WaitFor([&] { return painted > seen; }, static_cast<int>((deadline - wxGetLocalTimeMillis()).ToLong()))) {
            break;
        }
        RunPendingEvents();
        after.clear();
        CollectLayout(window, after);
        steady = after == before ? steady + 1 : 0;
        before.swap(after);
        if (steady >= 2) {
            settled = true;
            break;
        }
    }
    g_signal_handler_disconnect(clock, handler);
    return settled;
}

void WhenModalWindow(std::function<bool(wxDialog&)> action, int timeout_ms) {
    new OneShotDriver(
        [action] {
            for (wxWindow* window : wxTopLevelWindows) {
                auto* dialog = dynamic_cast<wxDialog*>(window);
                if (dialog != nullptr && dialog->IsModal() && dialog->IsShown() && action(*dialog)) return true;
            }
            return false;
        },
        timeout_ms, "a modal dialog");
}

void WhenReady(std::function<bool()> ready, std::function<void()> action, int timeout_ms) {
    new OneShotDriver(
        [ready, action] {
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

std::vector<std::string> TakeGtkMessages() { return std::exchange(GtkMessages(), {}); }

void RecordGtkMessage(std::string message) { GtkMessages().push_back(std::move(message)); }

void SaveScreenshot(const std::string& name) {
    Pump(250);  // let the windows paint
    std::filesystem::create_directories(PSTR_SCREENSHOT_DIR);
    const std::string path = std::string(PSTR_SCREENSHOT_DIR) + "/" + name + ".png";
    const std::string command = "import -window root '" + path + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << "no screenshot " << path;
}

void ScanAndFindFolder(const std::filesystem::path& file, const std::string& folder_name, TreeItem& found) {
    found = kNoTreeItem;
    Frame().ScanSingleFile(file, std::filesystem::temp_directory_path(), 0);
    ASSERT_FALSE(Frame().Sessions().empty());
    CPelgravFolderView& tree = *Frame().FolderView();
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
