// How a property value of the message model is stored: which types sit in
// their 4-byte slot, which are 8-byte cells of a table, and the byte form of
// every other value (multi-valued ones in their counted layout), written
// whole or streamed when it is large.
#pragma once

#include <cstdint>
#include <vector>

#include "writer/data_tree_writer.h"
#include "writer/out_message.h"

namespace pst::writer {

// Types kept in the 4-byte slot of a property context record.
bool IsInlineType(std::uint16_t type);
// Types kept whole in an 8-byte table cell.
bool IsFixed8Type(std::uint16_t type);
// The width of a table cell of the type (1, 2, 4 or 8 bytes).
std::uint8_t CellWidth(std::uint16_t type);

// The stored size of a variable-size value. Throws WriteError when a value
// file cannot be read.
std::uint64_t StoredSize(std::uint16_t type, const OutValue& value);
// The stored bytes of a value (for values small enough to hold).
std::vector<std::uint8_t> StoredBytes(std::uint16_t type, const OutValue& value);
// Streams the stored bytes of a value into a data tree.
void StreamStoredBytes(std::uint16_t type, const OutValue& value, DataTreeWriter& out);
// The first bytes of an inline or fixed value, zero-padded to width.
std::vector<std::uint8_t> FixedBytes(const OutValue& value, std::size_t width);

}  // namespace pst::writer
