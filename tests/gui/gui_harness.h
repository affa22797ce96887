// Driving the window from tests: the application object started once per
// test process, waiting while events run for what a test looks for (never
// for a fixed time), acting inside modal dialogs from a timer, captures of
// the screen, and screenshots under the build folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/gdicmn.h>
#include <wx/image.h>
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

// How long a test waits for what it looks for before it gives up: long
// enough for a starved machine, never a measure of how fast anything is.
constexpr int kPatienceMs = 300000;

// Runs pending events until done() or the timeout (then false).
bool WaitFor(const std::function<bool()>& done, int timeout_ms = kPatienceMs);
// Runs pending events for a while: only to pace what a test does itself,
// never to let something finish before an assertion (wait for it instead).
void Pump(int ms = 100);
// Waits until the display has caught up with the window: the X server has
// done all the program asked of it, its answers have been handled (sizes,
// exposures, input), the program's own pending and idle events have run and
// each shown window has laid itself out and painted a frame since, again
// until the places of the windows stop changing. False (and a test failure)
// if that does not happen within the patience.
bool Settle(int timeout_ms = kPatienceMs);

// Asks the main frame for box until it has that size, give or take room
// pixels each way (a window manager's frame may add a few), with the events
// running and the window settled; false after the timeout.
bool SizeFrameTo(const wxRect& box, int room, int timeout_ms = kPatienceMs);

// The whole screen as it is now, captured from outside the program (as a
// person sees it); not IsOk() when the capture failed.
wxImage CaptureScreen();
// rect (screen coordinates) of image, clipped to it.
wxImage AreaOf(const wxImage& screen, const wxRect& rect);
// Captures rect (screen coordinates) until accept() takes a capture or the
// timeout; answers the last capture (check it again for the message).
wxImage CaptureAreaUntil(const wxRect& rect, const std::function<bool(const wxImage&)>& accept,
                         int timeout_ms = kPatienceMs);
// How many pixels are not (nearly) white.
long InkedPixels(const wxImage& image);
// How many pixels differ (by more than a shade) between two images of one
// size; every pixel when their sizes differ.
long DifferentPixels(const wxImage& a, const wxImage& b);
// Captures window's place on the screen until at least min_inked pixels of
// it are drawn and two captures in a row agree: a web view's page, which
// another process draws, is on the screen. False after the timeout.
bool WaitUntilDrawn(const wxWindow& window, long min_inked = 200, int timeout_ms = kPatienceMs);

// How many popup menus the program has opened so far (a test waits for the
// count to grow before it works inside a menu).
int MenusOpened();

// Runs action once inside the first shown modal dialog of type T; a guard
// ends any modal dialog still open after the timeout and fails the test.
template <typename T>
void WhenModal(std::function<void(T&)> action, int timeout_ms = kPatienceMs);
void WhenModalWindow(std::function<bool(wxDialog&)> action, int timeout_ms);
// Runs action (once) from a timer as soon as ready() answers true, also
// inside a running job's event pump.
void WhenReady(std::function<bool()> ready, std::function<void()> action, int timeout_ms = kPatienceMs);

// Scans file in the quick mode into the frame and finds the first folder
// called folder_name below its source item (found); a fatal failure when
// the scan adds no source or no such folder.
void ScanAndFindFolder(const std::filesystem::path& file, const std::string& folder_name, TreeItem& found);

// The GTK and GLib warnings and critical messages given since the last call
// (the test main records each one; a critical one also fails the test).
std::vector<std::string> TakeGtkMessages();
void RecordGtkMessage(std::string message);

// Saves the whole virtual screen as <build>/screenshots/<name>.png once the
// window has settled and the screen stopped changing (a few captures at
// most: a moving progress bar does not hold it up). A test that shows a web
// page waits for it to be drawn (WaitUntilDrawn) first.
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
