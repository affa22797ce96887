// Direct composition of an item's MIME message: the text is written straight
// into one string, header by header and part by part, with no tree of
// message objects between. It writes the same bytes, field for field and
// fold for fold, as the composition through the MIME library in
// mime_message_builder.cpp (only the random multipart boundary differs, in
// the same form), for the shapes the items of a store have. A subject or an
// attachment name it does not write itself (encoded words, unusual
// characters) is that one field as the library writes it, and an attached
// message is the library's text of it, as the library composition does;
// for a message whose text it cannot be sure of (unusual charsets, media
// types or content ids) it gives nothing, and the caller composes that
// message through the library.
//
// Saving through the engine, attachments may be carried unencoded
// (MhtRequest::unencoded_attachments): the engine needs their bytes, not
// the text of a mail.
//
// It keeps no state between calls: openings on several threads may compose
// at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "export/opening/mime_message_builder.h"

namespace pst {

// The body of a composed message as it goes into its text part: bytes in
// charset, and the part's media type ("text/plain" or "text/html").
struct MimeBodyText {
    std::string_view bytes;
    std::string_view media_type;
    std::string_view charset;
};

// Gives the multipart boundaries to try, one per call ("=_" and 48
// characters); none: random ones.
using MimeBoundarySource = std::function<std::string()>;

// The request's message, its recipients completed when the request asks
// for it; nothing when the message has a shape this composer leaves to the
// library, or when every boundary tried occurs in an attachment carried
// unencoded (MhtRequest::unencoded_attachments).
std::optional<std::string> ComposeMimeDirectly(const MhtRequest& request, const MimeBodyText& body,
                                               const MimeBoundarySource& boundaries = {});

}  // namespace pst
