// Runs a helper program and waits for it within a time limit.
//
// The program is started by its path with an argument vector (posix_spawn,
// never through a shell), in a process group of its own so that a program
// that overruns its time is ended together with every process it started.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pst {

enum class ChildOutcome {
    kExited,        // ended by itself; exit_code holds its status
    kSignalled,     // ended by a signal it did not catch
    kTimedOut,      // still running at the time limit: its process group was killed
    kNotStarted,    // the program could not be started (error_text says why)
};

struct ChildResult {
    ChildOutcome outcome = ChildOutcome::kNotStarted;
    int exit_code = -1;
    std::string error_text;

    bool Succeeded() const { return outcome == ChildOutcome::kExited && exit_code == 0; }
};

struct ChildOptions {
    // Standard input is read from this file (/dev/null when empty).
    std::filesystem::path stdin_file;
    // Standard output and error are appended to this file (/dev/null when empty).
    std::filesystem::path output_file;
    std::chrono::milliseconds time_limit{60000};
    // Called every few milliseconds while the program runs (the window runs
    // its pending events there, so it stays responsive); may be empty.
    std::function<void()> while_waiting;
};

// argv[0] is the program's path; it is used as given (no search of PATH).
ChildResult RunChildProcess(const std::vector<std::string>& argv, const ChildOptions& options);

// True when the child pid has ended (it is left to be collected) or there is
// no such child to wait for.
bool ChildHasEnded(pid_t pid);

// Waits until the child pid has ended or the deadline has passed, calling
// while_waiting every few milliseconds meanwhile when one is given (the
// window runs its pending events there: it never stands still while a
// helper takes its time to end). The child is left to be collected. True
// when it ended (or there is no such child).
bool AwaitChildEnd(pid_t pid, std::chrono::steady_clock::time_point deadline,
                   const std::function<void()>& while_waiting = {});

// Collects the child into status, calling while_waiting meanwhile as
// AwaitChildEnd does (a child just killed may take a moment to go); false
// when there was no such child to collect.
bool CollectChild(pid_t pid, int& status, const std::function<void()>& while_waiting = {});

// Starts argv[0] (used as given, no search of PATH) with the given file
// actions, in a process group of its own (so a time limit can end all it
// started) and with no signal blocked. Returns 0, or the errno value of the
// failure.
int SpawnInOwnGroup(const std::vector<std::string>& argv, const posix_spawn_file_actions_t& actions, pid_t& pid);

// The last non-empty line of a child's log file, at most 300 bytes, to
// explain how it ended; "" when there is none.
std::string LastLogLine(const std::filesystem::path& log);

// The system's text for an errno value: "" for 0.
std::string GetSystemErrorText(int error_code);

}  // namespace pst
