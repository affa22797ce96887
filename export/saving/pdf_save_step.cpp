#include "export/saving/pdf_save_step.h"

#include <memory>

#include "export/engine_client/engine_protocol.h"
#include "export/pdf/pdf_item_output.h"
#include "export/pdf/pdf_printer.h"
#include "export/saving/save_pipeline.h"
#include "export/saving/save_run.h"
#include "export/opening/work_files.h"

namespace pst {

EngineItemStep MakePdfItemStep() {
    auto printer = std::make_shared<std::unique_ptr<PdfPrinter>>();
    return [printer](SaveRun& run, const std::filesystem::path& message_file,
                     const EngineItemWriter& write) -> ItemDelivery {
        if (!*printer) {
            PdfPrinterSetup setup = DefaultPdfPrinterSetup(run.services.prompter);
            if (!run.services.print_helper.empty()) setup.print_helper = run.services.print_helper;
            if (!run.services.pdf_converter.empty()) setup.converter = run.services.pdf_converter;
            // The window stays responsive while Ghostscript is first asked
            // and while the helpers end with the printer, which goes with
            // the save's target, before the run.
            if (run.services.abort_poll) setup.while_waiting = [&run] { (void)run.services.abort_poll(); };
            std::error_code error;
            *printer = PdfPrinter::Create(std::move(setup), error);
            if (!*printer) {
                return ItemDelivery::Failed(SaveFailureReason::kPdfFailed,
                                            "no private folder for the PDF printer: " + error.message());
            }
        }
        const std::filesystem::path mht = NumberedFilePath(run, ".MHT");
        const TempFileGuard mht_guard(mht);
        ItemDelivery written = write(mht, engine_item_type::kMhtml);
        if (!written.saved) return written;
        const std::filesystem::path pdf = NumberedFilePath(run, ".pdf");
        // The window stays responsive while the helper and the converter
        // work (seconds per item): its pending events run meanwhile.
        PdfTimeLimits limits;
        if (run.services.abort_poll) limits.while_waiting = [&run] { (void)run.services.abort_poll(); };
        const PdfItemResult result = SaveItemAsPdf(**printer, mht, pdf, limits);
        if (!result.Saved()) return ItemDelivery::Failed(SaveFailureReason::kPdfFailed, result.reason);
        return ItemDelivery::Saved(pdf);
    };
}

}  // namespace pst
