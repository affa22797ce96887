// A small RTF reader for message bodies: the RTF a message stores (after
// engine/ltp/compressed_rtf.h has decoded it) becomes HTML and plain text.
//
// Most mail RTF only carries another body: RTF written from HTML
// (\fromhtml1) or from plain text (\fromtext) keeps the original inside it
// by the published RTF-encapsulation rules, and the reader takes that
// original out exactly:
//   - the HTML's markup sits in {\*\htmltagN ...} groups and is copied as it
//     is (\par as CR LF, \tab as TAB, \'hh and \uN as their characters);
//   - text between those groups is the original's text, except where
//     \htmlrtf (or \htmlrtf1) ... \htmlrtf0 marks RTF that only renders it;
//     that flag is carried into and restored out of groups like any toggle;
//   - {\*\mhtmltag ...} holds the tag that follows it with its links
//     rewritten for MHTML: the following \htmltag has the original, so the
//     rewritten copy is not used.
// Any other RTF becomes simple HTML: paragraphs, bold, italic and underline.
//
// Text is read in the code page of the current font (\fcharset or \cpg in
// the font table), else the document's \ansicpg (the system's ANSI code page
// when it has none); \uN gives Unicode and skips the \ucN fallback
// characters after it.
//
// The input is untrusted: nesting is kept on an explicit stack with a depth
// bound, the work is linear in the input, and every output stays within a
// small multiple of the input's size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pst {

enum class RtfOrigin { kHtml, kText, kRtf };  // what the RTF carries: \fromhtml1, \fromtext, or plain RTF

struct RtfDocument {
    RtfOrigin origin = RtfOrigin::kRtf;
    std::string html;    // UTF-8 HTML: the encapsulated HTML, or simple HTML made from the RTF or text
    std::string text;    // UTF-8 plain text of the body
    bool complete = true;  // false when the stream ended early or was damaged (best-effort result)
};

// Groups nested deeper than this are damage: their content is dropped.
inline constexpr std::size_t kMaxRtfGroupDepth = 512;

// Reads rtf, the decompressed RTF bytes. Lines of the plain text end in CR LF.
// For RTF that carries HTML, text is the RTF's own rendering of it (the HTML
// markup left out); for RTF that carries text, html is that text as a
// preformatted HTML page.
RtfDocument ReadRtf(std::string_view rtf);

// A plain text as a small HTML page (UTF-8, escaped, line breaks and runs of
// spaces kept).
std::string PlainTextToHtml(std::string_view text);

}  // namespace pst
