/*
 * Runs a program with its standard output and standard error merged into one pipe, reads that pipe
 * until end of file, then waits for the child's exit code; ReportsTrouble searches the captured
 * text for words of trouble, ignoring case.
 */
#include "support/run_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

extern char** environ;

namespace pst::testing {

ToolRun RunTool(const std::vector<std::string>& argv) {
    ToolRun run;
    int pipe_fds[2];
    // This pipe has no close-on-exec flag, so the child must close the read end itself, or its
    // copy would keep the pipe open.
    if (argv.empty() || ::pipe(pipe_fds) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // The child inherits this process's environment unchanged.
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned == 0) {
        char buffer[65536];
        // One pipe carries both streams, so a plain blocking read loop cannot stall on a second
        // full pipe.
        ssize_t n = 0;
        while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    }
    ::close(pipe_fds[0]);
    return run;
}

bool ReportsTrouble(const std::string& output) {
    std::string lower = output;
    // Each character goes through unsigned char, because std::tolower is undefined for negative
    // values other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* sign : {"error", "warning", "unable", "corrupt", "invalid"}) {
        if (lower.find(sign) != std::string::npos) return true;
    }
    return false;
}

}  // namespace pst::testing
