// Saving one item as a PDF file from its MHTML file: the print helper prints
// the MHTML to a print file, the converter turns that into the job's PDF
// with Ghostscript (each is one program serving all of a printer's jobs, see
// export/pdf/print_helper_session.h), and only when both have answered within
// their time and left a PDF is it copied to the target. Every job has its own print
// and PDF files in the printer's private folder, deleted when the job ends,
// so an item never receives another item's PDF. Consecutive items overlap
// (PdfItemQueue).
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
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

// Items saved as PDF files one after the other, with the two helpers working
// at once: while the converter turns one item's print file into its PDF, the
// print helper prints the next item, and the caller prepares the one after
// (the engine writes its MHTML file). Each item is a job with its own print
// file, argument file and PDF file in the printer's folder (deleted when the
// job ends), so no job ever takes another's. The outcomes come in the order
// the items were handed over, each with its own reason; the caller's
// while_waiting runs whenever the queue waits for a helper.
//
// At most two jobs are in the helpers' hands (one printing, one converting);
// the caller takes each outcome before it hands over many more, so what is
// kept stays small.
class PdfItemQueue {
public:
    PdfItemQueue(PdfPrinter& printer, PdfTimeLimits limits);
    // The jobs still in the helpers' hands are given up: a helper that has
    // one is ended (it is started again for the next job), and the jobs'
    // files go; no PDF of theirs is written.
    ~PdfItemQueue();
    PdfItemQueue(const PdfItemQueue&) = delete;
    PdfItemQueue& operator=(const PdfItemQueue&) = delete;

    // Hands an item over: waits until the print helper has printed the item
    // before, gives it this item's MHTML file, then waits until the
    // converter has converted the item before that and gives it the item
    // before's print file; returns while both work. The item's PDF is
    // written to pdf_target once converted. With remove_message_file the
    // MHTML file is deleted once printed (or once the job ends otherwise).
    void Add(const std::filesystem::path& mht_file, const std::filesystem::path& pdf_target,
             bool remove_message_file = false);
    // The items handed over whose outcome was not taken yet.
    std::size_t Waiting() const { return jobs_.size(); }
    // The outcome of the earliest item handed over, waiting for it as
    // needed (a failure when there is none).
    PdfItemResult TakeOldest();

private:
    // Where a job is: in the print helper's hands, printed and waiting for
    // the converter, in the converter's hands, or ended with its outcome.
    enum class Stage { kPrinting, kPrinted, kConverting, kDone };
    struct Job;
    // Waits for the print helper's job and hands its print file on.
    void FinishPrinting();
    // Waits for the converter's job and writes its PDF.
    void FinishConverting();
    // Gives the earliest printed job to the converter when it is free.
    void ConvertNextPrinted();
    // The earliest job at that stage.
    Job* FindJob(Stage stage) const;

    PdfPrinter& printer_;
    PdfTimeLimits limits_;
    std::deque<std::unique_ptr<Job>> jobs_;
};

}  // namespace pst
