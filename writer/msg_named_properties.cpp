/*
 * Gives each property name a 16-bit id and serializes the name table. IdFor looks a name up by
 * (GUID index, kind, LID or name) in index_, and otherwise appends an Entry and gives it the next
 * id, 0x8000 plus its position. Property sets other than the two well-known ones are added to
 * guids_ on first use. String names are appended to strings_ as they arrive. The stream methods
 * only read this state, so they belong after every IdFor call for the file.
 */
#include "writer/msg_named_properties.h"

#include <algorithm>
#include <tuple>

#include "engine/ltp/compressed_rtf.h"
#include "platform/little_endian.h"
#include "platform/utf16.h"

namespace pst::writer {

namespace {

constexpr std::uint16_t kPsMapiIndex = 1;
constexpr std::uint16_t kPsPublicStringsIndex = 2;
constexpr std::uint16_t kFirstStoredGuidIndex = 3;
// The GUID index is a 15-bit field.
constexpr std::uint16_t kMaxGuidIndex = 0x7FFF;
constexpr std::uint16_t kFirstLookupStream = 0x1000;
constexpr std::uint32_t kLookupStreamCount = 0x1F;

// Builds a GUID whose bytes all match the two well-known sets except the first. That byte is the
// lowest byte of the little-endian first field.
Guid MapiSet(std::uint8_t last_byte_of_data1) {
    // {000203xx-0000-0000-C000-000000000046}
    Guid guid;
    guid.bytes = {last_byte_of_data1, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                  0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    return guid;
}

}  // namespace

Guid PsMapiGuid() { return MapiSet(0x28); }
Guid PsPublicStringsGuid() { return MapiSet(0x29); }

std::uint16_t MsgNamedProperties::KnownGuidIndex(const Guid& set) const {
    if (set.bytes == PsMapiGuid().bytes) return kPsMapiIndex;
    if (set.bytes == PsPublicStringsGuid().bytes) return kPsPublicStringsIndex;
    const auto found = std::find_if(guids_.begin(), guids_.end(),
                                    [&](const Guid& g) { return g.bytes == set.bytes; });
    if (found == guids_.end()) return 0;
    // For example, the second stored set, at position 1, gets index 4.
    return static_cast<std::uint16_t>(found - guids_.begin() + kFirstStoredGuidIndex);
}

std::uint16_t MsgNamedProperties::IdFor(const PropertyName& name) {
    const bool is_string = name.IsString();
    // A string name keys on 0 here and a numeric name keys on its LID, so the two kinds never
    // share an entry.
    const std::uint32_t lid = is_string ? 0 : name.lid;
    std::uint16_t guid_index = KnownGuidIndex(name.set);
    // A set just seen for the first time can have no entries yet, so the lookup is skipped for it.
    if (guid_index != 0) {
        const auto known = index_.find({guid_index, is_string, lid, name.name});
        if (known != index_.end()) return static_cast<std::uint16_t>(kFirstNamedPropertyId + known->second);
    }
    if (entries_.size() >= kMaxNamedProperties) return 0;
    if (guid_index == 0) {
        // The next stored set would get index guids_.size() + 3, which must stay within the 15-bit
        // field.
        if (guids_.size() + kFirstStoredGuidIndex > kMaxGuidIndex) return 0;
        guids_.push_back(name.set);
        guid_index = static_cast<std::uint16_t>(guids_.size() - 1 + kFirstStoredGuidIndex);
    }

    Entry entry;
    entry.guid_index = guid_index;
    entry.is_string = is_string;
    if (is_string) {
        const std::vector<std::uint8_t> utf16 = Utf8ToUtf16Le(name.name);
        // The offset points at the length field rather than at the text.
        entry.name_or_offset = static_cast<std::uint32_t>(strings_.size());
        entry.lookup_key = CompressedRtfCrc(utf16);
        // For example, a three-character name takes 6 UTF-16 bytes, giving a 4-byte length plus 6
        // bytes, padded to 12.
        AppendLe32(strings_, static_cast<std::uint32_t>(utf16.size()));
        strings_.insert(strings_.end(), utf16.begin(), utf16.end());
        while (strings_.size() % 4 != 0) strings_.push_back(0);
    } else {
        entry.name_or_offset = name.lid;
        entry.lookup_key = name.lid;
    }
    index_.emplace(std::make_tuple(guid_index, is_string, lid, name.name), entries_.size());
    entries_.push_back(entry);
    // Ids follow entry order, so the first name gets 0x8000 and the tenth gets 0x8009.
    return static_cast<std::uint16_t>(kFirstNamedPropertyId + entries_.size() - 1);
}

std::vector<std::uint8_t> MsgNamedProperties::GuidStream() const {
    std::vector<std::uint8_t> out;
    for (const Guid& guid : guids_) out.insert(out.end(), guid.bytes.begin(), guid.bytes.end());
    return out;
}

namespace {

std::uint32_t IndexAndKind(std::size_t property_index, std::uint16_t guid_index, bool is_string) {
    // For example, entry 2 with GUID index 3 and a string name gives 0x00020007.
    return (static_cast<std::uint32_t>(property_index) << 16) |
           (static_cast<std::uint32_t>(guid_index) << 1) | (is_string ? 1u : 0u);
}

}  // namespace

std::vector<std::uint8_t> MsgNamedProperties::EntryStream() const {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        AppendLe32(out, entries_[i].name_or_offset);
        AppendLe32(out, IndexAndKind(i, entries_[i].guid_index, entries_[i].is_string));
    }
    return out;
}

std::vector<std::uint8_t> MsgNamedProperties::StringStream() const { return strings_; }

std::map<std::uint16_t, std::vector<std::uint8_t>> MsgNamedProperties::LookupStreams() const {
    std::map<std::uint16_t, std::vector<std::uint8_t>> streams;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        const std::uint32_t kind_and_set = (static_cast<std::uint32_t>(e.guid_index) << 1) | (e.is_string ? 1u : 0u);
        const std::uint32_t mixed = e.lookup_key ^ kind_and_set;
        // For example, LID 0x8501 in PS_MAPI (index 1, numeric) mixes to 0x8501 ^ 2 = 0x8503, and
        // 34051 % 31 = 13, so it goes to stream 0x100D.
        const auto number = static_cast<std::uint16_t>(kFirstLookupStream + mixed % kLookupStreamCount);
        std::vector<std::uint8_t>& stream = streams[number];
        // Entries keep id order within each stream because i runs upward.
        AppendLe32(stream, e.lookup_key);
        AppendLe32(stream, IndexAndKind(i, e.guid_index, e.is_string));
    }
    return streams;
}

}  // namespace pst::writer
