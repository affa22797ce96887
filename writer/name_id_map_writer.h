// The name-to-id map of a new file (node 0x61): each property name met in the
// items written gets the next id from 0x8000, and the map is written as the
// property context readers look names up in: the GUID, entry and string
// streams and the hash buckets.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "writer/ndb_writer.h"
#include "writer/out_message.h"

namespace pst::writer {

class NameIdMapWriter {
public:
    // Starts with one common name (the reminder interval of the common
    // property set): readers refuse a map with no entries at all.
    NameIdMapWriter();

    // The property id of a name, assigned on first use. Throws WriteError
    // when the 0x8000-0xFFFE range is used up.
    std::uint16_t IdOf(const PropertyName& name);

    // Writes the map's property context and returns the identifier of its
    // data; subnodes (for streams larger than a heap item) go to bid_sub.
    std::uint64_t Write(NdbWriter& file, std::uint64_t& bid_sub) const;

    std::size_t Size() const { return entries_.size(); }

private:
    struct Entry {
        std::uint16_t guid_index;  // 1 PS_MAPI, 2 PS_PUBLIC_STRINGS, 3+ the GUID stream
        std::uint32_t lid;
        std::u16string name;
        bool is_string;
    };
    std::uint16_t GuidIndex(const Guid& guid);

    std::vector<Entry> entries_;  // by id - 0x8000
    std::vector<Guid> guids_;     // the GUID stream
    std::map<std::tuple<std::uint16_t, bool, std::uint32_t, std::u16string>, std::uint16_t> ids_;
};

}  // namespace pst::writer
