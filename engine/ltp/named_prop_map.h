// The named properties of one source file: which identifier (0x8000 plus an
// index) the file's nodes carry for a property known by its property set and
// numeric LID. Filled from the file's name-to-id map node (NID 0x61) by
// LoadNamedPropMap; read by the renderers (LID to identifier)
// and by the engine property file writer (identifier to LID and set).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ndb/node_ids.h"
#include "engine/ltp/property_tags.h"
#include "engine/ndb/read_result.h"
#include "engine/ndb/reading_context.h"

namespace pst {

// The lowest LID and the base of the file identifiers of named properties.
inline constexpr std::uint32_t kFirstNamedId = 0x8000;

// GUID index field values below this name no GUID of the stream (1 is
// PS_MAPI, 2 PS_PUBLIC_STRINGS); the stream's first GUID has this index.
inline constexpr std::uint32_t kFirstStreamGuidIndex = 3;
// The GUID index is a 15-bit field, so GUIDs of the stream past this many can
// never be named by an entry.
inline constexpr std::size_t kMaxAddressableGuids = 0x7FFF - kFirstStreamGuidIndex + 1;

// A GUID held in the file's byte layout (a 32-bit and two 16-bit
// little-endian numbers, then 8 bytes) as 36 lower-case characters grouped
// 8-4-4-4-12, without braces. Fewer than 16 bytes give an empty text.
std::string FormatGuidText(std::span<const std::uint8_t> guid);

// Appends the text of every whole 16 bytes of the GUID stream, in stream
// order; a shorter remainder is ignored, as are GUIDs no entry can name.
void ParseGuidStream(std::span<const std::uint8_t> bytes, std::vector<std::string>& guid_texts);

class CNamedPropMap {
public:
    // Appends one entry when lid is 0x8000 or more and the GUID text (without
    // braces) is not empty: its file identifier is 0x8000 + index and its set
    // text the GUID text in braces.
    void AddEntry(std::uint32_t lid, std::uint16_t index, const std::string& guid_text);

    // This file's identifier for the LID: the upper 16 bits of lid with the
    // first matching entry's file identifier in the lower 16 bits; the LID
    // itself when no entry has it.
    std::uint32_t MapLid(std::uint32_t lid) const;

    // The first entry whose file identifier equals file_id.
    std::optional<std::size_t> FindFileId(std::uint32_t file_id) const;

    // The entries in the order they were added.
    std::size_t Size() const { return lids_.size(); }
    bool Empty() const { return lids_.empty(); }
    std::uint32_t Lid(std::size_t i) const { return lids_[i]; }
    std::uint32_t FileId(std::size_t i) const { return file_ids_[i]; }
    // The property set as 38 characters: "{", the lower-case GUID, "}".
    const std::string& SetText(std::size_t i) const { return set_texts_[set_of_entry_[i]]; }

private:
    std::vector<std::uint32_t> lids_;
    std::vector<std::uint32_t> file_ids_;
    // Each entry's set text, kept once per distinct set.
    std::vector<std::uint32_t> set_of_entry_;
    std::vector<std::string> set_texts_;
    std::unordered_map<std::string, std::uint32_t> set_index_;
    // The first entry of each LID and of each file identifier.
    std::unordered_map<std::uint32_t, std::size_t> first_by_lid_;
    std::unordered_map<std::uint32_t, std::size_t> first_by_file_id_;
};

// Reads the name-to-id map node (NID 0x61) and appends its numeric entries to
// named_props. A missing node, unreadable blocks or missing streams leave the
// map as it was. Entries are appended again on every call; lookups answer
// from the first match, so repeats change nothing. Absent when the file has
// no map node; damaged when it cannot be read whole (what could be read is
// appended).
ReadStatus LoadNamedPropMap(ReadingContext& context, CNamedPropMap& named_props);

// Turns each whole 8-byte entry of the entry stream into an AddEntry call of
// named_props, naming its set from guid_texts (the stream's GUIDs, the first
// of which has GUID index 3); a shorter remainder is ignored.
void ParseNameIdEntries(std::span<const std::uint8_t> bytes, const std::vector<std::string>& guid_texts,
                        CNamedPropMap& named_props);

}  // namespace pst
