// A fast reader of the MIME messages the engine is given: it finds the
// header fields (with their folded lines), the parts of multiparts by
// their boundaries and the transfer encoding of each part itself, hands
// only the values of the few fields the engine uses to the MIME library's
// field parsers (a plain ASCII subject it takes as it stands, and values
// that repeat are parsed once), and leaves every part's contents encoded
// in the message text until they are asked for (an attachment a text
// document only names is never decoded).
//
// It reads a message only where it is certain to read it as the library
// does: every header line a field or the continuation of one, every
// occurrence of a boundary a delimiter line of its multipart, every
// multipart closed, every transfer encoding one it knows, every encoded
// word one the library parses without failing. Anything else (damaged
// text, unusual forms) makes it answer nothing, and the caller reads that
// message with the library (ReadMimeFacts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/pst_engine/mime_facts.h"

namespace pst::engine_process {

// The facts of the message; nothing when it is not read with certainty.
// The parts' encoded contents point into text, which must outlive them.
std::optional<MimeFacts> ReadMimeFactsFast(std::string_view text);

// Base64 of clean lines (only the alphabet, line breaks, and padding at the
// end) decoded; nothing for anything else.
std::optional<std::string> DecodeBase64Strictly(std::string_view encoded);
// The same straight into a byte buffer (a large attachment is not copied
// again); false, out in no particular state, where the above gives nothing.
bool DecodeBase64Strictly(std::string_view encoded, std::vector<std::uint8_t>& out);
// Whether base64 may be decoded 64 letters at a time where the processor can
// (it may by default; tests turn it off to compare both ways); the previous
// setting.
bool AllowVectorBase64Decoding(bool allow);
// Quoted-printable decoded where every "=" starts a soft line break or two
// upper-case hexadecimal digits; nothing otherwise.
std::optional<std::string> DecodeQuotedPrintableStrictly(std::string_view encoded);
bool DecodeQuotedPrintableStrictly(std::string_view encoded, std::vector<std::uint8_t>& out);

}  // namespace pst::engine_process
