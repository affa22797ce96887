// The named-property map: the GUID and entry streams of the name-to-id map
// node, and the node B-tree lookup that finds that node. Only numeric names
// of LID 0x8000 and above whose property set is one of the stream's GUIDs
// enter the map; string names are not read.
#include "engine/ltp/named_prop_map.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/little_endian.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/subnode_reader.h"
#include "platform/failure_reason.h"

namespace pst {
namespace {

constexpr std::size_t kGuidSize = 16;
constexpr std::size_t kNameIdEntrySize = 8;
// The node B-tree of any real file is a few levels deep; the visited set
// already ends loops, this bounds a chain of distinct damaged pages.

}  // namespace

std::string FormatGuidText(std::span<const std::uint8_t> guid) {
    if (guid.size() < kGuidSize) return {};
    const auto& b = guid;
    char text[37];
    std::snprintf(text, sizeof text, "%.2x%.2x%.2x%.2x-%.2x%.2x-%.2x%.2x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x",
                  b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                  b[15]);
    return text;
}

void ParseGuidStream(std::span<const std::uint8_t> bytes, std::vector<std::string>& guid_texts) {
    const std::size_t count = std::min(bytes.size() / kGuidSize, kMaxAddressableGuids);
    guid_texts.reserve(guid_texts.size() + count);
    for (std::size_t i = 0; i < count; ++i) guid_texts.push_back(FormatGuidText(bytes.subspan(i * kGuidSize, kGuidSize)));
}

void CNamedPropMap::AddEntry(std::uint32_t lid, std::uint16_t index, const std::string& guid_text) {
    if (lid < kFirstNamedId || guid_text.empty()) return;
    const std::uint32_t file_id = kFirstNamedId + index;
    std::string set_text = "{" + guid_text + "}";
    const auto [set, added] = set_index_.try_emplace(std::move(set_text), static_cast<std::uint32_t>(set_texts_.size()));
    if (added) set_texts_.push_back(set->first);

    const std::size_t entry = lids_.size();
    lids_.push_back(lid);
    file_ids_.push_back(file_id);
    set_of_entry_.push_back(set->second);
    first_by_lid_.try_emplace(lid, entry);
    first_by_file_id_.try_emplace(file_id, entry);
}

std::uint32_t CNamedPropMap::MapLid(std::uint32_t lid) const {
    const auto it = first_by_lid_.find(lid);
    if (it == first_by_lid_.end()) return lid;
    return (lid & 0xFFFF0000u) | (file_ids_[it->second] & 0xFFFFu);
}

std::optional<std::size_t> CNamedPropMap::FindFileId(std::uint32_t file_id) const {
    const auto it = first_by_file_id_.find(file_id);
    if (it == first_by_file_id_.end()) return std::nullopt;
    return it->second;
}


void ParseNameIdEntries(std::span<const std::uint8_t> bytes, const std::vector<std::string>& guid_texts,
                        CNamedPropMap& named_props) {
    static const std::string kNoSet;
    const std::size_t count = bytes.size() / kNameIdEntrySize;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = bytes.data() + i * kNameIdEntrySize;
        const std::uint32_t lid = ReadLe32(entry);
        const std::uint16_t kind_and_guid = ReadLe16(entry + 4);
        const std::uint16_t index = ReadLe16(entry + 6);
        if (kind_and_guid & 1) continue;  // a string name
        const std::uint32_t guid_index = kind_and_guid >> 1;
        const bool in_stream =
            guid_index >= kFirstStreamGuidIndex && guid_index - kFirstStreamGuidIndex < guid_texts.size();
        named_props.AddEntry(lid, index, in_stream ? guid_texts[guid_index - kFirstStreamGuidIndex] : kNoSet);
    }
}

ReadStatus LoadNamedPropMap(ReadingContext& context, CNamedPropMap& named_props) {
    std::uint64_t bid_data = 0, bid_sub = 0;
    ReadStatus status = FindNodeInNbt(context, context.nbt_root, kNidNameToIdMap, bid_data, bid_sub);
    if (!status.IsFound()) return status;
    try {
        CSubnodeMap subnodes;
        if (bid_sub != 0) status.AddPart(ReadSubnodeTree(context, bid_sub, subnodes));
        CPropertyBag bag;  // emptied, with its value files, when it goes
        CDataBlockMap blocks;
        status.AddPart(ReadPropertyContext(context, bid_data, bag, subnodes, blocks));

        std::vector<std::string> guid_texts;
        if (auto guids = bag.GetBytes(kPropNameIdGuidStream)) ParseGuidStream(*guids, guid_texts);
        const auto entries = bag.GetBytes(kPropNameIdEntryStream);
        if (entries && !entries->empty()) ParseNameIdEntries(*entries, guid_texts, named_props);
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        // A map node that cannot be read leaves the map as it was.
        status.MarkDamaged(ReadDamage::kMissingBlock);
    }
    return status;
}

}  // namespace pst
