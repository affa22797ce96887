// The GUI tests' main: starts a virtual display of its own (Xvfb),
// gives the process its own runtime and config folders, starts wx without
// a main loop, and turns wx asserts into test failures.
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include "app/main_frame.h"
#include "app/recovery_app.h"

wxIMPLEMENT_APP_NO_MAIN(pst::CRecoveryApp);

namespace {

void ReportAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "wx assert in " << func.utf8_string() << ": " << cond.utf8_string() << " " << msg.utf8_string();
}

std::string MakeFolder(const char* name) {
    std::string pattern = std::string("/tmp/pstr-gui-") + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return "/tmp";
    return pattern;
}

// Starts Xvfb on a display it chooses and points DISPLAY at it; answers the
// server's process id, or 0. The server goes when this process goes.
pid_t StartVirtualDisplay() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return 0;
    const pid_t pid = ::fork();
    if (pid < 0) return 0;
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const std::string fd = std::to_string(pipe_fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1400x900x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string number;
    char c = 0;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(pipe_fds[0]);
    if (number.empty()) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        return 0;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    // Always on a virtual display of its own, never on the user's desktop.
    // Xvfb picks a free display number itself (-displayfd), so test
    // processes can run side by side without racing for one.
    pid_t server = 0;
    if (std::getenv("PSTR_GUI_WRAPPED") == nullptr) {
        ::setenv("PSTR_GUI_WRAPPED", "1", 1);
        server = StartVirtualDisplay();
        if (server <= 0) {
            std::fprintf(stderr, "could not start Xvfb\n");
            return 1;
        }
    }

    const std::string runtime = MakeFolder("run");
    const std::string config = MakeFolder("config");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    wxSetAssertHandler(ReportAssert);
    int wx_argc = 1;
    char* wx_argv[] = {argv[0], nullptr};
    if (!wxEntryStart(wx_argc, wx_argv)) {
        std::fprintf(stderr, "wx could not start (no display?)\n");
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    if (wxTheApp != nullptr && wxGetApp().Frame() != nullptr) wxGetApp().Frame()->Destroy();
    wxTheApp->OnExit();
    wxEntryCleanup();
    std::error_code error;
    std::filesystem::remove_all(runtime, error);
    std::filesystem::remove_all(config, error);
    if (server > 0) {
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
    }
    return result;
}
