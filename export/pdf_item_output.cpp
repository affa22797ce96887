/*
 * Saves one item's MHTML file as a PDF in two helper stages: the print helper session renders it
 * to a .print file beside the printer's output file, and the converter session turns that into the
 * PDF. JobFiles removes both files before and after the job. The PDF is checked for its size and
 * header, read into memory and published under the target name through a DestinationFolder.
 * SaveItemAsPdf prepares and arms the printer before each save and reports a failure of either
 * step as kNoGhostscript.
 */
#include "export/pdf_item_output.h"

#include <fstream>
#include <iterator>

#include "export/pdf_printer.h"
#include "platform/destination_folder.h"

namespace pst {

namespace {

// 2 GiB: a larger output is refused before it is read whole into memory.
constexpr std::uintmax_t kMaxPdfSize = std::uintmax_t{1} << 31;

PdfItemResult Failed(PdfItemOutcome outcome, std::string reason) { return {outcome, std::move(reason)}; }

// Removes the job's files however the job ends.
class JobFiles {
public:
    // Removing the files at construction as well means a file left by an earlier job can never
    // pass for this job's output.
    explicit JobFiles(std::vector<std::filesystem::path> paths) : paths_(std::move(paths)) {
        RemoveAll();
    }
    ~JobFiles() { RemoveAll(); }
    JobFiles(const JobFiles&) = delete;
    JobFiles& operator=(const JobFiles&) = delete;

private:
    void RemoveAll() {
        std::error_code error;
        for (const auto& path : paths_) std::filesystem::remove(path, error);
    }
    std::vector<std::filesystem::path> paths_;
};

}  // namespace

PdfItemResult PrintViaHelperProcess(PdfPrinter& printer, const std::filesystem::path& mht_file,
                                    const std::filesystem::path& pdf_target, const PdfTimeLimits& limits) {
    const std::filesystem::path pdf = printer.OutputFile();
    if (pdf.empty()) return Failed(PdfItemOutcome::kNoGhostscript, "No PDF job is prepared");
    std::error_code error;
    if (!std::filesystem::is_regular_file(mht_file, error)) {
        return Failed(PdfItemOutcome::kNoMessageFile, "The item's MHTML file is missing");
    }
    std::filesystem::path printed = pdf;
    // For example "job.pdf" is printed to "job.print" in the same folder.
    printed.replace_extension(".print");
    const JobFiles job({pdf, printed});

    const PrintJobResult rendered =
        printer.PrintHelper().Print(printer.Setup().print_helper, mht_file, printed, limits.print_helper,
                                    limits.while_waiting);
    // A helper that ended and one that answered failed are both reported as kHelperFailed, with
    // the session's reason.
    switch (rendered.outcome) {
        case PrintJobOutcome::kPrinted: break;
        case PrintJobOutcome::kTimedOut:
            return Failed(PdfItemOutcome::kTimedOut, "The print helper did not finish in time");
        case PrintJobOutcome::kNotStarted:
            return Failed(PdfItemOutcome::kHelperFailed, "The print helper could not be started: " + rendered.reason);
        case PrintJobOutcome::kEnded:
        case PrintJobOutcome::kFailed:
            return Failed(PdfItemOutcome::kHelperFailed, "The print helper failed: " + rendered.reason);
    }
    // file_size sets error when the file is missing, so error is checked too; an empty file means
    // the helper answered printed but wrote no output.
    if (std::filesystem::file_size(printed, error) == 0 || error) {
        return Failed(PdfItemOutcome::kHelperFailed, "The print helper wrote nothing");
    }

    const PrintJobResult converted = printer.Converter().Convert(
        printer.Setup().converter, printer.GetGsArgumentFilePath(), printed, limits.converter, limits.while_waiting);
    switch (converted.outcome) {
        case PrintJobOutcome::kPrinted: break;
        case PrintJobOutcome::kTimedOut:
            return Failed(PdfItemOutcome::kTimedOut, "The PDF converter did not finish in time");
        case PrintJobOutcome::kNotStarted:
            return Failed(PdfItemOutcome::kConverterFailed,
                          "The PDF converter could not be started: " + converted.reason);
        case PrintJobOutcome::kEnded:
        case PrintJobOutcome::kFailed:
            return Failed(PdfItemOutcome::kConverterFailed, "The PDF converter failed: " + converted.reason);
    }

    const std::uintmax_t size = std::filesystem::file_size(pdf, error);
    if (error || size == 0 || size > kMaxPdfSize) return Failed(PdfItemOutcome::kEmptyOutput, "No PDF was made");
    std::ifstream in(pdf, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A length that differs from file_size means the file changed or was read short; the first
    // five bytes must be the PDF signature.
    if (bytes.size() != size || bytes.compare(0, 5, "%PDF-") != 0) {
        return Failed(PdfItemOutcome::kEmptyOutput, "The converter's output is not a PDF file");
    }
    // The PDF is a new file in its folder: it gets its name only when whole,
    // and never replaces (or follows) what has that name.
    const auto folder = DestinationFolder::Open(pdf_target.parent_path(), error, false);
    std::unique_ptr<DestinationFile> file = folder ? folder->BeginFile(pdf_target.filename().string(), error) : nullptr;
    // Each step runs only if the one before it succeeded, so error holds the code of the step that
    // failed.
    if (!file || !file->Write(bytes, error) || !file->Publish(false, error)) {
        return Failed(PdfItemOutcome::kCannotWrite, "Cannot write " + pdf_target.string() + ": " + error.message());
    }
    return {};
}

PdfItemResult SaveItemAsPdf(PdfPrinter& printer, const std::filesystem::path& mht_file,
                            const std::filesystem::path& pdf_target, const PdfTimeLimits& limits) {
    if (!printer.PreparePdfOutput()) return Failed(PdfItemOutcome::kNoGhostscript, printer.LastError());
    if (!printer.ArmPdfPrinting()) return Failed(PdfItemOutcome::kNoGhostscript, printer.LastError());
    return PrintViaHelperProcess(printer, mht_file, pdf_target, limits);
}

}  // namespace pst
