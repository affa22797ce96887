// A helper program that stays running and answers requests one at a time.
//
// The program is started by its path with an argument vector (posix_spawn,
// never through a shell), in a process group of its own. Its standard input
// and output are the two ends of one Unix-domain socket: each request is one
// line written to it, each answer one line read back. Its standard error is
// appended to a log file. A request that gets no answer within its time
// limit ends the program with every process it started; Stop closes its
// input and waits for it to end by itself, however long a busy machine makes
// that take, then ends what it left running; Kill ends it at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pst {

enum class ServedAnswerOutcome {
    kAnswered,    // line holds the answer, without its line end
    kEnded,       // the program ended (or closed its output) before answering
    kTimedOut,    // no answer within the time limit: the program was ended
    kNotRunning,  // no program is running
};

struct ServedAnswer {
    ServedAnswerOutcome outcome = ServedAnswerOutcome::kNotRunning;
    std::string line;
    std::string error_text;  // why there is no answer (exit status, signal)
};

class ServedChildProcess {
public:
    ServedChildProcess() = default;
    // A program its owner did not stop is killed.
    ~ServedChildProcess() { Kill(); }
    ServedChildProcess(const ServedChildProcess&) = delete;
    ServedChildProcess& operator=(const ServedChildProcess&) = delete;

    // Starts argv (argv[0] is the program's path, used as given) with its
    // standard error appended to log_file (/dev/null when empty). A program
    // still running is stopped first. False with error_text when it cannot
    // be started.
    bool Start(const std::vector<std::string>& argv, const std::filesystem::path& log_file,
               std::string& error_text);

    // True while the program runs; a program found ended is collected.
    bool Running();

    // Sends one request line (a line end is added; the request must hold none)
    // and waits for the answer line up to time_limit, calling while_waiting
    // every few milliseconds meanwhile when one is given.
    ServedAnswer Ask(std::string_view request, std::chrono::milliseconds time_limit,
                     const std::function<void()>& while_waiting = {});

    // Ask in two halves, so that the caller may do other work (ask another
    // program) while this one works on the request: Send sends the line and
    // answers why it could not (nothing when it was sent); AwaitAnswer then
    // waits for the answer up to deadline. An answer that came while the
    // caller was away is taken even when the deadline has passed since. A
    // program found ending is waited for up to deadline, so that its own
    // exit status is told.
    std::optional<ServedAnswer> Send(std::string_view request, const std::function<void()>& while_waiting = {},
                                     std::chrono::steady_clock::time_point deadline =
                                         std::chrono::steady_clock::time_point::max());
    ServedAnswer AwaitAnswer(std::chrono::steady_clock::time_point deadline,
                             const std::function<void()>& while_waiting = {});

    // Closes the program's input and waits until it has ended by itself
    // (calling while_waiting every few milliseconds meanwhile when one is
    // given): a program that has answered every request may still be
    // writing its log or letting go of what it started, and a loaded machine
    // makes that slow, so no clock ends it. give_up, when given, is asked on
    // the way: true ends the program at once (its owner was told to stop
    // waiting). What its process group still holds is then ended and the
    // program collected. Nothing happens when none runs.
    void Stop(const std::function<void()>& while_waiting = {}, const std::function<bool()>& give_up = {});
    // Ends the program and its process group at once and collects it: for a
    // program whose work is given up or that broke the protocol.
    void Kill(const std::function<void()>& while_waiting = {}) { EndAndCollect(while_waiting); }

    pid_t Pid() const { return pid_; }

private:
    // The answer for a program found ended (or ending: it closed its end of
    // the channel) while asked: its exit status. One still ending is waited
    // for up to deadline.
    ServedAnswer EndedAnswer(std::chrono::steady_clock::time_point deadline,
                             const std::function<void()>& while_waiting);
    // Ends the process group and collects the program (calling while_waiting
    // while it goes); its status text.
    std::string EndAndCollect(const std::function<void()>& while_waiting = {});

    pid_t pid_ = -1;
    int channel_ = -1;     // our end of the socket
    std::string pending_;  // bytes read past the last answer's line end
};

}  // namespace pst
