// Which records of a property context can be trusted when its block may be
// damaged. Each record of a property context's B-tree is of a property type
// the format defines, and a value kept in the heap has the size its type
// gives. Noise in a block breaks these rules where it lands, so a record
// that breaks one is dropped (and the context counts as damaged) while the
// records around it are kept. An intact context breaks none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pst {

// True for the property types the format defines (single and multi-valued),
// and the unspecified and null types.
bool IsKnownPropertyType(std::uint16_t type);

// True when a value of size bytes can be one of the type: 8 bytes for the
// fixed 8-byte types, 16 for a GUID, an even count for a Unicode string; any
// size for the others.
bool ValueSizeFitsType(std::uint16_t type, std::size_t size);

// True when a text value holds what noise leaves in text and writers never
// store: a UTF-16 string (type 0x001F) with an unpaired surrogate, a
// noncharacter (U+FFFE, U+FFFF), a private-use code unit or a control
// character other than tab, line feed and carriage return (NULs only at
// its end, a subject's prefix marker only at its start), or with more than
// a quarter of its units outside the scripts mail is commonly written in,
// or with Hangul syllables and CJK ideographs taking turns four times;
// an 8-bit string (0x001E) with such a control byte. Asked only
// of a block whose checksum failed: there a text that shows noise is
// dropped rather than shown with other characters in the place of the lost.
bool TextShowsNoise(std::uint16_t type, std::span<const std::uint8_t> bytes);

}  // namespace pst
