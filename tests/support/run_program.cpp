/*
 * Starts a program from an argument vector with posix_spawnp, sending its standard output and
 * standard error into two separate pipes and giving it /dev/null as standard input, then collects
 * both streams until the child closes them. ChildEnvironment builds the child's environment from
 * this process's own, with each requested variable replacing any of the same name. The exit code
 * is set only when the child exited normally; if a pipe or the spawn fails, the run keeps its
 * defaults.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace pst::testing {

namespace {

// This process's environment with the changes applied, as NAME=value lines.
std::vector<std::string> ChildEnvironment(const EnvironmentChanges& changes) {
    std::vector<std::string> lines;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        const std::string name(*entry, equals != nullptr ? static_cast<std::size_t>(equals - *entry) : std::strlen(*entry));
        bool changed = false;
        // A variable named in changes is dropped here and added back below with its new value; a
        // name given twice in changes is added twice.
        for (const auto& change : changes) changed = changed || change.first == name;
        if (!changed) lines.emplace_back(*entry);
    }
    for (const auto& [name, value] : changes) lines.push_back(name + "=" + value);
    return lines;
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& args, const EnvironmentChanges& environment) {
    ProgramRun run;
    if (args.empty()) return run;
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps these ends out of the child, which sees only the copies dup2 places on 1 and
    // 2, so end of file arrives once the child's own copies are gone.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return run;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return run;
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> environment_lines = ChildEnvironment(environment);
    std::vector<char*> envp;
    for (const std::string& line : environment_lines) envp.push_back(const_cast<char*>(line.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or the reads below would never see end of file and
    // would wait forever.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned == 0) {
        // Read both pipes together so that neither fills up and blocks the child.
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        std::string* sinks[2] = {&run.out, &run.err};
        int open_pipes = 2;
        char buffer[65536];
        // Waits without a timeout and stops once both pipes are closed or poll fails.
        while (open_pipes > 0 && poll(fds, 2, -1) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                } else {
                    // End of file or a read error retires the pipe; poll ignores entries with a
                    // negative descriptor.
                    fds[i].fd = -1;
                    --open_pipes;
                }
            }
        }
        int status = 0;
        // Waiting only after both pipes are drained keeps a child with a lot of output from
        // blocking.
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    return run;
}

}  // namespace pst::testing
