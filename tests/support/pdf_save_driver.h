// One item saved as a PDF on its own, as the tests drive the printer: a
// queue of one item, taken at once.
#pragma once

#include <filesystem>

#include "export/pdf/pdf_item_output.h"

namespace pst {

// Prepares the item's job, prints and converts it and writes the PDF to
// pdf_target.
inline PdfItemResult SaveItemAsPdf(PdfPrinter& printer, const std::filesystem::path& mht_file,
                                   const std::filesystem::path& pdf_target, const PdfTimeLimits& limits = {}) {
    PdfItemQueue queue(printer, limits);
    queue.Add(mht_file, pdf_target);
    return queue.TakeOldest();
}

}  // namespace pst
