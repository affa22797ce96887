// The compressed RTF body (0x1009) as a new file carries it. A value copied
// from a damaged source may say in its header that it holds 4 GiB of text
// or none at all; readers that believe the header then reserve gigabytes or
// show nothing. So the value is decoded first: an intact one (sizes, end
// marker and CRC as the header says) is carried as it is; one whose text
// could be decoded despite the damage is replaced by that text encoded
// anew under a header that matches it; one that gives no text at all is left
// out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "writer/out_message.h"

namespace pst::writer {

enum class RtfBodyAction {
    kKeep,     // the value is intact: store it unchanged
    kReplace,  // store `replacement` instead
    kLeaveOut, // no RTF text can be had from the value
};

struct CheckedRtfBody {
    RtfBodyAction action = RtfBodyAction::kKeep;
    OutValue replacement;
};

// Checks a compressed RTF value (its bytes in memory or in its file).
// Throws WriteError when the value's file cannot be read.
CheckedRtfBody CheckRtfBody(const OutValue& value);

// A compressed ("LZFu") RTF value of text made of literal tokens only, closed
// by the end marker, with the sizes and CRC of its data. (Some readers check
// the CRC of an uncompressed "MELA" value against its data although the
// format has 0 there, so the compressed form is the one every reader takes.)
std::vector<std::uint8_t> LiteralRtfValue(std::span<const std::uint8_t> text);

}  // namespace pst::writer
