// Saving one item as a PDF file from its MHTML file: the print helper prints
// the MHTML to a print file, the converter turns that into the job's PDF
// with Ghostscript (each is one program serving all of a printer's jobs, see
// export/print_helper_session.h), and only when both have answered within
// their time and left a PDF is it copied to the target. Every job has its own print
// and PDF files in the printer's private folder, deleted when the job ends,
// so an item never receives another item's PDF.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace pst {

class PdfPrinter;

enum class PdfItemOutcome {
    kSaved,
    kNoGhostscript,    // the printer set-up is not usable (Ghostscript or a helper missing)
    kNoMessageFile,    // the item's MHTML file is missing
    kHelperFailed,     // the print helper failed or wrote nothing
    kConverterFailed,  // the converter (Ghostscript) ended with a failure
    kTimedOut,         // a helper program did not end within its time
    kEmptyOutput,      // the converter ended well but left no PDF
    kCannotWrite,      // the PDF could not be written to the target
};

struct PdfItemResult {
    PdfItemOutcome outcome = PdfItemOutcome::kSaved;
    std::string reason;  // for the save report; empty when saved

    bool Saved() const { return outcome == PdfItemOutcome::kSaved; }
};

struct PdfTimeLimits {
    std::chrono::milliseconds print_helper{120000};
    std::chrono::milliseconds converter{120000};
    // Called every few milliseconds while the helper and the converter work
    // (the window runs its pending events there); may be empty.
    std::function<void()> while_waiting;
};

// Renders and converts the prepared and armed job (PdfPrinter::PreparePdfOutput
// and ArmPdfPrinting) and copies the PDF to pdf_target.
PdfItemResult PrintViaHelperProcess(PdfPrinter& printer, const std::filesystem::path& mht_file,
                                    const std::filesystem::path& pdf_target, const PdfTimeLimits& limits = {});

// The whole per-item step: prepares a job, arms it and prints it.
PdfItemResult SaveItemAsPdf(PdfPrinter& printer, const std::filesystem::path& mht_file,
                            const std::filesystem::path& pdf_target, const PdfTimeLimits& limits = {});

}  // namespace pst
