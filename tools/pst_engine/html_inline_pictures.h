// The pictures an item's HTML body shows by "cid:" links to its attachments,
// put into the saved page itself as data: addresses. A saved HTML file
// stands alone: a browser cannot resolve a content id, so without this every
// picture of the mail would show as a broken image.
//
// Only attachments that are pictures (their MIME tag, else their file
// name's extension) and whose content id the page names are inlined, each
// up to a bound; everything else in the page stays as it was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "writer/out_message.h"

namespace pst::engine_process {

// A picture larger than this keeps its cid: link.
inline constexpr std::size_t kMaxInlinedPictureBytes = 16u << 20;

// Whether the page links anything by a "cid:" address (in any case): a page
// that does not is written as it is.
bool PageLinksContentIds(std::string_view html);
// Whether the attachment is a picture a page may show: its MIME tag, else
// its file name's extension, names one.
bool IsInlinablePicture(const writer::OutAttachment& attachment);

// html: the page as it will be written (its own charset; the links are
// ASCII).
std::string InlineContentIdPictures(std::string html, const writer::OutMessage& message);

}  // namespace pst::engine_process
