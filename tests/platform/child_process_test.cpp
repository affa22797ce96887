#include "platform/child_process.h"

#include <gtest/gtest.h>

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

// A shell command that ends once the file exists.
std::string UntilFileExists(const std::filesystem::path& file) {
    return "until [ -e '" + file.string() + "' ]; do sleep 0.01; done";
}

TEST(ChildProcess, TheCallerWorksWhileTheProgramRuns) {
    // The program ends only once the caller's work has run eight times, so
    // its end proves that the wait called it while the program ran.
    std::error_code error;
    auto folder = WorkFolder::Create({}, error);
    ASSERT_TRUE(folder);
    const std::filesystem::path go = folder->Path() / "go";
    int calls = 0;
    ChildOptions options;
    options.while_waiting = [&] {
        if (++calls == 8) std::ofstream(go) << "go";
    };
    const ChildResult run = RunChildProcess({"/bin/sh", "-c", UntilFileExists(go)}, options);
    EXPECT_TRUE(run.Succeeded()) << "the program ran out of time: the caller's work was not called";
    EXPECT_GE(calls, 8);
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
    // The program leaves a grandchild behind and waits. On a busy machine
    // the limit may pass before it has named the grandchild: then it is
    // run again with a longer one.
    pid_t grandchild = 0;
    for (const auto limit : {300ms, 3000ms, 30000ms}) {
        options.time_limit = limit;
        const ChildResult run = RunChildProcess({"/bin/sh", "-c", "sleep 30 & echo $!; wait"}, options);
        EXPECT_EQ(run.outcome, ChildOutcome::kTimedOut);
        std::ifstream in(options.output_file);
        if (in >> grandchild) break;
    }
    ASSERT_GT(grandchild, 0);
    // Killed with the group (it may linger briefly as a zombie of init).
    bool gone = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!gone && std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string pid, name, state;
        gone = !(stat >> pid >> name >> state) || state == "Z";
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
}

// A child that takes its time to end: the wait calls the caller's work every
// few milliseconds, ends with the child or at the deadline, and leaves the
// child to be collected with its own status. The first child ends only once
// the caller's work has run eight times.
TEST(ChildProcess, TheCallerWorksWhileTheEndOfAChildIsAwaited) {
    std::error_code error;
    auto folder = WorkFolder::Create({}, error);
    ASSERT_TRUE(folder);
    const std::filesystem::path go = folder->Path() / "go";
    struct Case {
        std::string script;
        std::chrono::milliseconds limit;
        bool ends;
    };
    const Case cases[] = {{UntilFileExists(go) + "; exit 4", 120000ms, true}, {"exec sleep 300", 600ms, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        pid_t pid = -1;
        const int spawned = SpawnInOwnGroup({"/bin/sh", "-c", c.script}, actions, pid);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        int calls = 0;
        const auto started = std::chrono::steady_clock::now();
        const bool ended = AwaitChildEnd(pid, started + c.limit, [&] {
            if (++calls == 8) std::ofstream(go) << "go";
        });
        EXPECT_EQ(ended, c.ends);
        if (c.ends) {
            EXPECT_GE(calls, 8);
        } else {
            // Not before the deadline, and working meanwhile.
            EXPECT_GE(std::chrono::steady_clock::now() - started, c.limit);
            EXPECT_GE(calls, 1);
        }
        if (!c.ends) ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid) << "the child was collected by the wait";
        if (c.ends) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4);
        }
        // Collected: nothing is left to wait for.
        EXPECT_TRUE(ChildHasEnded(pid));
        EXPECT_TRUE(AwaitChildEnd(pid, std::chrono::steady_clock::now() + 60s));
    }
}

TEST(ChildProcess, SystemErrorText) {
    EXPECT_EQ(GetSystemErrorText(0), "");
    EXPECT_EQ(GetSystemErrorText(ENOENT), "No such file or directory");
}

}  // namespace
}  // namespace pst
