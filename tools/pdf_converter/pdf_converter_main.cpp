// pst-pdf-converter ARGUMENT_FILE < PRINT_FILE
// pst-pdf-converter --serve       (convert requests on standard input)
//
// Turns a print file (PostScript or PDF) into a PDF by running Ghostscript
// with the arguments of the argument file (one per line, CR LF ends):
// line 1 is the Ghostscript program, line 2 "PS2PDF", lines 3 to 12 its
// options (the output file among them; line 8 holds the library folders
// in the stored -I"folder"; form, possibly empty) and line 13 "-". The
// program is run by its path with an argument vector, never through a shell.
//
// With ARGUMENT_FILE the print file comes on standard input and this program
// takes Ghostscript's place, so the exit status is Ghostscript's.
//
// With --serve one Ghostscript converts every job of a save: starting it
// (its resources, fonts and the PDF reader) costs about as much as a page.
// Each request line names an argument file and a print file and is answered
// "converted" or "failed REASON" (export/print_helper_protocol.h). The
// argument file is read for every job; its output file becomes the job's
// page device output, and a job whose other arguments differ from the
// running Ghostscript's starts a new one. Ghostscript may read and write
// only in the folders of the job's print and output files. After a job
// Ghostscript ends its output file (the output moves to /dev/null) and
// prints a mark with a number no page can know, which ends the job
// (Ghostscript reads a job's lines only once more has come after them, so
// blanks follow each job). A job
// that raises an error, and a Ghostscript that ended, fail that job; the next
// starts on a new Ghostscript. Ghostscript runs in this program's process
// group, so a caller that ends the group ends both.
//
// The print helper hands over PDF rather than PostScript. Ghostscript 10.0's
// new PDF reader loses the text mapping of some embedded TrueType subsets
// (Cyrillic came out as other characters in the saved PDF's text), so PDF
// input is read with its older reader (-dNEWPDF=false), which keeps them.
//
// Ghostscript reads a print file named "-" one byte per read call (it must
// not read past what it needs from a pipe): a print file of a megabyte costs
// a million system calls, most of the conversion's time. When standard
// input is a regular file, as the save makes it, the file is named to
// Ghostscript as /dev/stdin instead, which it reads in blocks and can seek.
//
// Exit status: Ghostscript's, or 2 for an unreadable or malformed argument
// file, 4 when Ghostscript cannot be started; served: 0 at the end of input.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "export/ghostscript_locator.h"
#include "export/print_helper_protocol.h"

extern char** environ;

