// The page the print helper prints for an item's MHTML file: the item's
// header lines (From, Sent, To, Cc, Subject, Attachments) above its body.
//
// The body is the message's first HTML part, else its first text part (as
// preformatted text). "cid:" links of the HTML are replaced by data: links
// that carry the parts they name, so the page needs nothing outside itself;
// a content security policy at its top forbids every other load and every
// script. The page is UTF-8 whatever the parts' charsets were.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pst {

// The page; nullopt with error set when the text is no MIME message.
std::optional<std::string> BuildPrintPage(std::string_view mime_text, std::string& error);

}  // namespace pst
