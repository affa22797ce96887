// A helper program that stays running and answers requests one at a time.
//
// The program is started by its path with an argument vector (posix_spawn,
// never through a shell), in a process group of its own. Its standard input
// and output are the two ends of one Unix-domain socket: each request is one
// line written to it, each answer one line read back. Its standard error is
// appended to a log file. A request that gets no answer within its time
// limit ends the program with every process it started; so does Stop, after
// the program has had a moment to end by itself once its input is closed.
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

// How long a program whose input was closed may take to end by itself.
inline constexpr std::chrono::milliseconds kServedChildGrace{3000};

class ServedChildProcess {
public:
    ServedChildProcess() = default;
    ~ServedChildProcess() { Stop(); }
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
    // caller was away is taken even when the deadline has passed since.
    std::optional<ServedAnswer> Send(std::string_view request, const std::function<void()>& while_waiting = {});
    ServedAnswer AwaitAnswer(std::chrono::steady_clock::time_point deadline,
                             const std::function<void()>& while_waiting = {});

    // Closes the program's input, gives it up to grace to end by itself
    // (calling while_waiting every few milliseconds meanwhile when one is
    // given), then ends its process group and collects it. Nothing happens
    // when none runs.
    void Stop(std::chrono::milliseconds grace = kServedChildGrace, const std::function<void()>& while_waiting = {});

    pid_t Pid() const { return pid_; }

private:
    // The answer for a program found ended while asked: its exit status,
    // after why (when given).
    ServedAnswer EndedAnswer(const std::string& why, const std::function<void()>& while_waiting);
    // Ends the process group and collects the program (calling while_waiting
    // while it goes); its status text.
    std::string EndAndCollect(const std::function<void()>& while_waiting = {});

    pid_t pid_ = -1;
    int channel_ = -1;     // our end of the socket
    std::string pending_;  // bytes read past the last answer's line end
};

}  // namespace pst
