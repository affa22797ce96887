// The save-as documents the engine process writes from an item's message
// model: plain text, HTML and RTF (also used for the DOC type: Word reads
// RTF under that name). Each begins with the item's header lines (From,
// Sent, To, Cc, Subject) followed by its body.
#pragma once

#include <string>
#include <vector>

#include "export/item_field_text.h"
#include "writer/out_message.h"

namespace pst::engine_process {

// UTF-8 text with a byte-order mark, CR LF line ends.
std::string FormatItemText(const writer::OutMessage& message);
// The item's HTML body when it has one, else its header lines and text body
// in a page of its own (UTF-8). The item's fields (a contact's, a task's...),
// when given, come first in the body as a table (tools/engine/item_field_html.h).
std::string FormatItemHtml(const writer::OutMessage& message, const std::vector<ItemFieldLine>& fields = {});
// The item's own RTF body when it holds one that decodes whole, else an RTF
// document of the header lines and the text body.
std::string FormatItemRtf(const writer::OutMessage& message);

}  // namespace pst::engine_process
