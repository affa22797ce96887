#include "export/saving/pdf_save_step.h"

#include <deque>
#include <memory>

#include "engine/session/pst_recovery.h"
#include "export/engine_client/engine_protocol.h"
#include "export/pdf/pdf_item_output.h"
#include "export/pdf/pdf_printer.h"
#include "export/saving/save_pipeline.h"
#include "export/saving/save_run.h"
#include "export/opening/work_files.h"

namespace pst {

namespace {

// An item's print and conversion go on while the engine writes the next
// item's MHTML file: besides the item whose outcome is being taken, one is
// printed and one converted.
constexpr std::size_t kPdfItemsPending = 3;

// What the step keeps from item to item: the printer and its queue, made at
// the first item, and the PDF paths of the items pending, earliest first.
struct PdfSaveStepState {
    std::unique_ptr<PdfPrinter> printer;
    std::unique_ptr<PdfItemQueue> queue;
    std::deque<std::filesystem::path> targets;
    unsigned mht_files = 0;  // made so far, which numbers the next one

    // The queue (and the helpers' jobs) goes before the printer it uses.
    ~PdfSaveStepState() { queue.reset(); }
};

// Makes the printer and its queue for the save's first item; an error
// text when the printer's private folder cannot be made.
std::optional<std::string> StartPdfPrinter(PdfSaveStepState& state, SaveRun& run) {
    PdfPrinterSetup setup = DefaultPdfPrinterSetup(run.services.prompter);
    // The printer's folder, which holds the items' MHTML files too, lies in
    // the session's work folder: the engine writes there, nothing of an
    // item's content lands in the output folder on its way to PDF, and what
    // a killed save leaves goes with the work folder at the next start. The
    // openings of the items leave it alone.
    const std::filesystem::path work = run.session.GetWorkFolder();
    if (!work.empty()) setup.parent_folder = work;
    if (!run.services.print_helper.empty()) setup.print_helper = run.services.print_helper;
    if (!run.services.pdf_converter.empty()) setup.converter = run.services.pdf_converter;
    // The window stays responsive while Ghostscript is first asked and
    // while the helpers end with the printer, which goes with the save's
    // target, before the run.
    if (run.services.abort_poll) setup.while_waiting = [&run] { (void)run.services.abort_poll(); };
    setup.give_up_waits = run.services.give_up_helper_waits;
    std::error_code error;
    state.printer = PdfPrinter::Create(std::move(setup), error);
    if (!state.printer) return "no private folder for the PDF printer: " + error.message();
    if (state.printer->Folder().parent_path() == work) {
        run.opening.kept_work_files.push_back(state.printer->Folder().filename().string());
    }
    // The window stays responsive while the helper and the converter work
    // (seconds per item): its pending events run meanwhile.
    PdfTimeLimits limits;
    if (run.services.abort_poll) limits.while_waiting = [&run] { (void)run.services.abort_poll(); };
    state.queue = std::make_unique<PdfItemQueue>(*state.printer, std::move(limits));
    return std::nullopt;
}

}  // namespace

EngineItemStep MakePdfItemStep() {
    auto state = std::make_shared<PdfSaveStepState>();
    EngineItemStep step;
    step.most_pending = kPdfItemsPending;
    step.deliver = [state](SaveRun& run, const std::filesystem::path&, const EngineItemWriter& write) -> ItemDelivery {
        if (!state->printer) {
            if (const std::optional<std::string> failure = StartPdfPrinter(*state, run)) {
                return ItemDelivery::Failed(SaveFailureReason::kPdfFailed, *failure);
            }
        }
        const std::filesystem::path mht = state->printer->Folder() / (std::to_string(++state->mht_files) + ".MHT");
        TempFileGuard mht_guard(mht);
        ItemDelivery written = write(mht, engine_item_type::kMhtml);
        if (!written.saved) return written;
        const std::filesystem::path pdf = NumberedFilePath(run, ".pdf");
        // The queue deletes the MHTML file once it is printed.
        state->queue->Add(mht, pdf, true);
        mht_guard.Assign({});
        state->targets.push_back(pdf);
        return ItemDelivery::Pending();
    };
    step.finish = [state](SaveRun&) -> ItemDelivery {
        if (!state->queue || state->targets.empty()) {
            return ItemDelivery::Failed(SaveFailureReason::kPdfFailed, "No PDF job is prepared");
        }
        const std::filesystem::path pdf = std::move(state->targets.front());
        state->targets.pop_front();
        const PdfItemResult result = state->queue->TakeOldest();
        if (!result.Saved()) return ItemDelivery::Failed(SaveFailureReason::kPdfFailed, result.reason);
        return ItemDelivery::Saved(pdf);
    };
    return step;
}

}  // namespace pst
