#include "export/pdf/print_helper_session.h"

#include <fstream>

#include "export/pdf/print_helper_protocol.h"
#include "platform/child_process.h"
#include "platform/replace_file.h"

namespace pst {

bool PrintHelperSession::EnsureStarted(const std::filesystem::path& program, std::string& error_text,
                                       const std::function<void()>& while_waiting) {
    if (helper_.Running() && program == program_ && jobs_served_ < kJobsPerHelper) return true;
    End(while_waiting);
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
    return Serve(program, FormatPrintJobRequest({message_file, print_file}), ParsePrintJobAnswer, time_limit,
                 while_waiting);
}

PrintJobResult PrintHelperSession::Convert(const std::filesystem::path& program,
                                           const std::filesystem::path& argument_file,
                                           const std::filesystem::path& print_file,
                                           std::chrono::milliseconds time_limit,
                                           const std::function<void()>& while_waiting) {
    return Serve(program, FormatConvertJobRequest({argument_file, print_file}), ParseConvertJobAnswer, time_limit,
                 while_waiting);
}

PrintJobResult PrintHelperSession::Serve(const std::filesystem::path& program, const std::string& request,
                                         std::optional<PrintJobAnswer> (*parse)(std::string_view),
                                         std::chrono::milliseconds time_limit,
                                         const std::function<void()>& while_waiting) {
    ServedAnswer answer;
    // A helper that ended during the job may have died before it took it (a
    // crash just then, or killed from outside): the job is tried once more
    // on a fresh helper. A page that crashes the helper fails twice.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string error_text;
        if (!EnsureStarted(program, error_text, while_waiting)) return {PrintJobOutcome::kNotStarted, error_text};
        ++jobs_served_;
        answer = helper_.Ask(request, time_limit, while_waiting);
        if (answer.outcome != ServedAnswerOutcome::kEnded) break;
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
    const std::optional<PrintJobAnswer> parsed = parse(answer.line);
    if (!parsed) {
        // A helper that does not keep to the protocol is not asked again.
        End(while_waiting);
        return {PrintJobOutcome::kFailed, "it gave no answer of the protocol"};
    }
    if (!parsed->printed) return {PrintJobOutcome::kFailed, parsed->reason};
    return {PrintJobOutcome::kPrinted, {}};
}

}  // namespace pst
