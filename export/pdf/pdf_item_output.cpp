/*
 * Runs each item's PDF job through the two helper sessions as a pipeline. Add waits for the
 * printing job, starts the new item printing, then waits for the converting job and hands the
 * earliest printed job to the converter. Jobs sit in jobs_ in hand-over order and move from
 * kPrinting to kPrinted, kConverting and kDone; FindJob picks the earliest at a stage, so one job
 * at most prints and one at most converts. TakeOldest drives the front job to kDone and pops it,
 * and a job's files are deleted by Done or its destructor, whichever comes first.
 */
#include "export/pdf/pdf_item_output.h"

#include <fstream>
#include <iterator>
#include <utility>

#include "export/pdf/pdf_printer.h"
#include "platform/child_process.h"
#include "platform/destination_folder.h"

namespace pst {

namespace {

// 2^31 bytes; a converter output that is larger, or empty, is reported as no PDF, which also
// bounds the whole-file read below.
constexpr std::uintmax_t kMaxPdfSize = std::uintmax_t{1} << 31;

PdfItemResult Failed(PdfItemOutcome outcome, std::string reason) { return {outcome, std::move(reason)}; }

// The reason of a print helper's job that did not print.
PdfItemResult PrintFailure(const PrintJobResult& rendered) {
    // Callers pass only outcomes other than kPrinted; kPrinted breaks out to the default result
    // (kSaved, empty reason).
    switch (rendered.outcome) {
        case PrintJobOutcome::kPrinted: break;
        // A timeout keeps its own outcome, kTimedOut, apart from other helper failures.
        case PrintJobOutcome::kTimedOut:
            return Failed(PdfItemOutcome::kTimedOut, "The print helper did not finish in time");
        case PrintJobOutcome::kNotStarted:
            return Failed(PdfItemOutcome::kHelperFailed, "The print helper could not be started: " + rendered.reason);
        // An ended helper and a failed job both count as kHelperFailed, with the helper's reason
        // appended.
        case PrintJobOutcome::kEnded:
        case PrintJobOutcome::kFailed:
            return Failed(PdfItemOutcome::kHelperFailed, "The print helper failed: " + rendered.reason);
    }
    return {};
}

// The reason of a converter's job that did not convert.
PdfItemResult ConvertFailure(const PrintJobResult& converted) {
    // Same mapping as PrintFailure, with the converter's outcome kConverterFailed and its wording.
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
    return {};
}

// Copies the converter's PDF to its target. The PDF is a new file in its
// folder: it gets its name only when whole, and never replaces (or follows)
// what has that name.
PdfItemResult PublishConvertedPdf(const std::filesystem::path& pdf, const std::filesystem::path& pdf_target) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(pdf, error);
    if (error || size == 0 || size > kMaxPdfSize) return Failed(PdfItemOutcome::kEmptyOutput, "No PDF was made");
    std::ifstream in(pdf, std::ios::binary);
    // Reads the whole file; a read shorter than the size measured above, or bytes not starting
    // with "%PDF-", means no usable PDF.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != size || bytes.compare(0, 5, "%PDF-") != 0) {
        return Failed(PdfItemOutcome::kEmptyOutput, "The converter's output is not a PDF file");
    }
    // Folder, new file, write and publish run in turn; the first that fails stops the rest, and
    // the reason carries error's message.
    const auto folder = DestinationFolder::Open(pdf_target.parent_path(), error, false);
    std::unique_ptr<DestinationFile> file = folder ? folder->BeginFile(pdf_target.filename().string(), error) : nullptr;
    if (!file || !file->Write(bytes, error) || !file->Publish(false, error)) {
        return Failed(PdfItemOutcome::kCannotWrite, "Cannot write " + pdf_target.string() + ": " + error.message());
    }
    return {};
}

// Errors are ignored; an empty path, such as one already emptied by std::exchange, is skipped.
void RemovePdfJobFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!path.empty()) std::filesystem::remove(path, error);
}

}  // namespace

// One item handed to the queue, with its job's files, which go however the
// job ends.
struct PdfItemQueue::Job {
    std::filesystem::path message_file;
    bool remove_message_file = false;
    std::filesystem::path target;
    std::filesystem::path pdf, printed, arguments;  // the job's own, in the printer's folder
    // kDone until printing starts, so a job that fails while being set up needs only Done.
    Stage stage = Stage::kDone;
    PdfItemResult result;

    Job() = default;
    // Not copyable: the destructor deletes the job's files, so a copy would delete them twice.
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    // A job dropped unfinished, as when the queue is destroyed, still leaves no files behind.
    ~Job() { RemoveFiles(); }

    void MessagePrinted() {
        // The path is emptied on the first call, so the MHTML file is removed once, and only when
        // the caller asked for it.
        if (remove_message_file) RemovePdfJobFile(std::exchange(message_file, {}));
    }
    void RemoveFiles() {
        MessagePrinted();
        for (std::filesystem::path* path : {&pdf, &printed, &arguments}) RemovePdfJobFile(std::exchange(*path, {}));
    }
    // Records the outcome and deletes the job's files; on success the PDF was already copied to
    // the target.
    void Done(PdfItemResult outcome) {
        result = std::move(outcome);
        stage = Stage::kDone;
        RemoveFiles();
    }
};

PdfItemQueue::PdfItemQueue(PdfPrinter& printer, PdfTimeLimits limits) : printer_(printer), limits_(std::move(limits)) {}

