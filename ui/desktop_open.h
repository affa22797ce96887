// Opening a folder, a page or an address with the desktop's own program
// (xdg-open), started with an argument vector: no shell ever sees the text.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pst {

// Starts "xdg-open" with target as its one argument, without waiting. False
// when the program could not be started. failed (when given) runs then, or
// later from the event loop when the opener ends with a failure: the
// desktop has no program (no browser) for the target.
bool OpenWithDesktop(const std::string& target, std::function<void()> failed = {});

// The launcher OpenWithDesktop uses: it gets the argument vector. Tests put
// a recorder here (its false answer counts as a failure); an empty function
// restores the real launcher.
using DesktopLauncher = std::function<bool(const std::vector<std::string>& argv)>;
void SetDesktopLauncher(DesktopLauncher launcher);

}  // namespace pst
