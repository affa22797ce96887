#include "support/virtual_display.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace pst::testing {

pid_t StartVirtualDisplay(const char* screen) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return 0;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return 0;
    }
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const std::string fd = std::to_string(pipe_fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string number;
    char c = 0;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(pipe_fds[0]);
    if (number.empty()) {
        StopVirtualDisplay(pid);
        return 0;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    return pid;
}

void StopVirtualDisplay(pid_t server) {
    if (server <= 0) return;
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
}

pid_t StartWindowManager() {
    // openbox runs its start-up command once it manages the screen: the
    // command leaves a file, which is what this waits for.
    std::string folder = "/tmp/pstr-wm-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return 0;
    const std::filesystem::path ready = std::filesystem::path(folder) / "ready";
    const std::string startup = "/usr/bin/touch " + ready.string();
    const pid_t pid = ::fork();
    if (pid < 0) return 0;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::execlp("openbox", "openbox", "--sm-disable", "--startup", startup.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::error_code error;
    for (int waited_ms = 0; waited_ms < 60000; waited_ms += 20) {
        if (std::filesystem::exists(ready, error)) break;
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            std::filesystem::remove_all(folder, error);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool up = std::filesystem::exists(ready, error);
    std::filesystem::remove_all(folder, error);
    if (!up) {
        StopWindowManager(pid);
        return 0;
    }
    return pid;
}

void StopWindowManager(pid_t manager) {
    if (manager <= 0) return;
    ::kill(manager, SIGTERM);
    ::waitpid(manager, nullptr, 0);
}

}  // namespace pst::testing
