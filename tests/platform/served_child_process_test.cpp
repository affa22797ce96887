#include "platform/served_child_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "platform/work_folder.h"

namespace pst {
namespace {

using namespace std::chrono_literals;

// True once pid has ended (it may linger briefly as a zombie of init).
bool ServedTestProcessGone(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string number, name, state;
        if (!(stat >> number >> name >> state) || state == "Z") return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A shell command that waits until the file exists.
std::string UntilFileExists(const std::filesystem::path& file) {
    return "until [ -e '" + file.string() + "' ]; do sleep 0.01; done";
}

// True once the file exists, waiting up to a minute.
bool AwaitFile(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!std::filesystem::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class ServedChildProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code error;
        folder_ = WorkFolder::Create({}, error);
        ASSERT_TRUE(folder_) << error.message();
    }
    std::filesystem::path File(const char* name) const { return folder_->Path() / name; }
    std::string Read(const char* name) const {
        std::ifstream in(File(name));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool Start(const std::string& script) {
        std::string error;
        const bool started = child_.Start({"/bin/sh", "-c", script}, File("log"), error);
        EXPECT_TRUE(started) << error;
        return started;
    }

    std::unique_ptr<WorkFolder> folder_;
    ServedChildProcess child_;
};

TEST_F(ServedChildProcessTest, AnswersEachRequestInTurn) {
    // The first answer comes in two pieces.
    ASSERT_TRUE(Start("read -r l; printf 'one '; sleep 0.1; echo \"$l\"; echo to the log >&2; "
                      "while read -r l; do echo \"got $l\"; done"));
    const char* expected[] = {"one a b", "got c", "got "};
    const char* requests[] = {"a b", "c", ""};
    for (int i = 0; i < 3; ++i) {
        const ServedAnswer answer = child_.Ask(requests[i], 60s);
        ASSERT_EQ(answer.outcome, ServedAnswerOutcome::kAnswered) << answer.error_text;
        EXPECT_EQ(answer.line, expected[i]);
    }
    EXPECT_EQ(child_.Ask("two\nlines", 60s).outcome, ServedAnswerOutcome::kNotRunning);
    EXPECT_TRUE(child_.Running());
    child_.Stop();
    EXPECT_FALSE(child_.Running());
    EXPECT_EQ(Read("log"), "to the log\n");
    EXPECT_EQ(child_.Ask("c", 60s).outcome, ServedAnswerOutcome::kNotRunning);
}

// The program answers only once the caller's work has run five times while
// the answer is awaited.
TEST_F(ServedChildProcessTest, TheCallerWorksWhileTheAnswerIsAwaited) {
    ASSERT_TRUE(Start("read -r l; " + UntilFileExists(File("go")) + "; echo \"late $l\""));
    int calls = 0;
    const ServedAnswer answer = child_.Ask("x", 120s, [&] {
        if (++calls == 5) std::ofstream(File("go")) << "go";
    });
    ASSERT_EQ(answer.outcome, ServedAnswerOutcome::kAnswered) << "the caller waited without working: " << answer.error_text;
    EXPECT_EQ(answer.line, "late x");
    EXPECT_GE(calls, 5);
}

TEST_F(ServedChildProcessTest, AProgramThatEndsWithoutAnAnswerIsCollected) {
    ASSERT_TRUE(Start("read -r l; printf partial; exit 5"));
    const ServedAnswer answer = child_.Ask("go", 60s);
    EXPECT_EQ(answer.outcome, ServedAnswerOutcome::kEnded);
    EXPECT_EQ(answer.error_text, "exit status 5");
    EXPECT_FALSE(child_.Running());

    ASSERT_TRUE(Start("kill -9 $$"));
    EXPECT_EQ(child_.Ask("go", 60s).outcome, ServedAnswerOutcome::kEnded);
}

// A program that ended before it was asked (at once, or while the caller was
// busy) is reported as ended, with its exit status, never as one that was
// never started.
TEST_F(ServedChildProcessTest, AProgramThatEndedBeforeTheRequestIsReportedAsEnded) {
    ASSERT_TRUE(Start("echo no display >&2; exit 3"));
    const pid_t pid = child_.Pid();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    const ServedAnswer answer = child_.Ask("go", 60s);
    EXPECT_EQ(answer.outcome, ServedAnswerOutcome::kEnded);
    EXPECT_EQ(answer.error_text, "exit status 3");
    EXPECT_FALSE(child_.Running());
    EXPECT_EQ(Read("log"), "no display\n");
}

TEST_F(ServedChildProcessTest, AnOverrunEndsTheProgramWithWhatItStarted) {
    // What it started is named before the request is sent.
    const std::string sleeper = File("sleeper").string();
    ASSERT_TRUE(Start("sleep 300 & echo $! > '" + sleeper + ".part'; mv '" + sleeper + ".part' '" + sleeper +
                      "'; read -r l; wait"));
    ASSERT_TRUE(AwaitFile(File("sleeper")));
    const ServedAnswer answer = child_.Ask("go", 300ms);
    EXPECT_EQ(answer.outcome, ServedAnswerOutcome::kTimedOut);
    EXPECT_FALSE(child_.Running());
    const pid_t sleeping = std::stoi(Read("sleeper"));
    EXPECT_TRUE(ServedTestProcessGone(sleeping)) << "the program's own child still runs";
}

// A program killed while what it started still holds its end of the
// channel (as a print helper's web process does) is seen as ended, not left
// to run out its time; what it started goes with it.
TEST_F(ServedChildProcessTest, AProgramKilledWhileItsChildHoldsTheChannelIsSeenAsEnded) {
    const std::string sleeper = File("sleeper").string();
    ASSERT_TRUE(Start("read -r l; sleep 300 & echo $! > '" + sleeper + "'; kill -9 $$"));
    const ServedAnswer answer = child_.Ask("go", 120s);
    EXPECT_EQ(answer.outcome, ServedAnswerOutcome::kEnded) << answer.error_text;
    EXPECT_EQ(answer.error_text, "ended by signal 9");
    EXPECT_FALSE(child_.Running());
    EXPECT_TRUE(ServedTestProcessGone(std::stoi(Read("sleeper")))) << "the program's own child still runs";
}

// A request sent and its answer awaited later: an answer that came while
// the caller was away is taken even once the time has passed.
TEST_F(ServedChildProcessTest, AnAnswerAwaitedLaterIsTakenWhenItCame) {
    // The program notes that it has answered.
    ASSERT_TRUE(Start("while read -r l; do echo \"got $l\"; : > '" + File("answered").string() + "'; done"));
    ASSERT_FALSE(child_.Send("a").has_value());
    ASSERT_TRUE(AwaitFile(File("answered")));
    const ServedAnswer answer = child_.AwaitAnswer(std::chrono::steady_clock::now() - 100ms);
    ASSERT_EQ(answer.outcome, ServedAnswerOutcome::kAnswered) << answer.error_text;
    EXPECT_EQ(answer.line, "got a");
    EXPECT_TRUE(child_.Running());
    // Without an answer by then, the time is up.
    ASSERT_TRUE(Start("read -r l; sleep 300"));
    ASSERT_FALSE(child_.Send("b").has_value());
    EXPECT_EQ(child_.AwaitAnswer(std::chrono::steady_clock::now() + 100ms).outcome, ServedAnswerOutcome::kTimedOut);
    EXPECT_FALSE(child_.Running());
}

// A program that ignores the end of its input and every polite signal:
// Kill ends it at once, and Stop once its caller gives up the wait.
TEST_F(ServedChildProcessTest, KillAndAGivenUpStopEndAProgramThatIgnoresTheEndOfItsInput) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "Stop, given up" : "Kill");
        ASSERT_TRUE(Start("trap '' TERM HUP; while :; do sleep 1; done"));
        const pid_t pid = child_.Pid();
        int asked = 0;
        if (stop) {
            child_.Stop({}, [&] { return ++asked == 3; });
            EXPECT_EQ(asked, 3) << "the wait was not given up when asked";
        } else {
            child_.Kill();
        }
        EXPECT_FALSE(child_.Running());
        EXPECT_TRUE(ServedTestProcessGone(pid));
    }
}

