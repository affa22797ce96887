// pst-pdf-converter ARGUMENT_FILE < PRINT_FILE
//
// Turns the print file (PostScript or PDF) on standard input into a PDF by running Ghostscript
// with the arguments of the argument file (one per line, CR LF ends):
// line 1 is the Ghostscript program, line 2 "PS2PDF", lines 3 to 12 its
// options (the output file among them; line 8 holds the library folders
// in the stored -I"folder"; form, possibly empty) and line 13 "-". The
// program is run by its path with an argument vector, never through a shell,
// and takes this program's place, so the exit status is Ghostscript's.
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
// file, 4 when Ghostscript cannot be started.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "export/pdf/ghostscript_locator.h"

namespace {

constexpr std::uintmax_t kMaxArgumentFileSize = 64 * 1024;
constexpr std::size_t kLineCount = 13;
constexpr std::size_t kLibraryLine = 7;  // zero-based

int Fail(const char* text) {
    std::fprintf(stderr, "pst-pdf-converter: %s\n", text);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Fail("usage: pst-pdf-converter ARGUMENT_FILE < PRINT_FILE");
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(argv[1], error);
    std::ifstream in(argv[1], std::ios::binary);
    if (error || size > kMaxArgumentFileSize || !in) return Fail("cannot read the argument file");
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
    if (lines.size() != kLineCount) return Fail("the argument file does not hold 13 lines");
    const std::filesystem::path program = lines[0];
    if (program.empty() || !program.is_absolute()) return Fail("no Ghostscript program is recorded");
    if (lines[1] != "PS2PDF" || lines[kLineCount - 1] != "-") return Fail("the argument file is not for pdfwrite");

    std::vector<std::string> arguments{program.string()};
    for (std::size_t i = 2; i + 1 < kLineCount; ++i) {
        if (lines[i].empty()) continue;
        if (i == kLibraryLine) {
            const std::vector<std::string> folders = pst::ParseGsLib(lines[i]);
            if (folders.empty()) return Fail("the library folders are malformed");
            std::string joined = "-I";
            for (std::size_t f = 0; f < folders.size(); ++f) joined += (f ? ":" : "") + folders[f];
            arguments.push_back(joined);
            continue;
        }
        arguments.push_back(lines[i]);
    }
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
