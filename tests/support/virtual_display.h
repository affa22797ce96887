// A virtual X display (Xvfb) of the process's own, for programs that need a
// display (the print helper): Xvfb picks a free display number itself, so
// test programs can run side by side. A window manager may run on it too: it
// decorates, places and reframes windows as on a desktop, which is when GTK
// measures some widgets differently.
#pragma once

#include <sys/types.h>

namespace pst::testing {

// Starts Xvfb with one screen of the given geometry ("WIDTHxHEIGHTxDEPTH")
// and points DISPLAY at it; the server's process id, or 0 when it did not
// start. The server ends when this process ends.
pid_t StartVirtualDisplay(const char* screen = "1280x1024x24");
// Ends a server started above.
void StopVirtualDisplay(pid_t server);

// Starts the window manager openbox on the display DISPLAY names and waits
// (up to 60 s) until it manages that display; its process id, or 0 when it
// is not installed or did not come up. It ends when this process ends.
pid_t StartWindowManager();
// Ends a window manager started above.
void StopWindowManager(pid_t manager);

}  // namespace pst::testing
