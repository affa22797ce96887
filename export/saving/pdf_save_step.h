// The PDF route of a save: for each item the engine process writes the item
// as an MHTML file ("<n>.MHT" in the PDF printer's private folder, which lies
// in the session's work folder), which is printed and converted
// to "<n>.pdf" (export/pdf/pdf_item_output.h) and then deleted. An item whose PDF
// cannot be made is reported as failed with the reason; nothing of an
// earlier item is ever taken for it. An item is printed and converted while
// the engine writes the next item's MHTML file (export/pdf/pdf_item_output.h):
// its outcome is left pending, and the items' outcomes come in their order.
#pragma once

#include "export/saving/item_delivery.h"

namespace pst {

// The per-item step of the engine route for PDF output. The PDF printer's
// private folder is made at the first item and removed with the step.
EngineItemStep MakePdfItemStep();

}  // namespace pst
