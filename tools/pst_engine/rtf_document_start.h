// Where the text of an RTF document begins, so that paragraphs of our own
// (an item's header lines and fields) can be put in front of a message's
// own RTF body.
//
// An RTF document is one group: "{\rtf1", then header words and header
// groups (font, colour and style tables, document information, "{\*...}"
// destinations), then its text. The text begins at the first token that is
// not part of that header: a character, a control symbol ("\'e9", "\~"), a
// control word that writes or starts text ("\par", "\pard", "\u", "\tab",
// "\htmlrtf"...), or a group that is no header table. Formatting words met
// before it ("\f0", "\fs20", "\viewkind4") are passed over; a group of our
// own that resets the formatting is not disturbed by them.
//
// RTF that carries another body (\fromhtml1, \fromtext, the published
// RTF-encapsulation rules) reads every character outside \htmlrtf as the
// original's text: paragraphs put into such a document are marked \htmlrtf,
// so that readers taking the original out do not see them.
//
// The input is untrusted: the walk is linear, with no recursion, and a
// document that ends inside its header gives no start.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pst::engine_process {

struct RtfDocumentStart {
    std::size_t offset = 0;        // where the text begins (at most before the document's last '}')
    bool carries_other_body = false;  // \fromhtml or \fromtext in the header
};

// Nothing when rtf is no "{\rtf" document or its header never ends.
std::optional<RtfDocumentStart> FindRtfDocumentStart(std::string_view rtf);

// rtf with paragraphs (RTF text: "{\b From:}\tab ...\par") in a group of
// their own at the start of its text, with the formatting reset; nothing
// when the document's start cannot be found.
std::optional<std::string> InsertAtRtfDocumentStart(std::string_view rtf, std::string_view paragraphs);

}  // namespace pst::engine_process
