// The subject a message's transport headers still give when noise took the
// subject out of its own property context. The Subject field is the
// message's subject as it arrived; it is taken only when its text (or, with
// a reply or forward prefix such as "RE: ", the text after the prefix)
// still stands in the message's own heap, encoded as the file stores text:
// the subject's own item or its conversation topic. A field whose text the
// heap does not hold (a subject changed after arrival) is no value of the
// message's, and is left out.
#pragma once

#include <cstdint>
#include <span>

#include "engine/ltp/property_bag.h"

namespace pst {

// Adds to bag the subject of its transport headers when bag has no subject
// and the text is found in node_data (the message's node data, 8-bit text
// in the system's code page when ansi, else UTF-16LE). True when added.
bool FillSubjectFromTransportHeaders(CPropertyBag& bag, std::span<const std::uint8_t> node_data, bool ansi);

}  // namespace pst
