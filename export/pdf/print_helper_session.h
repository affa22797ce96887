// One helper program of the PDF printer serving every job of a save: the
// print helper, or the PDF converter in its serving mode.
//
// Starting the print helper (GTK, WebKit and WebKit's web process) costs far
// more than printing a page, and starting Ghostscript about as much as
// converting one, so a helper is started at the first job and then sent one
// request per job (export/pdf/print_helper_protocol.h). It is started
// again when it has ended (it ends itself after a failed page, or it
// crashed; a job it ended during is tried once more), when a job overran its
// time or was given up or its answer broke the protocol (it is killed with
// everything it started), when another helper program is asked for, and
// after a bounded number of jobs, so that whatever a long save leaves behind
// in it is let go. It is ended with the session. A helper with no job left is
// never killed by a clock: it is waited for until it has ended by itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/pdf/print_helper_protocol.h"
#include "platform/served_child_process.h"

namespace pst {

enum class PrintJobOutcome {
    kPrinted,     // the helper answered that the print file is complete
    kFailed,      // the helper answered that it could not print the page
    kEnded,       // the helper ended during the job (crashed, killed, no display)
    kTimedOut,    // no answer within the job's time: the helper was ended
    kNotStarted,  // the helper could not be started
};

struct PrintJobResult {
    PrintJobOutcome outcome = PrintJobOutcome::kNotStarted;
    std::string reason;  // empty when printed
};

class PrintHelperSession {
public:
    // The helper's standard error goes to log_file, emptied at each start.
    // private_folder (made when missing, in a folder of the caller's own) is
    // where the helper lets GTK keep what it would keep in the user's data
    // folder.
    PrintHelperSession(std::filesystem::path log_file, std::filesystem::path private_folder)
        : log_file_(std::move(log_file)), private_folder_(std::move(private_folder)) {}
    // A helper started with these arguments after its program (no private
    // folder).
    PrintHelperSession(std::filesystem::path log_file, std::vector<std::string> arguments)
        : log_file_(std::move(log_file)), arguments_(std::move(arguments)) {}
    ~PrintHelperSession() { End(); }
    PrintHelperSession(const PrintHelperSession&) = delete;
    PrintHelperSession& operator=(const PrintHelperSession&) = delete;

    // Jobs one helper serves before it is started anew.
    static constexpr std::size_t kJobsPerHelper = 500;

    PrintJobResult Print(const std::filesystem::path& program, const std::filesystem::path& message_file,
                         const std::filesystem::path& print_file, std::chrono::milliseconds time_limit,
                         const std::function<void()>& while_waiting = {});
    // A job of the converter: kPrinted when it answered "converted".
    PrintJobResult Convert(const std::filesystem::path& program, const std::filesystem::path& argument_file,
                           const std::filesystem::path& print_file, std::chrono::milliseconds time_limit,
                           const std::function<void()>& while_waiting = {});

    // The same jobs in two halves, so that the helper works on one while
    // the caller does something else (has the other helper work on
    // another): Begin... hands the job over (the helper started as needed),
    // AwaitJob gives its outcome. One job at a time: a job begun is awaited
    // before the next begins. The time limit counts from the job's start.
    void BeginPrint(const std::filesystem::path& program, const std::filesystem::path& message_file,
                    const std::filesystem::path& print_file, std::chrono::milliseconds time_limit,
                    const std::function<void()>& while_waiting = {});
    void BeginConvert(const std::filesystem::path& program, const std::filesystem::path& argument_file,
                      const std::filesystem::path& print_file, std::chrono::milliseconds time_limit,
                      const std::function<void()>& while_waiting = {});
    PrintJobResult AwaitJob(const std::function<void()>& while_waiting = {});
    // Gives up the job begun: the helper that has it is killed (and started
    // again for the next job).
    void AbandonJob(const std::function<void()>& while_waiting = {}) {
        if (job_) helper_.Kill(while_waiting);
        job_.reset();
    }

    // Ends the helper, if one runs, once it has no job: its input is closed
    // and it is waited for until it has ended by itself (calling
    // while_waiting every few milliseconds), however long that takes, or
    // until give_up answers true.
    void End(const std::function<void()>& while_waiting = {}, const std::function<bool()>& give_up = {}) {
        helper_.Stop(while_waiting, give_up);
    }

    // The running helper's process id, -1 when none runs.
    pid_t HelperPid() { return helper_.Running() ? helper_.Pid() : -1; }

    // Asked while a helper started afresh (after kJobsPerHelper jobs, or for
    // another program) waits for the one before to end: true ends it at once,
    // as End's give_up does. Empty: it is waited for until it has ended.
    void SetGiveUpWaits(std::function<bool()> give_up) { give_up_ = std::move(give_up); }

private:
    bool EnsureStarted(const std::filesystem::path& program, std::string& error_text,
                       const std::function<void()>& while_waiting);
    using AnswerParser = std::optional<PrintJobAnswer> (*)(std::string_view);
    void BeginJob(const std::filesystem::path& program, std::string request, AnswerParser parse,
                  std::chrono::milliseconds time_limit, const std::function<void()>& while_waiting);
    // The job begun and not yet awaited.
    struct BegunJob {
        std::filesystem::path program;
        std::string request;
        AnswerParser parse = nullptr;
        std::chrono::milliseconds time_limit{0};
        std::chrono::steady_clock::time_point deadline;
        int attempt = 0;
        // Set when it ended before its answer was awaited.
        std::optional<PrintJobResult> outcome;
        std::optional<ServedAnswer> unsent;  // why its request could not be sent
    };
    // Starts the helper as needed and sends the job's request; false when
    // the job already has its outcome (or why it was not sent).
    bool SendJob(BegunJob& job, const std::function<void()>& while_waiting);

    ServedChildProcess helper_;
    std::function<bool()> give_up_;
    std::filesystem::path log_file_;
    std::filesystem::path private_folder_;  // empty: arguments_ instead
    std::vector<std::string> arguments_;
    std::filesystem::path program_;  // of the running helper
    std::size_t jobs_served_ = 0;    // by the running helper
    std::optional<BegunJob> job_;
};

}  // namespace pst