// A program that takes its time to end after its input closes, longer than
// the few seconds a quiet machine needs (until the caller's work has run
// eight times and four seconds have passed, as a starved one may take):
// Stop waits for it while the caller works, it ends by itself, and it is
// gone when Stop returns.
TEST_F(ServedChildProcessTest, TheCallerWorksWhileStopWaitsForTheEnd) {
    ASSERT_TRUE(Start("cat > /dev/null; " + UntilFileExists(File("go")) + "; : > '" + File("ended").string() + "'"));
    const pid_t pid = child_.Pid();
    int calls = 0;
    const auto slow_until = std::chrono::steady_clock::now() + 4s;
    bool let_go = false;
    child_.Stop([&] {
        if (++calls >= 8 && !let_go && std::chrono::steady_clock::now() >= slow_until) {
            std::ofstream(File("go")) << "go";
            let_go = true;
        }
    });
    EXPECT_GE(calls, 8) << "the caller waited without working";
    EXPECT_TRUE(std::filesystem::exists(File("ended"))) << "the program was ended before it could end by itself";
    EXPECT_FALSE(child_.Running());
    EXPECT_TRUE(ServedTestProcessGone(pid));
}

TEST_F(ServedChildProcessTest, AMissingProgramIsNotStarted) {
    std::string error;
    EXPECT_FALSE(child_.Start({File("missing").string()}, {}, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(child_.Start({}, {}, error));
    EXPECT_FALSE(child_.Running());
}

}  // namespace
}  // namespace pst
