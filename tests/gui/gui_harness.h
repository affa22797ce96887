// Driving the window from tests: the application object started once per
// test process, waiting while events run, acting inside modal dialogs from
// a timer, and screenshots under the build folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/toplevel.h>

#include "app/main_frame.h"
#include "app/recovery_app.h"
#include "fakes/recording_fakes.h"

namespace pst::gui {

// The application object, started on first use (without the wizard at
// start-up); its frame answers questions from Prompts().
CRecoveryApp& App();
CMainFrame& Frame();
testing::ScriptedPrompter& Prompts();

// Runs pending events until done() or the timeout (then false).
bool WaitFor(const std::function<bool()>& done, int timeout_ms = 60000);
// Runs pending events for a while.
void Pump(int ms = 100);
// Runs pending events until GTK has drawn window twice with its layout
// unchanged (the place and size of window and of every window in it), so
// that whatever GTK says while laying it out has been said; false when the
// layout does not settle within the timeout.
bool WaitForSettledLayout(wxWindow& window, int timeout_ms = 60000);

// Runs action once inside the first shown modal dialog of type T; a guard
// ends any modal dialog still open after the timeout and fails the test.
template <typename T>
void WhenModal(std::function<void(T&)> action, int timeout_ms = 60000);
void WhenModalWindow(std::function<bool(wxDialog&)> action, int timeout_ms);
// Runs action (once) from a timer as soon as ready() answers true, also
// inside a running job's event pump.
void WhenReady(std::function<bool()> ready, std::function<void()> action, int timeout_ms = 60000);

// Scans file in the quick mode into the frame and finds the first folder
// called folder_name below its source item (found); a fatal failure when
// the scan adds no source or no such folder.
void ScanAndFindFolder(const std::filesystem::path& file, const std::string& folder_name, TreeItem& found);

// The GTK and GLib warnings and critical messages given since the last call
// (the test main records each one; a critical one also fails the test).
std::vector<std::string> TakeGtkMessages();
void RecordGtkMessage(std::string message);

// Saves the whole virtual screen as <build>/screenshots/<name>.png.
void SaveScreenshot(const std::string& name);

template <typename T>
void WhenModal(std::function<void(T&)> action, int timeout_ms) {
    WhenModalWindow(
        [action](wxDialog& dialog) {
            T* typed = dynamic_cast<T*>(&dialog);
            if (typed == nullptr) return false;
            action(*typed);
            return true;
        },
        timeout_ms);
}

}  // namespace pst::gui
