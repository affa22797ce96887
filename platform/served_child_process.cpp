#include "platform/served_child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/child_process.h"

namespace pst {

namespace {

// An answer longer than this is not an answer of the protocol.
constexpr std::size_t kMaxServedAnswerSize = std::size_t{1} << 20;

int ServedChildMillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60000));
}

}  // namespace

bool ServedChildProcess::Start(const std::vector<std::string>& argv, const std::filesystem::path& log_file,
                               std::string& error_text) {
    Stop();
    error_text.clear();
    if (argv.empty() || argv.front().empty()) {
        error_text = "no program to start";
        return false;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error_text = "no channel to the program: " + GetSystemErrorText(errno);
        return false;
    }
    // The child's end must not sit on a standard descriptor it is copied to.
    if (ends[1] <= 2) {
        const int moved = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 3);
        ::close(ends[1]);
        ends[1] = moved;
    }
    if (ends[1] < 0) {
        ::close(ends[0]);
        error_text = "no channel to the program";
        return false;
    }

    const std::string log = log_file.empty() ? "/dev/null" : log_file.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
    pid_t pid = 0;
    const int spawned = SpawnInOwnGroup(argv, actions, pid);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) {
        ::close(ends[0]);
        error_text = argv.front() + ": " + GetSystemErrorText(spawned);
        return false;
    }
    pid_ = pid;
    channel_ = ends[0];
    pending_.clear();
    return true;
}

bool ServedChildProcess::Running() {
    if (pid_ < 0) return false;
    if (!ChildHasEnded(pid_)) return true;
    EndAndCollect();
    return false;
}

ServedAnswer ServedChildProcess::Ask(std::string_view request, std::chrono::milliseconds time_limit,
                                     const std::function<void()>& while_waiting) {
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    if (std::optional<ServedAnswer> unsent = Send(request, while_waiting, deadline)) return std::move(*unsent);
    return AwaitAnswer(deadline, while_waiting);
}

ServedAnswer ServedChildProcess::EndedAnswer(std::chrono::steady_clock::time_point deadline,
                                             const std::function<void()>& while_waiting) {
    ServedAnswer answer;
    // It may still be writing its last words to the log and exiting: its
    // own status, not that of a kill, is what explains the end.
    AwaitChildEnd(pid_, deadline, while_waiting);
    answer.outcome = ServedAnswerOutcome::kEnded;
    answer.error_text = EndAndCollect(while_waiting);
    return answer;
}

std::optional<ServedAnswer> ServedChildProcess::Send(std::string_view request,
                                                     const std::function<void()>& while_waiting,
                                                     std::chrono::steady_clock::time_point deadline) {
    ServedAnswer answer;
    if (pid_ < 0) {
        answer.error_text = "the program is not running";
        return answer;
    }
    if (ChildHasEnded(pid_)) {
        // It ended before it was asked (at once after its start, say).
        answer.outcome = ServedAnswerOutcome::kEnded;
        answer.error_text = EndAndCollect();
        return answer;
    }
    if (request.find('\n') != std::string_view::npos) {
        answer.error_text = "a request is one line";
        return answer;
    }
    // A program that ended since it was started (at once, or while the
    // caller was busy) is told as ended, with its exit status: its end is
    // what explains the failure, not that nothing runs now.
    if (ChildHasEnded(pid_)) return EndedAnswer(deadline, while_waiting);

    std::string line(request);
    line += '\n';
    for (std::size_t sent = 0; sent < line.size();) {
        const ssize_t n = ::send(channel_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return EndedAnswer(deadline, while_waiting);
        sent += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

ServedAnswer ServedChildProcess::AwaitAnswer(std::chrono::steady_clock::time_point deadline,
                                             const std::function<void()>& while_waiting) {
    ServedAnswer answer;
    if (pid_ < 0) {
        answer.error_text = "the program is not running";
        return answer;
    }
    for (;;) {
        if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
            answer.outcome = ServedAnswerOutcome::kAnswered;
            answer.line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return answer;
        }
        if (pending_.size() > kMaxServedAnswerSize) {
            // Outside the protocol: nothing it says is waited for.
            answer.outcome = ServedAnswerOutcome::kEnded;
            answer.error_text = "an answer beyond any size the protocol knows (" + EndAndCollect(while_waiting) + ")";
            return answer;
        }
        pollfd wait{channel_, POLLIN, 0};
        // In short slices when the caller has something to do meanwhile,
        // and never long without a look at the program itself: what it
        // started may hold its end of the channel open after it was killed.
        const int slice = std::min(ServedChildMillisecondsLeft(deadline), while_waiting ? 25 : 100);
        const int ready = ::poll(&wait, 1, slice);
        // An answer written before the program ended is read first.
        if (ready == 0 && ChildHasEnded(pid_)) return EndedAnswer(deadline, while_waiting);
        if (ready == 0 && while_waiting && std::chrono::steady_clock::now() < deadline) {
            while_waiting();
            continue;
        }
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0 && std::chrono::steady_clock::now() >= deadline) {
            EndAndCollect(while_waiting);
            answer.outcome = ServedAnswerOutcome::kTimedOut;
            answer.error_text = "no answer within the time limit";
            return answer;
        }
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(channel_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return EndedAnswer(deadline, while_waiting);
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

void ServedChildProcess::Stop(const std::function<void()>& while_waiting, const std::function<bool()>& give_up) {
    if (pid_ < 0) return;
    ::shutdown(channel_, SHUT_WR);
    // In slices, so that give_up is asked between them.
    const auto slice = std::chrono::milliseconds(give_up ? 100 : 60000);
    while (!AwaitChildEnd(pid_, std::chrono::steady_clock::now() + slice, while_waiting)) {
        if (give_up && give_up()) break;
    }
    EndAndCollect(while_waiting);
}

std::string ServedChildProcess::EndAndCollect(const std::function<void()>& while_waiting) {
    if (pid_ < 0) return {};
    // The group's other members (helpers the program started) end with it.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    const bool collected = CollectChild(pid_, status, while_waiting);
    ::close(channel_);
    channel_ = -1;
    pid_ = -1;
    pending_.clear();
    if (!collected) return "ended";
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

}  // namespace pst