namespace {

constexpr std::uintmax_t kMaxArgumentFileSize = 64 * 1024;
constexpr std::size_t kLineCount = 13;
constexpr std::size_t kOutputLine = 6;   // zero-based
constexpr std::size_t kLibraryLine = 7;  // zero-based
constexpr std::string_view kOutputOption = "-sOutputFile=";
// Jobs one Ghostscript converts before a new one is started, so that what a
// long save leaves in it is let go.
constexpr unsigned kJobsPerGhostscript = 200;
// Ghostscript takes in what comes on standard input only once about a
// kilobyte more has come: each job is followed by this many blanks.
constexpr std::size_t kJobPadding = 4096;

int Fail(const char* text) {
    std::fprintf(stderr, "pst-pdf-converter: %s\n", text);
    return 2;
}

// Ghostscript's command line from an argument file: the program, then its
// options in order; output names the output option's place.
struct GsCommand {
    std::vector<std::string> arguments;
    std::size_t output = 0;
};

std::optional<GsCommand> ReadArgumentFile(const std::filesystem::path& path, std::string& why) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    std::ifstream in(path, std::ios::binary);
    if (error || size > kMaxArgumentFileSize || !in) {
        why = "cannot read the argument file";
        return std::nullopt;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    if (lines.size() != kLineCount) {
        why = "the argument file does not hold 13 lines";
        return std::nullopt;
    }
    const std::filesystem::path program = lines[0];
    if (program.empty() || !program.is_absolute()) {
        why = "no Ghostscript program is recorded";
        return std::nullopt;
    }
    if (lines[1] != "PS2PDF" || lines[kLineCount - 1] != "-") {
        why = "the argument file is not for pdfwrite";
        return std::nullopt;
    }
    GsCommand command;
    command.arguments.push_back(program.string());
    for (std::size_t i = 2; i + 1 < kLineCount; ++i) {
        if (lines[i].empty()) continue;
        if (i == kLibraryLine) {
            const std::vector<std::string> folders = pst::ParseGsLib(lines[i]);
            if (folders.empty()) {
                why = "the library folders are malformed";
                return std::nullopt;
            }
            std::string joined = "-I";
            for (std::size_t f = 0; f < folders.size(); ++f) joined += (f ? ":" : "") + folders[f];
            command.arguments.push_back(joined);
            continue;
        }
        if (i == kOutputLine) command.output = command.arguments.size();
        command.arguments.push_back(lines[i]);
    }
    return command;
}

int ConvertStandardInput(const char* argument_file) {
    std::string why;
    std::optional<GsCommand> command = ReadArgumentFile(argument_file, why);
    if (!command) return Fail(why.c_str());
    std::vector<std::string>& arguments = command->arguments;
    char head[5] = {};
    if (::pread(0, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && std::string(head, 5) == "%PDF-") {
        arguments.push_back("-dNEWPDF=false");
    }
    struct stat input {};
    const bool regular_input = ::fstat(0, &input) == 0 && S_ISREG(input.st_mode);
    arguments.push_back(regular_input ? "/dev/stdin" : "-");

    std::vector<char*> exec_argv;
    for (std::string& argument : arguments) exec_argv.push_back(argument.data());
    exec_argv.push_back(nullptr);
    ::execv(exec_argv[0], exec_argv.data());
    std::fprintf(stderr, "pst-pdf-converter: cannot start %s: %s\n", exec_argv[0], std::strerror(errno));
    return 4;
}

// A PostScript string of any bytes: hexadecimal, so nothing in a path can
// end it.
std::string PostScriptHexString(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "<";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
    return out + ">";
}

std::string FolderOf(const std::filesystem::path& file) {
    std::string folder = file.parent_path().string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One running Ghostscript reading job commands from a pipe.
class GhostscriptServer {
public:
    ~GhostscriptServer() { Stop(); }

    // Converts one job; false with why when it failed (the Ghostscript is
    // then ended).
    bool Convert(const GsCommand& command, const std::filesystem::path& print_file, std::string& why) {
        const std::string output = command.arguments[command.output].substr(kOutputOption.size());
        std::vector<std::string> arguments = command.arguments;
        arguments[command.output] = std::string(kOutputOption) + "/dev/null";
        arguments.push_back("-dNEWPDF=false");
        arguments.push_back("--permit-file-read=" + FolderOf(print_file));
        // Ghostscript's own form of the output path: "%%" stands for "%".
        std::string output_path;
        for (std::size_t i = 0; i < output.size(); ++i) {
            output_path += output[i];
            if (output[i] == '%' && i + 1 < output.size() && output[i + 1] == '%') ++i;
        }
        arguments.push_back("--permit-file-write=" + FolderOf(output_path));
        arguments.push_back("-");
        if (pid_ > 0 && (arguments != arguments_ || jobs_ >= kJobsPerGhostscript)) Stop();
        if (pid_ <= 0 && !Start(arguments, why)) return false;
        ++jobs_;

        const std::string mark = "PSTR-JOB-" + nonce_ + "-" + std::to_string(jobs_);
        const std::string job = "{ << /OutputFile " + PostScriptHexString(output) + " >> setpagedevice " +
                                PostScriptHexString(print_file.string()) +
                                " run } stopped\n<< /OutputFile (/dev/null) >> setpagedevice\n"
                                "{ (\\n" + mark + " failed\\n) } { (\\n" + mark + " done\\n) } ifelse print flush clear\n" +
                                std::string(kJobPadding, ' ');
        if (!WriteAll(to_gs_, job)) {
            why = "Ghostscript ended";
            Stop();
            return false;
        }
        for (;;) {
            std::string line;
            if (!ReadLine(line)) {
                why = "Ghostscript ended";
                Stop();
                return false;
            }
            if (line == mark + " done") return true;
            if (line == mark + " failed") {
                why = "Ghostscript could not convert the print file";
                Stop();
                return false;
            }
            // What Ghostscript says on its way goes to the log.
            if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
        }
    }

    void Stop() {
        if (to_gs_ >= 0) ::close(to_gs_);
        if (from_gs_ >= 0) ::close(from_gs_);
        to_gs_ = from_gs_ = -1;
        if (pid_ > 0) {
            // Its input ended: Ghostscript quits at once.
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
        pending_.clear();
    }

private:
    bool Start(const std::vector<std::string>& arguments, std::string& why) {
        int to[2], from[2];
        if (::pipe2(to, O_CLOEXEC) != 0) {
            why = "no pipe";
            return false;
        }
        if (::pipe2(from, O_CLOEXEC) != 0) {
            ::close(to[0]);
            ::close(to[1]);
            why = "no pipe";
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from[1], 1);
        std::vector<std::string> copy = arguments;
        std::vector<char*> argv;
        for (std::string& argument : copy) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int result = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to[0]);
        ::close(from[1]);
        if (result != 0) {
            ::close(to[1]);
            ::close(from[0]);
            why = "cannot start " + arguments[0] + ": " + std::strerror(result);
            return false;
        }
        pid_ = pid;
        to_gs_ = to[1];
        from_gs_ = from[0];
        arguments_ = arguments;
        jobs_ = 0;
        std::random_device random;
        nonce_ = std::to_string(random()) + std::to_string(random());
        return true;
    }

    bool ReadLine(std::string& line) {
        for (;;) {
            const std::size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return true;
            }
            char buffer[4096];
            const ssize_t n = ::read(from_gs_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int to_gs_ = -1, from_gs_ = -1;
    std::vector<std::string> arguments_;  // of the running Ghostscript
    unsigned jobs_ = 0;
    std::string nonce_;
    std::string pending_;
};

int Serve() {
    // Answers go to the original standard output only (and Ghostscript does
    // not inherit it).
    const int answer_fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (answer_fd < 0 || ::dup2(2, 1) < 0) return Fail("no answer channel");
    ::signal(SIGPIPE, SIG_IGN);
    GhostscriptServer ghostscript;
    std::string line;
    while (std::getline(std::cin, line)) {
        pst::PrintJobAnswer answer;
        const std::optional<pst::ConvertJobRequest> request = pst::ParseConvertJobRequest(line);
        std::string why;
        if (!request) {
            answer.reason = "not a convert request";
        } else if (const std::optional<GsCommand> command = ReadArgumentFile(request->argument_file, why); !command) {
            answer.reason = why;
        } else if (command->output == 0 ||
                   command->arguments[command->output].compare(0, kOutputOption.size(), kOutputOption) != 0) {
            answer.reason = "the argument file names no output file";
        } else {
            answer.printed = ghostscript.Convert(*command, request->print_file, why);
            answer.reason = why;
        }
        if (!answer.printed) std::fprintf(stderr, "pst-pdf-converter: %s\n", answer.reason.c_str());
        if (!WriteAll(answer_fd, pst::FormatConvertJobAnswer(answer) + "\n")) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--serve") return Serve();
    if (argc != 2) return Fail("usage: pst-pdf-converter ARGUMENT_FILE < PRINT_FILE | --serve");
    return ConvertStandardInput(argv[1]);
}
