/*
 * Builds the named-property map of a PST file. IdOf gives each distinct property name a 16-bit id
 * counting up from 0x8000, and GuidIndex numbers the property sets those names belong to. Write
 * then lays the collected entries out as the map's property context and returns its block id. The
 * constructor registers the reminder interval first, so it takes id 0x8000.
 */
#include "writer/name_id_map_writer.h"

#include <algorithm>

#include "platform/little_endian.h"
#include "engine/ltp/property_tags.h"
#include "engine/ndb/pst_crc.h"
#include "platform/utf16.h"
#include "writer/property_context_writer.h"
#include "writer/subnode_tree_writer.h"

namespace pst::writer {
namespace {

constexpr std::uint32_t kBucketCount = 251;

// The two property sets with fixed GUID indices.
constexpr std::uint8_t kPsMapi[16] = {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::uint8_t kPsPublicStrings[16] = {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// PSETID_Common and its reminder interval.
constexpr std::uint8_t kPsetidCommon[16] = {0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::uint32_t kLidReminderDelta = 0x8501;

}  // namespace

NameIdMapWriter::NameIdMapWriter() {
    PropertyName name;
    std::copy(std::begin(kPsetidCommon), std::end(kPsetidCommon), name.set.bytes.begin());
    name.lid = kLidReminderDelta;
    IdOf(name);
}

// PS_MAPI and PS_PUBLIC_STRINGS map to the fixed indices 1 and 2 without being stored. Any other
// set gets 3 plus its position in guids_, so the guid stream that Write produces lists them in
// index order.
std::uint16_t NameIdMapWriter::GuidIndex(const Guid& guid) {
    if (std::equal(guid.bytes.begin(), guid.bytes.end(), kPsMapi)) return 1;
    if (std::equal(guid.bytes.begin(), guid.bytes.end(), kPsPublicStrings)) return 2;
    for (std::size_t i = 0; i < guids_.size(); ++i) {
        if (guids_[i].bytes == guid.bytes) return static_cast<std::uint16_t>(3 + i);
    }
    guids_.push_back(guid);
    // The new GUID sits at position size-1, so 2 + size equals 3 + its position: the first set
    // added gets 3.
    return static_cast<std::uint16_t>(2 + guids_.size());
}

std::uint16_t NameIdMapWriter::IdOf(const PropertyName& name) {
    // A string name keeps lid 0, so names with the same text and set give the same key whatever
    // lid the caller left in them.
    Entry entry{GuidIndex(name.set), name.IsString() ? 0 : name.lid, Utf8ToUtf16(name.name), name.IsString()};
    const auto key = std::make_tuple(entry.guid_index, entry.is_string, entry.lid, entry.name);
    if (auto it = ids_.find(key); it != ids_.end()) return it->second;
    // Refusing at 0x7FFF entries keeps the highest id at 0xFFFE, so 0x8000 + size stays within 16
    // bits.
    if (entries_.size() >= 0x7FFF) throw WriteError("Too many named properties for one file");
    // An entry's id is its index plus 0x8000, and Write stores that same index in the entry's
    // record.
    const auto id = static_cast<std::uint16_t>(0x8000 + entries_.size());
    entries_.push_back(std::move(entry));
    ids_.emplace(key, id);
    return id;
}

std::uint64_t NameIdMapWriter::Write(NdbWriter& file, std::uint64_t& bid_sub) const {
    OutValue bucket_count, guid_stream, entry_stream, string_stream;
    bucket_count.bytes.resize(4);
    WriteLe32(bucket_count.bytes.data(), kBucketCount);
    for (const Guid& guid : guids_) guid_stream.bytes.insert(guid_stream.bytes.end(), guid.bytes.begin(), guid.bytes.end());

    std::vector<OutValue> buckets(kBucketCount);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        // The low bit marks a string name and the bits above it hold the GUID index: a string in
        // the set with index 3 gives (3 << 1) | 1 = 7.
        const std::uint16_t guid_field = static_cast<std::uint16_t>((entry.guid_index << 1) | (entry.is_string ? 1 : 0));
        std::uint32_t property_id = entry.lid;
        std::uint32_t hash_id = entry.lid;
        if (entry.is_string) {
            // The string stream: a byte length, the UTF-16LE name, padding to 4.
            property_id = static_cast<std::uint32_t>(string_stream.bytes.size());
            std::vector<std::uint8_t> text;
            for (char16_t c : entry.name) {
                text.push_back(static_cast<std::uint8_t>(c));
                text.push_back(static_cast<std::uint8_t>(c >> 8));
            }
            AppendLe32(string_stream.bytes, static_cast<std::uint32_t>(text.size()));
            string_stream.bytes.insert(string_stream.bytes.end(), text.begin(), text.end());
            while (string_stream.bytes.size() % 4) string_stream.bytes.push_back(0);
            hash_id = PstCrc32(0, text.data(), static_cast<std::uint32_t>(text.size()));
        }
        std::uint8_t record[8];
        WriteLe32(record, property_id);
        WriteLe16(record + 4, guid_field);
        WriteLe16(record + 6, static_cast<std::uint16_t>(i));
        entry_stream.bytes.insert(entry_stream.bytes.end(), record, record + 8);
        // The bucket record names a string by the CRC of its text.
        WriteLe32(record, hash_id);
        // The reminder entry is numeric, with lid 0x8501 and GUID index 3 (field 6), so it goes to
        // bucket (0x8501 ^ 6) % 251 = 34055 % 251 = 170. The bucket record keeps the entry's field
        // and index in its last 4 bytes.
        auto& bucket = buckets[(hash_id ^ guid_field) % kBucketCount].bytes;
        bucket.insert(bucket.end(), record, record + 8);
    }

    std::vector<StoredProperty> properties = {
        {kPropNameIdBucketCount, 0x0003, &bucket_count},
        {kPropNameIdGuidStream, 0x0102, &guid_stream},
        {kPropNameIdEntryStream, 0x0102, &entry_stream},
        {kPropNameIdStringStream, 0x0102, &string_stream},
    };
    // All 251 buckets are written as properties, empty ones included.
    for (std::uint32_t b = 0; b < kBucketCount; ++b) {
        properties.push_back({static_cast<std::uint16_t>(kPropNameIdFirstBucket + b), 0x0102, &buckets[b]});
    }
    SubnodeList subnodes(file);
    const std::uint64_t bid = WritePropertyContext(file, std::move(properties), subnodes);
    // The list is written after the context that was given it, and its id goes out through
    // bid_sub.
    bid_sub = subnodes.Write();
    return bid;
}

}  // namespace pst::writer
