// Start-up time of the window program: from starting pst-recovery to the X
// server mapping its main window ("PST Recovery"), and to the first of
// WebKit's web processes of the preview appearing, on a virtual display of
// the bench's own. Each run starts the program afresh with a home, profile
// and runtime folder of its own (warm: the program and its libraries are in
// the page cache after the first run, which is not counted), then ends it.
//
//   build/bench/bench_startup [RUNS] [PROGRAM]      (7, the built pst-recovery)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/work_folder.h"
#include "support/virtual_display.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRunLimit = std::chrono::seconds(30);
constexpr const char* kMainTitle = "PST Recovery";

double MillisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// True when a process of the group runs WebKit's web process.
bool GroupHasWebProcess(pid_t group) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (::getpgid(std::stoi(name)) != group) continue;
        std::ifstream in(entry.path() / "cmdline");
        const std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (command.find("WebKitWebProcess") != std::string::npos) return true;
    }
    return false;
}

bool IsMainWindow(Display* display, Window window) {
    char* name = nullptr;
    if (!XFetchName(display, window, &name) || name == nullptr) return false;
    const bool main = std::string(name) == kMainTitle;
    XFree(name);
    return main;
}

struct RunTimes {
    double mapped = -1;       // ms to the main window's map
    double web_process = -1;  // ms to the first web process
};

RunTimes RunOnce(Display* display, const std::filesystem::path& program) {
    RunTimes times;
    std::error_code error;
    auto home = pst::WorkFolder::Create({}, error);
    if (!home) return times;
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        const std::string text = *variable;
        if (text.rfind("HOME=", 0) == 0 || text.rfind("XDG_", 0) == 0) continue;
        environment.push_back(text);
    }
    environment.push_back("HOME=" + home->Path().string());
    environment.push_back("XDG_CONFIG_HOME=" + (home->Path() / "config").string());
    environment.push_back("XDG_RUNTIME_DIR=" + home->Path().string());
    std::vector<char*> envp;
    for (std::string& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program_text = program.string();
    char* argv[] = {program_text.data(), nullptr};

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    XSync(display, True);  // nothing of an earlier run is counted
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], nullptr, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return times;

    while (Clock::now() - start < kRunLimit && (times.mapped < 0 || times.web_process < 0)) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && times.mapped < 0 && IsMainWindow(display, event.xmap.window)) {
                times.mapped = MillisecondsBetween(start, Clock::now());
            }
        }
        if (times.web_process < 0 && GroupHasWebProcess(pid)) {
            times.web_process = MillisecondsBetween(start, Clock::now());
        }
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        ::poll(&connection, 1, 2);
    }
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return times;
}

double Median(std::vector<double> values) {
    values.erase(std::remove(values.begin(), values.end(), -1.0), values.end());
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    const std::filesystem::path program = argc > 2 ? argv[2] : PSTR_WINDOW_PROGRAM;
    const pid_t server = pst::testing::StartVirtualDisplay("1920x1080x24");
    if (server <= 0) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the virtual display\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    std::vector<double> mapped, web;
    RunOnce(display, program);  // warms the page cache
    for (int run = 0; run < runs; ++run) {
        const RunTimes times = RunOnce(display, program);
        std::printf("run %d: main window mapped %.0f ms, first web process %.0f ms\n", run + 1, times.mapped,
                    times.web_process);
        mapped.push_back(times.mapped);
        web.push_back(times.web_process);
    }
    std::printf("median of %d runs: main window mapped %.0f ms, first web process %.0f ms\n", runs, Median(mapped),
                Median(web));
    XCloseDisplay(display);
    pst::testing::StopVirtualDisplay(server);
    return 0;
}
