// The save-as documents the engine process writes from an item's message
// model: plain text, HTML and RTF (also used for the DOC type: Word reads
// RTF under that name). Each begins with the item's header lines (From,
// Sent, To, Cc, Subject, and the names of its attachments, which these
// documents cannot hold), then the fields of a contact, distribution list,
// task, journal entry or calendar item (the job file's item text, read by
// ItemFieldLines in tools/pst_engine/item_field_html.h: the same lines in every
// type), then its body. Where a document needs the body as text and the item
// has no text body, the text of its RTF or HTML body stands in for it.
#pragma once

#include <string>
#include <vector>

#include "export/opening/item_field_text.h"
#include "writer/out_message.h"

namespace pst::engine_process {

// UTF-8 text with a byte-order mark, CR LF line ends; the fields as
// "Label: value" lines between the header lines and the body.
std::string FormatItemText(const writer::OutMessage& message, const std::vector<ItemFieldLine>& fields = {});
// The item's HTML body when it has one (its charset declared in it when it
// declares none, and the pictures it shows by "cid:" links put into it: the
// file stands alone), else its text body in a page of its
// own (UTF-8); the header lines and the fields come first in the body, as
// tables (tools/pst_engine/item_field_html.h).
std::string FormatItemHtml(const writer::OutMessage& message, const std::vector<ItemFieldLine>& fields = {});
// Whether the page FormatItemHtml makes of the message may show pictures of
// its attachments by "cid:" links: only then does it read their bytes.
bool ItemHtmlLinksContentIds(const writer::OutMessage& message);
// The item's own RTF body when it holds one that decodes whole, with the
// header lines and the fields as paragraphs (bold label, tab, value) at the
// start of its text; else an RTF document of those paragraphs and the text
// body. Characters beyond ASCII are \uN escapes.
std::string FormatItemRtf(const writer::OutMessage& message, const std::vector<ItemFieldLine>& fields = {});

}  // namespace pst::engine_process
