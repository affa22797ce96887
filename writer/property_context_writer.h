// Property contexts (a heap whose B-tree maps property ids to values) and the
// value references they and table contexts share: small values on the heap,
// large ones in subnodes of the node being written.
#pragma once

#include <cstdint>
#include <vector>

#include "writer/heap_writer.h"
#include "writer/out_message.h"
#include "writer/subnode_tree_writer.h"

namespace pst::writer {

// A property with its final identifier.
struct StoredProperty {
    std::uint16_t id = 0;
    std::uint16_t type = 0;
    const OutValue* value = nullptr;
};

// Stores a variable-size value and returns its reference: 0 for an empty
// value, a heap identifier when it fits one heap item, else the NID of a new
// subnode of subnodes.
std::uint32_t StoreValue(HeapWriter& heap, SubnodeList& subnodes, std::uint16_t type, const OutValue& value);

// Writes the property context of a node and returns the identifier of its
// data. Properties are sorted by id; of two with one id the first is kept.
// Large values become subnodes in subnodes.
std::uint64_t WritePropertyContext(NdbWriter& file, std::vector<StoredProperty> properties,
                                   SubnodeList& subnodes);

}  // namespace pst::writer
