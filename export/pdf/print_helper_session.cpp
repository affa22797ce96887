#include "export/pdf/print_helper_session.h"

#include <fstream>

#include "export/pdf/print_helper_protocol.h"
#include "platform/child_process.h"
#include "platform/replace_file.h"

namespace pst {

bool PrintHelperSession::EnsureStarted(const std::filesystem::path& program, std::string& error_text,
                                       const std::function<void()>& while_waiting) {
    if (helper_.Running() && program == program_ && jobs_served_ < kJobsPerHelper) return true;
    End(while_waiting, give_up_);
    // A fresh log per helper: what explains its end is at the bottom.
    ReplaceFileContents(log_file_, {});
    std::vector<std::string> argv{program.string()};
    if (!private_folder_.empty()) {
        std::error_code error;
        std::filesystem::create_directory(private_folder_, error);
        argv.push_back(private_folder_.string());
    }
    argv.insert(argv.end(), arguments_.begin(), arguments_.end());
    if (!helper_.Start(argv, log_file_, error_text)) return false;
    program_ = program;
    jobs_served_ = 0;
    return true;
}

PrintJobResult PrintHelperSession::Print(const std::filesystem::path& program, const std::filesystem::path& message_file,
                                         const std::filesystem::path& print_file, std::chrono::milliseconds time_limit,
                                         const std::function<void()>& while_waiting) {
    BeginPrint(program, message_file, print_file, time_limit, while_waiting);
    return AwaitJob(while_waiting);
}

PrintJobResult PrintHelperSession::Convert(const std::filesystem::path& program,
                                           const std::filesystem::path& argument_file,
                                           const std::filesystem::path& print_file,
                                           std::chrono::milliseconds time_limit,
                                           const std::function<void()>& while_waiting) {
    BeginConvert(program, argument_file, print_file, time_limit, while_waiting);
    return AwaitJob(while_waiting);
}

void PrintHelperSession::BeginPrint(const std::filesystem::path& program, const std::filesystem::path& message_file,
                                    const std::filesystem::path& print_file, std::chrono::milliseconds time_limit,
                                    const std::function<void()>& while_waiting) {
    BeginJob(program, FormatPrintJobRequest({message_file, print_file}), ParsePrintJobAnswer, time_limit,
             while_waiting);
}

void PrintHelperSession::BeginConvert(const std::filesystem::path& program, const std::filesystem::path& argument_file,
                                      const std::filesystem::path& print_file, std::chrono::milliseconds time_limit,
                                      const std::function<void()>& while_waiting) {
    BeginJob(program, FormatConvertJobRequest({argument_file, print_file}), ParseConvertJobAnswer, time_limit,
             while_waiting);
}

void PrintHelperSession::BeginJob(const std::filesystem::path& program, std::string request, AnswerParser parse,
                                  std::chrono::milliseconds time_limit, const std::function<void()>& while_waiting) {
    // A job begun and never awaited has its answer still to come: the
    // helper that has it is not asked again.
    if (job_) helper_.Kill(while_waiting);
    // Built aside and moved in: a default emplace of the nested type is not
    // taken by every compiler (clang asks whether it can be made before the
    // session's class is complete).
    BegunJob job;
    job.program = program;
    job.request = std::move(request);
    job.parse = parse;
    job.time_limit = time_limit;
    job_ = std::move(job);
    SendJob(*job_, while_waiting);
}

bool PrintHelperSession::SendJob(BegunJob& job, const std::function<void()>& while_waiting) {
    // A helper that ended before it took the job (a crash just then, or
    // killed from outside) is started again for it once.
    for (; job.attempt < 2; ++job.attempt) {
        std::string error_text;
        if (!EnsureStarted(job.program, error_text, while_waiting)) {
            job.outcome = PrintJobResult{PrintJobOutcome::kNotStarted, error_text};
            return false;
        }
        ++jobs_served_;
        job.deadline = std::chrono::steady_clock::now() + job.time_limit;
        job.unsent = helper_.Send(job.request, while_waiting, job.deadline);
        if (!job.unsent) return true;
        if (job.unsent->outcome != ServedAnswerOutcome::kEnded) break;
    }
    job.attempt = 1;
    return false;
}

PrintJobResult PrintHelperSession::AwaitJob(const std::function<void()>& while_waiting) {
    if (!job_) return {PrintJobOutcome::kNotStarted, "no job was begun"};
    BegunJob job = std::move(*job_);
    job_.reset();
    ServedAnswer answer;
    for (;;) {
        if (job.outcome) return *job.outcome;
        if (job.unsent) {
            answer = std::move(*job.unsent);
            break;
        }
        answer = helper_.AwaitAnswer(job.deadline, while_waiting);
        // A helper that ended during the job may have died before it took
        // it: the job is tried once more on a fresh helper. A page that
        // crashes the helper fails twice.
        if (answer.outcome != ServedAnswerOutcome::kEnded || job.attempt > 0) break;
        job.attempt = 1;
        SendJob(job, while_waiting);
    }
    switch (answer.outcome) {
        case ServedAnswerOutcome::kAnswered: break;
        case ServedAnswerOutcome::kTimedOut: return {PrintJobOutcome::kTimedOut, answer.error_text};
        case ServedAnswerOutcome::kNotRunning: return {PrintJobOutcome::kNotStarted, answer.error_text};
        case ServedAnswerOutcome::kEnded: {
            std::string reason = "it ended (" + answer.error_text + ")";
            if (const std::string last = LastLogLine(log_file_); !last.empty()) reason += ": " + last;
            return {PrintJobOutcome::kEnded, reason};
        }
    }
    const std::optional<PrintJobAnswer> parsed = job.parse(answer.line);
    if (!parsed) {
        // A helper that does not keep to the protocol is not asked again,
        // nor waited for.
        helper_.Kill(while_waiting);
        return {PrintJobOutcome::kFailed, "it gave no answer of the protocol"};
    }
    if (!parsed->printed) return {PrintJobOutcome::kFailed, parsed->reason};
    return {PrintJobOutcome::kPrinted, {}};
}

}  // namespace pst
