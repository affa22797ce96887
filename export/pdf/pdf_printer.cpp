/*
 * Sets up the PDF printer around Ghostscript. Create makes the private folder, fills in default
 * Ghostscript prefixes, ties both helper sessions' give-up check to the setup and writes an empty
 * configuration file. FindGhostscript locates Ghostscript and records its program and library
 * folders in that file, rewriting it only when they differ. CheckPdfPrinterConfig reads them back
 * and runs the program once with "--version". EnsurePdfPrinter checks the helpers and the record,
 * recording anew once when needed; PreparePdfOutput numbers each job's files and ArmPdfPrinting
 * writes the job's argument file from the record.
 */
#include "export/pdf/pdf_printer.h"

#include <unistd.h>

#include "export/pdf/ini_file.h"
#include "export/opening/work_files.h"
#include "platform/child_process.h"
#include "platform/prompter.h"
#include "platform/replace_file.h"

namespace pst {

namespace {

constexpr const char* kGsPathKey = "GsPath";
constexpr const char* kGsLibKey = "GsLib";
// How long Ghostscript gets to answer "--version".
constexpr auto kVersionCheckTime = std::chrono::seconds(20);

void Show(Prompter* prompter, std::string_view text, PromptIcon icon) {
    // With a null prompter nothing is shown; callers still set last_error_.
    if (prompter) prompter->Ask(text, PromptButtons::Ok, icon);
}

bool IsExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    // Needs a non-empty path to a regular file that this process may execute.
    return !path.empty() && std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

std::string EscapePercent(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c;
        // Every '%' is doubled, e.g. "/tmp/a%d.pdf" becomes "/tmp/a%%d.pdf".
        if (c == '%') out += '%';
    }
    return out;
}

}  // namespace

std::filesystem::path GetProgramFolder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // When the link cannot be read the folder is empty, and the helper paths become the bare names
    // alone.
    return error ? std::filesystem::path() : self.parent_path();
}

PdfPrinterSetup DefaultPdfPrinterSetup(Prompter* prompter) {
    PdfPrinterSetup setup;
    const std::filesystem::path programs = GetProgramFolder();
    setup.print_helper = programs / "pst-print-helper";
    setup.converter = programs / "pst-pdf-converter";
    setup.parent_folder = GetEngineExchangeFolder();  // per user; the temporary folder when empty
    setup.prompter = prompter;
    return setup;
}

int FindGhostscript(Prompter* prompter) {
    std::error_code error;
    // A throwaway printer with a folder of its own; -1 also when that printer cannot be made.
    const std::unique_ptr<PdfPrinter> printer = PdfPrinter::Create(DefaultPdfPrinterSetup(prompter), error);
    return printer ? printer->FindGhostscript() : -1;
}

std::unique_ptr<PdfPrinter> PdfPrinter::Create(PdfPrinterSetup setup, std::error_code& error) {
    std::unique_ptr<WorkFolder> folder = WorkFolder::Create(setup.parent_folder, error);
    if (!folder) return nullptr;
    if (setup.prefixes.empty()) {
        const auto defaults = DefaultGhostscriptPrefixes();
        setup.prefixes.assign(defaults.begin(), defaults.end());
    }
    std::unique_ptr<PdfPrinter> printer(new PdfPrinter(std::move(setup), std::move(folder)));
    // A helper started afresh during a save waits for the one before as the
    // printer's end does: until it ends, or the save gives the wait up.
    PdfPrinter* const own = printer.get();
    // Reads setup_ at each call, so a give_up_waits changed later through Setup() counts; when it
    // is empty the waits are never given up.
    const auto give_up = [own] { return own->setup_.give_up_waits && own->setup_.give_up_waits(); };
    printer->print_helper_.SetGiveUpWaits(give_up);
    printer->converter_.SetGiveUpWaits(give_up);
    // The configuration file exists from the start, empty, as an installed
    // printer's would.
    if (!ReplaceFileContents(printer->GetPdfConfigPath(), {})) {
        error = std::make_error_code(std::errc::io_error);
        return nullptr;
    }
    return printer;
}

PdfPrinter::~PdfPrinter() {
    // The converter is ended before the print helper, both with the setup's callbacks.
    converter_.End(setup_.while_waiting, setup_.give_up_waits);
    print_helper_.End(setup_.while_waiting, setup_.give_up_waits);
}

int PdfPrinter::FindGhostscript() {
    // The setup's file system when given, else the real one.
    const GhostscriptFileSystem& file_system = setup_.file_system ? *setup_.file_system : system_file_system_;
    const std::optional<GhostscriptInstall> found = LocateGhostscript(file_system, setup_.prefixes);
    if (!found) {
        last_error_ = "Ghostscript (gs) is not installed";
        return 0;
    }
    // Given the prompter, so a failed open also shows the re-install message.
    CIniFile config(setup_.prompter);
    if (!config.OpenReadOnly(GetPdfConfigPath())) {
        Show(setup_.prompter, "Cannot read configuration file.", PromptIcon::Error);
        last_error_ = "Cannot read configuration file.";
        return -1;
    }
    const std::string gs_lib = FormatGsLib(found->library_folders);
    // Program and library string already recorded as found: nothing is rewritten.
    if (const CIniSection* section = config.FindSection(kPdfPrinterSection);
        section && section->GetValue(kGsPathKey) == found->program.string() &&
        section->GetValue(kGsLibKey) == gs_lib) {
        return 1;
    }
    // Create starts the file empty, so anything but this section is dropped.
    config.Close();
    if (!config.Create(GetPdfConfigPath())) {
        Show(setup_.prompter, "Cannot create configuration file.", PromptIcon::Error);
        last_error_ = "Cannot create configuration file.";
        return -1;
    }
    CIniSection& section = config.GetSection(kPdfPrinterSection);
    section.GetKey(kGsPathKey).SetValue(found->program.string());
    // GsLib is left out when there are no library folders; reading a missing key gives empty,
    // which matches an empty gs_lib above.
    if (!gs_lib.empty()) section.GetKey(kGsLibKey).SetValue(gs_lib);
    if (!config.Save()) {
        Show(setup_.prompter, "Cannot create configuration file.", PromptIcon::Error);
        last_error_ = "Cannot create configuration file.";
        return -1;
    }
    return 1;
}

