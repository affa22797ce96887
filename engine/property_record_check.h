// Which records of a property context can be trusted when its block may be
// damaged. Each record of a property context's B-tree is of a property type
// the format defines, and a value kept in the heap has the size its type
// gives. Noise in a block breaks these rules where it lands, so a record
// that breaks one is dropped (and the context counts as damaged) while the
// records around it are kept. An intact context breaks none of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pst {

// True for the property types the format defines (single and multi-valued),
// and the unspecified and null types.
bool IsKnownPropertyType(std::uint16_t type);

// True when a value of size bytes can be one of the type: 8 bytes for the
// fixed 8-byte types, 16 for a GUID, an even count for a Unicode string; any
// size for the others.
bool ValueSizeFitsType(std::uint16_t type, std::size_t size);

}  // namespace pst
