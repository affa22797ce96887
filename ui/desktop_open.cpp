/*
 * Runs "xdg-open" on a target either through a launcher that tests install or by starting it as an
 * asynchronous process. A watcher object reports a failing exit status back through the caller's
 * callback.
 */
#include "ui/desktop_open.h"

#include <wx/process.h>
#include <wx/utils.h>

namespace pst {
namespace {

DesktopLauncher& Launcher() {
    // An empty std::function by default, which means the real process start.
    static DesktopLauncher launcher;
    return launcher;
}

// Watches the desktop's opener: it ends with a failure status when no
// program opens the target (xdg-open: 3 no tool found, 4 the action failed).
class DesktopOpenWatch final : public wxProcess {
public:
    explicit DesktopOpenWatch(std::function<void()> failed) : failed_(std::move(failed)) {}
    void OnTerminate(int /*pid*/, int status) override {
        if (status != 0 && failed_) failed_();
        // The watcher deletes itself once the process ends.
        delete this;
    }

private:
    std::function<void()> failed_;
};

bool LaunchDetached(const std::vector<std::string>& argv, std::function<void()> failed) {
    std::vector<wxString> texts;
    for (const std::string& arg : argv) texts.push_back(wxString::FromUTF8(arg));
    std::vector<const wxChar*> pointers;
    // The pointers refer into texts, which must outlive the wxExecute call. The null entry ends
    // the argument vector.
    for (const wxString& text : texts) pointers.push_back(text.wc_str());
    pointers.push_back(nullptr);
    // With no callback, no process object is needed, and wxEXEC_NOEVENTS asks for no termination
    // notice.
    if (!failed) return wxExecute(pointers.data(), wxEXEC_ASYNC | wxEXEC_NOEVENTS) > 0;
    auto* watch = new DesktopOpenWatch(std::move(failed));
    if (wxExecute(pointers.data(), wxEXEC_ASYNC, watch) > 0) return true;
    // When the start fails, OnTerminate never runs, so the watcher is freed here.
    delete watch;
    return false;
}

}  // namespace

bool OpenWithDesktop(const std::string& target, std::function<void()> failed) {
    const std::vector<std::string> argv = {"xdg-open", target};
    if (Launcher()) {
        const bool started = Launcher()(argv);
        // A launcher's false answer runs the callback at once, just as a failed start does.
        if (!started && failed) failed();
        return started;
    }
    if (LaunchDetached(argv, failed)) return true;
    if (failed) failed();
    return false;
}

void SetDesktopLauncher(DesktopLauncher launcher) { Launcher() = std::move(launcher); }

}  // namespace pst
