// Mailbox names on the IMAP wire: the modified UTF-7 of RFC 3501 (5.1.3).
// Printable US-ASCII stands for itself ("&" is written "&-"); every other
// run of characters is UTF-16 (surrogate pairs above U+FFFF) in base64 with
// "," for "/", no padding, between "&" and "-".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pst {

// Encodes UTF-8 text. Malformed UTF-8 is encoded as U+FFFD.
std::string EncodeModifiedUtf7(std::string_view utf8);

// Decodes a name as a server sends it; nothing when the name is not valid
// modified UTF-7 (8-bit bytes, an unterminated or badly padded run, a run that
// is empty or holds printable ASCII, two runs back to back).
std::optional<std::string> DecodeModifiedUtf7(std::string_view wire);

}  // namespace pst