PdfItemQueue::~PdfItemQueue() {
    // Only the helper sessions are told; jobs_ is destroyed after this body, deleting every job's
    // files.
    if (FindJob(Stage::kPrinting)) printer_.PrintHelper().AbandonJob(limits_.while_waiting);
    if (FindJob(Stage::kConverting)) printer_.Converter().AbandonJob(limits_.while_waiting);
}

// Scans from the front, so the earliest job at that stage is returned.
PdfItemQueue::Job* PdfItemQueue::FindJob(Stage stage) const {
    for (const auto& job : jobs_) {
        if (job->stage == stage) return job.get();
    }
    return nullptr;
}

void PdfItemQueue::Add(const std::filesystem::path& mht_file, const std::filesystem::path& pdf_target,
                       bool remove_message_file) {
    // The print helper takes one job at a time.
    FinishPrinting();
    // The job is queued before any check, so even a set-up failure yields an outcome in hand-over
    // order from TakeOldest.
    auto job = std::make_unique<Job>();
    job->message_file = mht_file;
    job->remove_message_file = remove_message_file;
    job->target = pdf_target;
    Job& added = *job;
    jobs_.push_back(std::move(job));
    // PreparePdfOutput numbers fresh output and argument paths; ArmPdfPrinting writes this job's
    // argument file.
    if (!printer_.PreparePdfOutput() || !printer_.ArmPdfPrinting()) {
        added.Done(Failed(PdfItemOutcome::kNoGhostscript, printer_.LastError()));
    } else {
        added.pdf = printer_.OutputFile();
        added.arguments = printer_.GetGsArgumentFilePath();
        // The print file is named after the job's PDF, e.g. job-3.pdf gives job-3.print; a
        // leftover file of that name is removed so it cannot pass for the helper's output.
        added.printed = added.pdf;
        added.printed.replace_extension(".print");
        RemovePdfJobFile(added.printed);
        std::error_code error;
        // The helper is not started for a missing MHTML file; Done deletes the argument file
        // already written.
        if (!std::filesystem::is_regular_file(mht_file, error)) {
            added.Done(Failed(PdfItemOutcome::kNoMessageFile, "The item's MHTML file is missing"));
        } else {
            printer_.PrintHelper().BeginPrint(printer_.Setup().print_helper, mht_file, added.printed,
                                              limits_.print_helper, limits_.while_waiting);
            added.stage = Stage::kPrinting;
        }
    }
    // While this item prints, the one before is converted.
    FinishConverting();
    // The new item is still printing, so the printed job handed on here is the one before it.
    ConvertNextPrinted();
}

PdfItemResult PdfItemQueue::TakeOldest() {
    // An empty queue gives a failure, not a wait.
    if (jobs_.empty()) return Failed(PdfItemOutcome::kNoGhostscript, "No PDF job is prepared");
    Job& oldest = *jobs_.front();
    // Each pass advances the oldest job, e.g. kPrinting to kPrinted to kConverting on one pass,
    // then kDone on the next.
    while (oldest.stage != Stage::kDone) {
        // The jobs go through the helpers in order: no job after the oldest
        // is in the converter's hands while the oldest is not done.
        const Stage before = oldest.stage;
        if (oldest.stage == Stage::kPrinting) FinishPrinting();
        if (oldest.stage == Stage::kConverting) FinishConverting();
        ConvertNextPrinted();
        // A pass that changed nothing would loop forever, so the job is ended as failed.
        if (oldest.stage == before) {
            oldest.Done(Failed(PdfItemOutcome::kConverterFailed, "The PDF converter was not given the item"));
        }
    }
    // The result is moved out before pop_front destroys the job and its files.
    PdfItemResult result = std::move(oldest.result);
    jobs_.pop_front();
    return result;
}

void PdfItemQueue::FinishPrinting() {
    Job* job = FindJob(Stage::kPrinting);
    if (!job) return;
    const PrintJobResult rendered = printer_.PrintHelper().AwaitJob(limits_.while_waiting);
    // The MHTML file is released once the helper answers, whatever the outcome.
    job->MessagePrinted();
    if (rendered.outcome != PrintJobOutcome::kPrinted) {
        job->Done(PrintFailure(rendered));
        return;
    }
    std::error_code error;
    // A missing print file sets error; one of size zero counts as nothing written.
    if (std::filesystem::file_size(job->printed, error) == 0 || error) {
        job->Done(Failed(PdfItemOutcome::kHelperFailed, "The print helper wrote nothing"));
        return;
    }
    job->stage = Stage::kPrinted;
}

void PdfItemQueue::ConvertNextPrinted() {
    // The converter takes one job at a time; the earliest printed job waits for the next call.
    if (FindJob(Stage::kConverting)) return;
    Job* job = FindJob(Stage::kPrinted);
    if (!job) return;
    // Each job passes its own argument and print files, so the converter never reads another
    // job's.
    printer_.Converter().BeginConvert(printer_.Setup().converter, job->arguments, job->printed, limits_.converter,
                                      limits_.while_waiting);
    job->stage = Stage::kConverting;
}

void PdfItemQueue::FinishConverting() {
    Job* job = FindJob(Stage::kConverting);
    if (!job) return;
    const PrintJobResult converted = printer_.Converter().AwaitJob(limits_.while_waiting);
    if (converted.outcome != PrintJobOutcome::kPrinted) {
        job->Done(ConvertFailure(converted));
        return;
    }
    // The converter finished, so the job's PDF is checked and copied to the target, and Done
    // records how that went.
    job->Done(PublishConvertedPdf(job->pdf, job->target));
}

}  // namespace pst
