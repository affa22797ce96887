// The PDF printer: the set-up around Ghostscript through which items are
// saved as PDF files.
//
// An item becomes a PDF in two steps: the print helper program prints the
// item's MHTML file to a print file (PDF), and the PDF converter program runs
// Ghostscript's pdfwrite device over it with the arguments of an argument
// file. This object owns everything those steps share: a private folder
// (mkdtemp, mode 0700) holding the configuration file "cfg" with the recorded
// Ghostscript paths, one argument file ("pdfwrite-<n>.txt") and one output
// file per job, the paths of the two helper programs and the print helper that serves
// the printer's jobs while it lives. There is no printer, port or
// spooler: nothing is ever sent to a real printer and the default printer is
// never touched.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "export/pdf/ghostscript_locator.h"
#include "export/pdf/print_helper_session.h"
#include "platform/work_folder.h"

namespace pst {

class Prompter;

inline constexpr const char* kPdfPrinterSection = "Zorvel_PS_Printer";

struct PdfPrinterSetup {
    // Where the private folder is made; the system temporary folder when empty.
    std::filesystem::path parent_folder;
    std::filesystem::path print_helper;  // prints MHTML to a print file (PDF)
    std::filesystem::path converter;     // runs Ghostscript with the argument file
    // Where Ghostscript is looked for; the real file system and the default
    // prefixes when not given.
    const GhostscriptFileSystem* file_system = nullptr;
    std::vector<std::filesystem::path> prefixes;
    Prompter* prompter = nullptr;  // shows the configuration messages; may be null
    // Called every few milliseconds while the printer waits for Ghostscript's
    // first answer and, as it goes, for its helpers to end (the window runs
    // its pending events there); may be empty. It is called up to the end of
    // the printer's life.
    std::function<void()> while_waiting;
    // Asked while the helpers are waited for to end by themselves, once
    // every job is answered (when the printer ends, and when a helper is
    // started afresh during a save): true kills them. Empty: they are
    // waited for until they have ended.
    std::function<bool()> give_up_waits;
};

// The helper programs installed beside the running program.
std::filesystem::path GetProgramFolder();
PdfPrinterSetup DefaultPdfPrinterSetup(Prompter* prompter);

class PdfPrinter {
public:
    static std::unique_ptr<PdfPrinter> Create(PdfPrinterSetup setup, std::error_code& error);
    // Ends the helpers, waiting for them as the setup says.
    ~PdfPrinter();
    PdfPrinter(const PdfPrinter&) = delete;
    PdfPrinter& operator=(const PdfPrinter&) = delete;

    // Finds Ghostscript and records it in the configuration file: 1 found
    // and recorded (or already recorded), 0 not found, -1 the configuration
    // file cannot be read or written.
    int FindGhostscript();
    // True when the print helper and the converter are there and the
    // recorded Ghostscript (recorded anew when needed) answers; otherwise
    // LastError() says what is missing.
    bool EnsurePdfPrinter();
    // EnsurePdfPrinter, then a fresh output file and argument file for the
    // next job (those of the jobs before are left to them).
    bool PreparePdfOutput();
    // Writes the argument file for the current job: true when written.
    bool ArmPdfPrinting();

    std::filesystem::path GetPdfConfigPath() const { return folder_->Path() / "cfg"; }
    // The current job's argument file: each job has its own, so that one
    // job's is never rewritten while the converter still reads it for the
    // job before ("pdfwrite.txt" until the first job is prepared).
    const std::filesystem::path& GetGsArgumentFilePath() const { return argument_file_; }
    // Where Ghostscript writes the current job's PDF (set by PreparePdfOutput).
    const std::filesystem::path& OutputFile() const { return output_file_; }
    const std::filesystem::path& Folder() const { return folder_->Path(); }
    const PdfPrinterSetup& Setup() const { return setup_; }
    PdfPrinterSetup& Setup() { return setup_; }  // may be changed between jobs
    const std::string& LastError() const { return last_error_; }
    // The print helper serving this printer's jobs, started at the first job
    // and ended with the printer (export/pdf/print_helper_session.h).
    PrintHelperSession& PrintHelper() { return print_helper_; }
    // The converter serving this printer's jobs in the same way, with one
    // Ghostscript for many jobs.
    PrintHelperSession& Converter() { return converter_; }

private:
    PdfPrinter(PdfPrinterSetup setup, std::unique_ptr<WorkFolder> folder)
        : setup_(std::move(setup)),
          folder_(std::move(folder)),
          print_helper_(folder_->Path() / "print-helper.log", folder_->Path() / "print-helper-data"),
          converter_(folder_->Path() / "pdf-converter.log", std::vector<std::string>{"--serve"}),
          argument_file_(folder_->Path() / "pdfwrite.txt") {}
    bool CheckPdfPrinterConfig();
    bool WriteGsArguments();

    PdfPrinterSetup setup_;
    std::unique_ptr<WorkFolder> folder_;
    PrintHelperSession print_helper_;  // ends before its log's folder goes
    PrintHelperSession converter_;
    SystemGhostscriptFileSystem system_file_system_;
    std::filesystem::path argument_file_;
    std::filesystem::path output_file_;
    std::filesystem::path checked_program_;  // the Ghostscript that last answered
    unsigned job_counter_ = 0;
    std::string last_error_;
};

// The check the save wizard and the item list make before PDF output: 1
// Ghostscript found, 0 not installed, -1 its configuration cannot be written
// (the PdfPrinter method's answers, from a printer folder of its own).
int FindGhostscript(Prompter* prompter = nullptr);

// The 13 lines of the argument file, in order: the Ghostscript program,
// "PS2PDF", the pdfwrite options with the output file, the library folders
// (empty line when none), the quality options and "-" (the print file from
// standard input). A "%" in the output path is doubled, since Ghostscript
// reads it as a page-number pattern.
std::vector<std::string> GsArgumentLines(const std::string& gs_path, const std::string& gs_lib,
                                         const std::filesystem::path& output_file);

}  // namespace pst
