#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace pst {

bool ChildHasEnded(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
    return info.si_pid == pid;
}

bool AwaitChildEnd(pid_t pid, std::chrono::steady_clock::time_point deadline,
                   const std::function<void()>& while_waiting) {
    using std::chrono::milliseconds;
    // Often it has ended already (an engine that answered its close while
    // the caller did other work): no descriptor is needed then.
    if (ChildHasEnded(pid)) return true;
    // A descriptor of the process wakes the wait the moment the child ends;
    // where the kernel has none, the child is looked at after growing pauses.
    int process = -1;
#ifdef SYS_pidfd_open
    process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
    // The slices are short when the caller has something to do meanwhile.
    const milliseconds longest_slice = while_waiting ? milliseconds(20) : milliseconds(60000);
    auto pause = milliseconds(1);
    bool ended = false;
    for (;;) {
        ended = ChildHasEnded(pid);
        if (ended) break;
        const auto left = std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (process >= 0) {
            pollfd end{process, POLLIN, 0};
            ::poll(&end, 1, static_cast<int>(std::min(left, longest_slice).count()));
        } else {
            std::this_thread::sleep_for(std::min({pause, left, longest_slice}));
            if (pause < milliseconds(25)) pause *= 2;
        }
        if (while_waiting) while_waiting();
    }
    if (process >= 0) ::close(process);
    return ended;
}

bool CollectChild(pid_t pid, int& status, const std::function<void()>& while_waiting) {
    // A killed child always ends; the bound only keeps a stuck one from
    // being waited for with the events running for ever.
    AwaitChildEnd(pid, std::chrono::steady_clock::now() + std::chrono::minutes(1), while_waiting);
    pid_t done;
    while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return done == pid;
}

ChildResult RunChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
    ChildResult result;
    if (argv.empty() || argv.front().empty()) {
        result.error_text = "no program to start";
        return result;
    }
    const std::string input = options.stdin_file.empty() ? "/dev/null" : options.stdin_file.string();
    const std::string output = options.output_file.empty() ? "/dev/null" : options.output_file.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY | O_NOFOLLOW, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = SpawnInOwnGroup(argv, actions, pid);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.error_text = argv.front() + ": " + GetSystemErrorText(spawned);
        return result;
    }

    const bool ended = AwaitChildEnd(pid, std::chrono::steady_clock::now() + options.time_limit, options.while_waiting);
    if (!ended) ::kill(-pid, SIGKILL);
    int status = 0;
    CollectChild(pid, status, options.while_waiting);
    if (!ended) {
        result.outcome = ChildOutcome::kTimedOut;
        result.error_text = argv.front() + ": no answer within the time limit";
        return result;
    }
    // The group's other members (helpers the program left behind) end with it.
    ::kill(-pid, SIGKILL);
    if (WIFEXITED(status)) {
        result.outcome = ChildOutcome::kExited;
        result.exit_code = WEXITSTATUS(status);
        // posix_spawn reports a program that exists but cannot be executed
        // through the child's exit status 127.
        if (result.exit_code == 127) result.error_text = argv.front() + ": the program could not be run";
    } else {
        result.outcome = ChildOutcome::kSignalled;
        result.exit_code = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
        result.error_text = argv.front() + ": ended by signal " + std::to_string(result.exit_code);
    }
    return result;
}

int SpawnInOwnGroup(const std::vector<std::string>& argv, const posix_spawn_file_actions_t& actions, pid_t& pid) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    const int spawned = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return spawned;
}

std::string LastLogLine(const std::filesystem::path& log) {
    std::ifstream in(log, std::ios::binary);
    std::string line, last;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) last = line;
    }
    return last.size() > 300 ? last.substr(0, 300) : last;
}

std::string GetSystemErrorText(int error_code) {
    if (error_code == 0) return {};
    char buffer[256];
    // The GNU strerror_r returns the text, possibly not in the buffer.
    const char* text = ::strerror_r(error_code, buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
}

}  // namespace pst
