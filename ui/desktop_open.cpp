#include "ui/desktop_open.h"

#include <wx/utils.h>

namespace pst {
namespace {

DesktopLauncher& Launcher() {
    static DesktopLauncher launcher;
    return launcher;
}

bool LaunchDetached(const std::vector<std::string>& argv) {
    std::vector<wxString> texts;
    for (const std::string& arg : argv) texts.push_back(wxString::FromUTF8(arg));
    std::vector<const wxChar*> pointers;
    for (const wxString& text : texts) pointers.push_back(text.wc_str());
    pointers.push_back(nullptr);
    return wxExecute(pointers.data(), wxEXEC_ASYNC | wxEXEC_NOEVENTS) > 0;
}

}  // namespace

bool OpenWithDesktop(const std::string& target) {
    const std::vector<std::string> argv = {"xdg-open", target};
    if (Launcher()) return Launcher()(argv);
    return LaunchDetached(argv);
}

void SetDesktopLauncher(DesktopLauncher launcher) { Launcher() = std::move(launcher); }

}  // namespace pst