bool PdfPrinter::CheckPdfPrinterConfig() {
    // A missing or unusable record returns false, leading EnsurePdfPrinter to record Ghostscript
    // anew.
    CIniFile config;  // opened quietly: an empty or damaged file is repaired below
    if (!config.OpenReadOnly(GetPdfConfigPath())) return false;
    const CIniSection* section = config.FindSection(kPdfPrinterSection);
    const std::filesystem::path program = section ? section->GetValue(kGsPathKey) : std::string();
    if (program.empty() || !program.is_absolute() || !IsExecutableFile(program)) return false;
    // The version check runs once per program path; a change of path runs it again.
    if (program == checked_program_) return true;
    // Ghostscript must answer once before the first job.
    ChildOptions options;
    options.time_limit = kVersionCheckTime;
    options.while_waiting = setup_.while_waiting;
    // A failure or timeout is not remembered, so the next call checks again.
    if (!RunChildProcess({program.string(), "--version"}, options).Succeeded()) return false;
    checked_program_ = program;
    return true;
}

bool PdfPrinter::EnsurePdfPrinter() {
    last_error_.clear();
    if (!IsExecutableFile(setup_.print_helper)) {
        last_error_ = "The print helper is missing: " + setup_.print_helper.string();
        return false;
    }
    if (!IsExecutableFile(setup_.converter)) {
        last_error_ = "The PDF converter is missing: " + setup_.converter.string();
        return false;
    }
    if (CheckPdfPrinterConfig()) return true;
    // FindGhostscript sets last_error_ when it returns 0 or -1.
    if (FindGhostscript() != 1) return false;
    if (CheckPdfPrinterConfig()) return true;
    last_error_ = "Ghostscript does not run";
    return false;
}

bool PdfPrinter::PreparePdfOutput() {
    if (!EnsurePdfPrinter()) return false;
    // Pre-incremented, so the first job gets "job-1.pdf" and "pdfwrite-1.txt".
    const std::string job = std::to_string(++job_counter_);
    output_file_ = Folder() / ("job-" + job + ".pdf");
    argument_file_ = Folder() / ("pdfwrite-" + job + ".txt");
    std::error_code error;
    // A stale PDF of that name is removed so it cannot pass for this job's output.
    std::filesystem::remove(output_file_, error);
    return true;
}

std::vector<std::string> GsArgumentLines(const std::string& gs_path, const std::string& gs_lib,
                                         const std::filesystem::path& output_file) {
    return {gs_path,
            "PS2PDF",
            "-dNOPAUSE",
            "-dBATCH",
            "-dSAFER",
            "-sDEVICE=pdfwrite",
            "-sOutputFile=" + EscapePercent(output_file.string()),
            gs_lib,
            "-r600",
            "-dAutoRotatePages=/PageByPage",
            "-dCompatibilityLevel=1.4",
            "-dPDFSETTINGS=/prepress",
            "-"};
}

bool PdfPrinter::WriteGsArguments() {
    std::string gs_path, gs_lib;
    CIniFile config(setup_.prompter);
    // An unreadable record does not stop the write: the lines then carry an empty program and
    // library.
    if (config.OpenReadOnly(GetPdfConfigPath())) {
        if (const CIniSection* section = config.FindSection(kPdfPrinterSection)) {
            gs_path = section->GetValue(kGsPathKey);
            gs_lib = section->GetValue(kGsLibKey);
        }
        config.Close();
    }
    std::string text;
    // Each line ends with CR LF, the last one included.
    for (const std::string& line : GsArgumentLines(gs_path, gs_lib, output_file_)) text += line + "\r\n";
    if (!ReplaceFileContents(GetGsArgumentFilePath(), text)) {
        Show(setup_.prompter, "Cannot write arguments.", PromptIcon::Error);
        last_error_ = "Cannot write arguments.";
        return false;
    }
    return true;
}

bool PdfPrinter::ArmPdfPrinting() {
    std::error_code error;
    // This job's argument file goes first, so a failed write leaves none; before any job is
    // prepared this is "pdfwrite.txt".
    std::filesystem::remove(GetGsArgumentFilePath(), error);
    if (output_file_.empty()) {
        last_error_ = "No PDF job is prepared";
        return false;
    }
    if (!WriteGsArguments()) {
        std::filesystem::remove(GetGsArgumentFilePath(), error);
        return false;
    }
    return true;
}

}  // namespace pst
