// The field lines of a contact, distribution list, task, journal entry or
// calendar item (the item text the job file carries) in the HTML and MHTML
// documents the engine writes, so that a saved page, and the PDF printed
// from it, shows the item's fields and not only its header.
//
// Saved MHTML pages also get the program's content policy (no scripts, no
// remote loads) in each of their HTML parts.
//
// The fields become a table of label and value rows. The table is plain
// ASCII (every other character a numeric character reference), so it reads
// the same in a page of any ASCII-compatible charset: it can be put into an
// item's own HTML body without converting that body.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/opening/item_field_text.h"
#include "tools/pst_engine/item_job_reader.h"

namespace pst::engine_process {

// The field lines of the item text of a job file, dates (written there as
// FILETIME numbers) as local date texts; none without one (mail has no
// item text).
std::vector<ItemFieldLine> ItemFieldLines(const std::optional<ItemJobFacts>& job);

// The table; empty when there are no fields.
std::string ItemFieldTable(const std::vector<ItemFieldLine>& fields);

// The page with the table at the start of its body: after the <body> tag,
// else after </head>, else before everything.
std::string InsertAtBodyStart(std::string_view html, std::string_view table);

// The page with a declaration of its charset at the start of its head
// (else after its <html> tag, else before everything) when its first 4 KiB
// name no charset, so that the page read on its own, as a saved HTML file
// is, decodes as its message said. charset is reduced to the characters a
// charset name has.
std::string DeclareHtmlCharset(std::string_view html, std::string_view charset);

// The item's MIME message with the fields at the top of its body: in its
// first HTML part when it has one, else its first text part becomes an HTML
// part holding the fields above the text; a multipart message without
// either gets an HTML part of its own first. The message is returned
// unchanged when there are no fields or it cannot be read.
std::string AddItemFieldsToMessage(std::string_view mime_text, const std::vector<ItemFieldLine>& fields);

// The item's MIME message with the content policy (export/
// page_content_policy.h) at the start of each HTML part that is no
// attachment; the parts' text is otherwise unchanged. The message is
// returned unchanged when it has no such part or cannot be read.
std::string AddContentPolicyToMessage(std::string_view mime_text);

}  // namespace pst::engine_process
