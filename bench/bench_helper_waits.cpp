// How often the caller's work runs while a helper program is waited for:
// the longest gap between two calls of the caller's work (where the window
// runs its pending events) while a child program runs, while its end is
// awaited, while a served program's answer is awaited and while it is
// stopped. Each wait is made ROUNDS times; the median and the worst of the
// longest gaps are printed. The tests prove that the work is called while
// the wait goes on; the gaps are measured here (bounds: bench/README.md).
//
//   build/bench/bench_helper_waits [ROUNDS]      (20)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/served_child_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// The caller's work of one wait: notes the longest gap between two calls,
// and from the start and to the end of the wait.
class GapWatch {
public:
    GapWatch() : last_(Clock::now()) {}
    std::function<void()> Work() {
        return [this] { Note(); };
    }
    double LongestMs() {
        Note();
        return std::chrono::duration<double, std::milli>(longest_).count();
    }

private:
    void Note() {
        const auto now = Clock::now();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    Clock::time_point last_;
    Clock::duration longest_{};
};

void Report(const char* what, std::vector<double> gaps) {
    std::sort(gaps.begin(), gaps.end());
    std::printf("%-52s longest gap: median %6.1f ms, worst %6.1f ms (%zu rounds)\n", what, gaps[gaps.size() / 2],
                gaps.back(), gaps.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::vector<double> run, end, answer, stop;
    for (int round = 0; round < rounds; ++round) {
        {
            GapWatch watch;
            pst::ChildOptions options;
            options.while_waiting = watch.Work();
            pst::RunChildProcess({"/bin/sleep", "0.3"}, options);
            run.push_back(watch.LongestMs());
        }
        {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            pid_t pid = -1;
            const int spawned = pst::SpawnInOwnGroup({"/bin/sleep", "0.3"}, actions, pid);
            posix_spawn_file_actions_destroy(&actions);
            if (spawned != 0) return 1;
            GapWatch watch;
            pst::AwaitChildEnd(pid, Clock::now() + std::chrono::seconds(60), watch.Work());
            end.push_back(watch.LongestMs());
            ::waitpid(pid, nullptr, 0);
        }
        {
            pst::ServedChildProcess child;
            std::string error;
            if (!child.Start({"/bin/sh", "-c", "read -r l; sleep 0.3; echo \"$l\"; cat > /dev/null; sleep 0.3"}, {},
                             error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            GapWatch asked;
            child.Ask("x", std::chrono::seconds(60), asked.Work());
            answer.push_back(asked.LongestMs());
            GapWatch stopped;
            child.Stop(stopped.Work());
            stop.push_back(stopped.LongestMs());
        }
    }
    Report("a program run (RunChildProcess, 0.3 s)", run);
    Report("a program's end awaited (AwaitChildEnd, 0.3 s)", end);
    Report("a served program's answer (ServedChildProcess::Ask)", answer);
    Report("a served program stopped (ServedChildProcess::Stop)", stop);
    return 0;
}
