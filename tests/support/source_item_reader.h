// One item of the source file read into the writers' message model: its
// property bag, its recipient table and its attachments, attached messages
// included, with named properties given by name (from the source's name-to-id
// map) so that a writer can map them into its own file. Large values stay in
// files of the session's work folder, owned by the item and deleted with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "engine/items/item_ref.h"
#include "engine/ltp/property_bag.h"
#include "writer/out_message.h"
#include "export/opening/source_reader.h"

namespace pst {

// The names of the source's named properties (numeric and string), read from
// its name-to-id map node.
class SourcePropertyNames {
public:
    // Reads the map of the session's file; a missing or damaged map leaves
    // the names that could be read.
    void Load(const SourceReader& source);
    // The name of a property id of 0x8000 or more; null when the map has none.
    const writer::PropertyName* Find(std::uint16_t id) const;
    // Parses the map's three streams (GUIDs, entries, strings).
    void Parse(std::span<const std::uint8_t> guids, std::span<const std::uint8_t> entries,
               std::span<const std::uint8_t> strings);
    std::size_t Size() const { return names_.size(); }

private:
    std::map<std::uint16_t, writer::PropertyName> names_;
};

class SourceItem {
public:
    SourceItem() = default;
    ~SourceItem();
    SourceItem(const SourceItem&) = delete;
    SourceItem& operator=(const SourceItem&) = delete;

    writer::OutMessage message;
    // Named properties the source's map does not name: left out, counted.
    std::size_t unnamed_properties = 0;

    // Keeps value files alive until the item is written.
    std::vector<std::unique_ptr<CPropertyBag>> bags;
    std::vector<std::filesystem::path> files;
};

// Reads the item into out. False when its property context cannot be read
// or gives nothing to write (no property, recipient or attachment);
// recipients or attachments that cannot be read are left out. Running out of
// memory ends the call with std::bad_alloc rather than leaving the item or
// its parts out unseen.
bool ReadSourceItem(const SourceReader& source, const SourcePropertyNames& names, const ItemRef& item, SourceItem& out);

}  // namespace pst
