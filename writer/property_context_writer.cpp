/*
 * Writes one node's property context: the properties are sorted by id, duplicates dropped, and
 * each becomes an 8-byte record of id, type and a 4-byte slot. Inline types carry their value in
 * the slot; every other value is stored through StoreValue, which puts it on the heap or in a new
 * subnode and returns its reference. The records are then built into B-tree levels on the same
 * heap. The header item is allocated first and replaced at the end.
 */
#include "writer/property_context_writer.h"

#include <algorithm>

#include "platform/little_endian.h"
#include "engine/ndb/node_ids.h"
#include "writer/property_value.h"

namespace pst::writer {
namespace {

constexpr std::uint8_t kClientPropertyContext = 0xBC;

}  // namespace

std::uint32_t StoreValue(HeapWriter& heap, SubnodeList& subnodes, std::uint16_t type, const OutValue& value) {
    const std::uint64_t size = StoredSize(type, value);
    // An empty value takes no heap item and no subnode; its reference is 0.
    if (size == 0) return 0;
    if (size <= kMaxHeapItem) return heap.Allocate(StoredBytes(type, value));
    // Too large for one heap item, so the bytes are streamed into a data tree of their own and are
    // never held whole in memory.
    DataTreeWriter tree(subnodes.File());
    StreamStoredBytes(type, value, tree);
    const std::uint32_t nid = subnodes.NewNid(kNidTypeLtp);
    subnodes.Add(nid, tree.Finish(), 0);
    return nid;
}

std::uint64_t WritePropertyContext(NdbWriter& file, std::vector<StoredProperty> properties,
                                   SubnodeList& subnodes) {
    // A stable sort keeps the input order among equal ids, so std::unique below keeps the first of
    // them.
    std::stable_sort(properties.begin(), properties.end(),
                     [](const StoredProperty& a, const StoredProperty& b) { return a.id < b.id; });
    properties.erase(std::unique(properties.begin(), properties.end(),
                                 [](const StoredProperty& a, const StoredProperty& b) { return a.id == b.id; }),
                     properties.end());

    DataTreeWriter tree(file);
    HeapWriter heap(tree, kClientPropertyContext);
    // The B-tree header is the heap's first item; its records follow once
    // the values they refer to are stored.
    std::uint8_t placeholder[8] = {};
    // Allocated first, so it gets the heap's first identifier; its 8 bytes stand in until the real
    // header replaces them.
    const std::uint32_t header = heap.Allocate(placeholder);

    std::vector<std::uint8_t> records(properties.size() * 8, 0);
    for (std::size_t i = 0; i < properties.size(); ++i) {
        const StoredProperty& p = properties[i];
        std::uint8_t* record = &records[i * 8];
        WriteLe16(record, p.id);
        WriteLe16(record + 2, p.type);
        if (IsInlineType(p.type)) {
            // Width 1 for booleans (0x000B), 2 for 0x0002, else 4; FixedBytes zero-pads, so a
            // slot's unused bytes are zero.
            const std::vector<std::uint8_t> bytes = FixedBytes(*p.value, p.type == 0x000B ? 1 : p.type == 0x0002 ? 2 : 4);
            std::copy(bytes.begin(), bytes.end(), record + 4);
        } else {
            WriteLe32(record + 4, StoreValue(heap, subnodes, p.type, *p.value));
        }
    }
    // Key width 2 and value width 6 follow from the record layout: a 2-byte id, then 2 bytes of
    // type and the 4-byte slot, 8 bytes in all.
    heap.Replace(header, BTreeOnHeapHeader(2, 6, WriteBTreeLevels(heap, 2, 6, records)));
    heap.Finish(header);
    return tree.Finish();
}

}  // namespace pst::writer
