// The named-property mapping of an MSG file: the storage
// "__nameid_version1.0" at the root, which gives every named property used
// anywhere in the file (the message, its recipients, attachments and
// attached messages) its id 0x8000 + n.
//
// Streams of the storage (all numbers little-endian):
//   "__substg1.0_00020102"  GUID stream: 16 bytes per property set other
//                           than PS_MAPI and PS_PUBLIC_STRINGS
//   "__substg1.0_00030102"  entry stream: 8 bytes per named property, in id
//                           order: the LID (numeric name) or the offset of
//                           the name in the string stream, then
//                           (n << 16) | (GUID index << 1) | kind, where the
//                           GUID index is 1 for PS_MAPI, 2 for
//                           PS_PUBLIC_STRINGS and 3 + the position in the
//                           GUID stream otherwise, and kind is 1 for a string
//                           name
//   "__substg1.0_00040102"  string stream: per string name a 4-byte byte
//                           length, the UTF-16LE name, zero padding to a
//                           multiple of 4
//   "__substg1.0_10XX0102"  lookup streams: each entry again, with the
//                           CRC-32 of the UTF-16LE name in place of the
//                           string offset, in stream 0x1000 +
//                           ((LID or CRC) ^ ((GUID index << 1) | kind)) % 31
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "writer/out_message.h"

namespace pst::writer {

inline constexpr const char* kMsgNameIdStorage = "__nameid_version1.0";
inline constexpr std::uint16_t kFirstNamedPropertyId = 0x8000;
// Ids run from 0x8000 to 0xFFFE.
inline constexpr std::size_t kMaxNamedProperties = 0xFFFE - kFirstNamedPropertyId + 1;

// PS_MAPI {00020328-0000-0000-C000-000000000046} and PS_PUBLIC_STRINGS
// {00020329-0000-0000-C000-000000000046}: named by index, never stored.
Guid PsMapiGuid();
Guid PsPublicStringsGuid();

class MsgNamedProperties {
public:
    // The id of a name: the id it was given before, or the next free one.
    // Returns 0 when all ids are taken.
    std::uint16_t IdFor(const PropertyName& name);

    std::size_t Count() const { return entries_.size(); }

    std::vector<std::uint8_t> GuidStream() const;
    std::vector<std::uint8_t> EntryStream() const;
    std::vector<std::uint8_t> StringStream() const;
    // The lookup streams by stream number (0x1000..0x101E); only those with
    // entries.
    std::map<std::uint16_t, std::vector<std::uint8_t>> LookupStreams() const;

private:
    struct Entry {
        std::uint32_t name_or_offset = 0;  // LID, or offset in the string stream
        std::uint32_t lookup_key = 0;      // LID, or CRC-32 of the UTF-16LE name
        std::uint16_t guid_index = 0;
        bool is_string = false;
    };

    // 1, 2 or 3 + position for a set seen before; 0 for a new set.
    std::uint16_t KnownGuidIndex(const Guid& set) const;

    std::vector<Entry> entries_;
    std::vector<Guid> guids_;
    std::vector<std::uint8_t> strings_;
    // (GUID index, kind, LID or UTF-8 name) -> position in entries_.
    std::map<std::tuple<std::uint16_t, bool, std::uint32_t, std::string>, std::size_t> index_;
};

}  // namespace pst::writer
