#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/work_folder.h"

namespace pst {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, ReportsTheExitStatus) {
    EXPECT_TRUE(RunChildProcess({"/bin/true"}, {}).Succeeded());
    const ChildResult failed = RunChildProcess({"/bin/sh", "-c", "exit 7"}, {});
    EXPECT_EQ(failed.outcome, ChildOutcome::kExited);
    EXPECT_EQ(failed.exit_code, 7);
    EXPECT_FALSE(failed.Succeeded());
    const ChildResult killed = RunChildProcess({"/bin/sh", "-c", "kill -9 $$"}, {});
    EXPECT_EQ(killed.outcome, ChildOutcome::kSignalled);
}

TEST(ChildProcess, TheCallerWorksWhileTheProgramRuns) {
    // A third of a second of waiting: the caller is called many times, with
    // never more than a few tens of milliseconds between the calls.
    int calls = 0;
    auto last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest{};
    ChildOptions options;
    options.while_waiting = [&] {
        ++calls;
        const auto now = std::chrono::steady_clock::now();
        longest = std::max(longest, now - last);
        last = now;
    };
    EXPECT_TRUE(RunChildProcess({"/bin/sleep", "0.3"}, options).Succeeded());
    EXPECT_GE(calls, 8);
    EXPECT_LT(longest, 150ms);
}

TEST(ChildProcess, NeverSearchesThePathOrUsesAShell) {
    const ChildResult relative = RunChildProcess({"true"}, {});
    EXPECT_FALSE(relative.Succeeded());
    EXPECT_FALSE(RunChildProcess({}, {}).Succeeded());
    // Shell characters are one argument like any other.
    std::error_code error;
    auto folder = WorkFolder::Create({}, error);
    ASSERT_TRUE(folder);
    ChildOptions options;
    options.output_file = folder->Path() / "out";
    ASSERT_TRUE(RunChildProcess({"/bin/echo", "a; touch x", "$(id)"}, options).Succeeded());
    std::ifstream in(options.output_file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "a; touch x $(id)\n");
}

TEST(ChildProcess, InputComesFromTheGivenFile) {
    std::error_code error;
    auto folder = WorkFolder::Create({}, error);
    ASSERT_TRUE(folder);
    ChildOptions options;
    options.stdin_file = folder->Path() / "in";
    options.output_file = folder->Path() / "out";
    std::ofstream(options.stdin_file) << "hello\n";
    ASSERT_TRUE(RunChildProcess({"/bin/cat"}, options).Succeeded());
    std::ifstream in(options.output_file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "hello\n");
}

TEST(ChildProcess, OverrunEndsTheWholeProcessGroup) {
    std::error_code error;
    auto folder = WorkFolder::Create({}, error);
    ASSERT_TRUE(folder);
    ChildOptions options;
    options.output_file = folder->Path() / "pid";
    options.time_limit = 300ms;
    // The program leaves a grandchild behind and waits.
    const ChildResult run = RunChildProcess({"/bin/sh", "-c", "sleep 30 & echo $!; wait"}, options);
    EXPECT_EQ(run.outcome, ChildOutcome::kTimedOut);
    std::ifstream in(options.output_file);
    pid_t grandchild = 0;
    in >> grandchild;
    ASSERT_GT(grandchild, 0);
    // Killed with the group (it may linger briefly as a zombie of init).
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string pid, name, state;
        gone = !(stat >> pid >> name >> state) || state == "Z";
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
}

// A child that takes its time to end: the wait calls the caller's work every
// few milliseconds, ends with the child or at the deadline, and leaves the
// child to be collected with its own status.
TEST(ChildProcess, TheCallerWorksWhileTheEndOfAChildIsAwaited) {
    struct Case {
        const char* script;
        std::chrono::milliseconds limit;
        bool ends;
    };
    const Case cases[] = {{"sleep 0.6; exit 4", 5000ms, true}, {"exec sleep 30", 600ms, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        pid_t pid = -1;
        const int spawned = SpawnInOwnGroup({"/bin/sh", "-c", c.script}, actions, pid);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        int calls = 0;
        auto last = std::chrono::steady_clock::now();
        std::chrono::steady_clock::duration longest{};
        const auto started = last;
        const bool ended = AwaitChildEnd(pid, started + c.limit, [&] {
            ++calls;
            const auto now = std::chrono::steady_clock::now();
            longest = std::max(longest, now - last);
            last = now;
        });
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(ended, c.ends);
        EXPECT_GE(took, c.ends ? 550ms : c.limit);
        EXPECT_LT(took, c.ends ? 3000ms : c.limit + 1000ms);
        EXPECT_GE(calls, 8);
        // Never a wait as long as the child's (the bound leaves room for a loaded machine).
        EXPECT_LT(longest, 300ms);
        if (!c.ends) ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid) << "the child was collected by the wait";
        if (c.ends) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4);
        }
        // Collected: nothing is left to wait for.
        EXPECT_TRUE(ChildHasEnded(pid));
        EXPECT_TRUE(AwaitChildEnd(pid, std::chrono::steady_clock::now() + 5s));
    }
}

TEST(ChildProcess, SystemErrorText) {
    EXPECT_EQ(GetSystemErrorText(0), "");
    EXPECT_EQ(GetSystemErrorText(ENOENT), "No such file or directory");
}

}  // namespace
}  // namespace pst
