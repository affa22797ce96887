// The rows of the advanced property grid of an opened item: each property's
// display name, tag text, type name and value text, and a value file that
// holds its raw bytes for the hex and text previews.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/property_grid_sink.h"

namespace pst {

class CNamedPropMap;
class CPropertyBag;
class MadeWorkFiles;
struct CPropertyNode;

// The name of a 16-bit property type ("UTF-16 Unicode string" for 0x001F),
// "Unknown" for a type without one.
std::string PropTypeName(std::uint32_t type);

// The value text of a property: numbers are read from the first node of bag
// with identifier id, the hexadecimal dump from node itself. A 16-bit
// integer shows signed, a boolean TRUE when its byte is not 0 (both also as
// the low bytes of a property context's 4-byte cell), a double as a number, currency scaled by 10,000
// (four decimals), a 64-bit integer as "%05lld", a FILETIME as a local date
// ("3/15/2011 2:05:07 PM", the date alone at midnight), strings as their
// text, every other listed type as FormatPropHex; empty for unknown types.
std::string FormatPropValue(const CPropertyNode& node, const CPropertyBag& bag, std::uint16_t id,
                            std::uint16_t type);

// The bytes of a value as "%.2X " each, with CR LF after bytes 0, 16, 32,
// ...; a value kept in a file shows its first 1001 bytes. Empty when the
// file cannot be read.
std::string FormatPropHex(const CPropertyNode& node);

// A UTF-16LE text file as lines, each followed by CR LF (a CR before a line
// feed stays part of its line); empty when the file cannot be read.
std::string ReadTextFileLines(const std::filesystem::path& path);

// The identifier the grid shows for a property: for a named property of the
// file (an identifier the map has as a file identifier) the LID's low 16
// bits, otherwise the identifier itself.
std::uint16_t ShownPropertyId(std::uint16_t id, const CNamedPropMap& named_props);

// Fills the grid with one row per property of bag, in bag order (the
// delivery time left out), after clearing it. Each value with bytes is
// written to its own new file in value_folder, named by its tag text; a
// second property with the same tag gets "tag (2)" and so on; each file is
// noted in made when given. A value file that cannot be made (no
// value_folder) leaves the row's file empty.
void FillPropertyGrid(PropertyGridSink& grid, const CPropertyBag& bag, const CNamedPropMap& named_props,
                      const std::filesystem::path& value_folder, MadeWorkFiles* made = nullptr);

}  // namespace pst
