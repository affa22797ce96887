// A virtual X display (Xvfb) of the process's own, for programs that need a
// display (the print helper): Xvfb picks a free display number itself, so
// test programs can run side by side.
#pragma once

#include <sys/types.h>

namespace pst::testing {

// Starts Xvfb with one screen of the given geometry ("WIDTHxHEIGHTxDEPTH")
// and points DISPLAY at it; the server's process id, or 0 when it did not
// start. The server ends when this process ends.
pid_t StartVirtualDisplay(const char* screen = "1280x1024x24");
// Ends a server started above.
void StopVirtualDisplay(pid_t server);

}  // namespace pst::testing
