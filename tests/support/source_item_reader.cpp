#include "support/source_item_reader.h"

#include <algorithm>
#include <new>

#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/multi_value.h"
#include "platform/little_endian.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ndb/node_ids.h"
#include "engine/ltp/property_context.h"
#include "engine/ltp/property_tags.h"
#include "engine/ndb/subnode_reader.h"
#include "platform/byte_sink.h"
#include "platform/guid.h"
#include "platform/utf16.h"
#include "platform/failure_reason.h"

namespace pst {
namespace {

// The values of a multi-valued property as the new file gets them: a damaged
// split keeps the values whose stored bounds fit the bytes. Only the type's
// low 12 bits choose the layout.
std::vector<std::vector<std::uint8_t>> SourceMultiValueItems(std::uint16_t type, std::span<const std::uint8_t> bytes) {
    return CopyValues(SplitMultiValue(static_cast<std::uint16_t>(type & 0x0FFF), bytes, MultiValueOffsets::kStoredBounds));
}

constexpr int kMaxEmbeddingDepth = 16;

constexpr std::uint8_t kPsMapi[16] = {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::uint8_t kPsPublicStrings[16] = {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Where a data file for a value goes.
std::unique_ptr<FileSink> NewValueFile(const SourceReader& source, SourceItem& item) {
    const std::filesystem::path folder = source.GetWorkFolder();
    if (folder.empty()) return nullptr;
    std::error_code error;
    auto file = FileSink::Create(folder / (NewGuidText() + ".Bin"), error);
    if (file) item.files.push_back(file->Path());
    return file;
}

class ItemConverter {
public:
    ItemConverter(const SourceReader& source, const SourcePropertyNames& names, SourceItem& item)
        : source_(source), names_(names), item_(item) {}

    // Turns a bag into properties; the bag is kept with the item (it owns the
    // files of large values).
    std::vector<writer::OutProperty> Properties(std::unique_ptr<CPropertyBag> bag, bool table_row) {
        std::vector<writer::OutProperty> out;
        for (const CPropertyNode& node : bag->Nodes()) {
            if (table_row && (node.id == kPropLtpRowId || node.id == kPropLtpRowVersion)) continue;
            if (node.type == prop_type::kObject) continue;  // references are resolved by their owner
            writer::OutProperty p;
            p.id = node.id;
            p.type = node.type;
            if (node.id >= 0x8000) {
                const writer::PropertyName* name = names_.Find(node.id);
                if (name == nullptr) {
                    ++item_.unnamed_properties;
                    continue;
                }
                p.name = *name;
            }
            if (!node.temp_path.empty()) {
                if (node.type & 0x1000) {
                    const auto bytes = ReadValueFile(node.temp_path);
                    if (!bytes) continue;
                    p.value.items = SourceMultiValueItems(node.type, *bytes);
                } else {
                    p.value.file = node.temp_path;
                }
            } else if (node.type & 0x1000) {
                p.value.items = SourceMultiValueItems(node.type, node.Value());
            } else {
                const auto value = node.Value();
                p.value.bytes.assign(value.begin(), value.end());
            }
            out.push_back(std::move(p));
        }
        item_.bags.push_back(std::move(bag));
        return out;
    }

    // A message (the item itself or an attached one) from its property bag
    // and subnodes.
    void Message(std::unique_ptr<CPropertyBag> bag, const CSubnodeMap& subnodes, writer::OutMessage& out, int depth) {
        out.properties = Properties(std::move(bag), false);
        for (auto& row : TableRows(kNidRecipientTable, subnodes)) out.recipients.push_back(Properties(std::move(row), true));

        std::vector<std::uint32_t> attachment_nids;
        for (auto& row : TableRows(kNidAttachmentTable, subnodes)) {
            const std::uint32_t nid = row->GetLong(kPropLtpRowId);
            if (nid != 0) attachment_nids.push_back(nid);
        }
        if (attachment_nids.empty()) {
            // No readable attachment table: the attachment objects themselves.
            for (std::uint32_t nid : subnodes.nid) {
                if (NidType(nid) == kNidTypeAttachment) attachment_nids.push_back(nid);
            }
        }
        for (std::uint32_t nid : attachment_nids) {
            writer::OutAttachment attachment;
            if (Attachment(nid, subnodes, attachment, depth)) out.attachments.push_back(std::move(attachment));
        }
    }

private:
    std::vector<std::unique_ptr<CPropertyBag>> TableRows(std::uint32_t nid, const CSubnodeMap& subnodes) {
        std::vector<std::unique_ptr<CPropertyBag>> rows;
        const auto index = subnodes.Find(nid);
        if (!index) return rows;
        try {
            // Read with its block map, so that heap items on any block of
            // a large table are found. A damaged table gives the rows it
            // could read; a copy writes what there is.
            std::vector<std::uint8_t> data;
            CDataBlockMap blocks;
            (void)ReadNode(source_.context, subnodes.data_bid[*index] & 0xFFFFFFFEull, data, &blocks);
            if (data.empty()) {
                return rows;
            }
            CSubnodeMap table_subnodes;
            (void)ReadSubnodeTree(source_.context, subnodes.sub_bid[*index] & 0xFFFFFFFEull, table_subnodes);
            std::vector<CPropertyBag> parsed;
            (void)ParseTableContextData(source_.context, data, table_subnodes, &blocks, parsed);
            for (CPropertyBag& row : parsed) rows.push_back(std::make_unique<CPropertyBag>(std::move(row)));
        } catch (const std::exception& failure) {
            RethrowOutOfMemory(failure);
            // An unreadable table gives the rows read before the damage.
        }
        return rows;
    }

    // The property context kept in a subnode (an attachment object or an
    // attached message), read with its block map so that heap items on any
    // of its blocks are found; its own subnodes go to own. A damaged one
    // gives the values it could read, and one that gives none is left out.
    std::unique_ptr<CPropertyBag> SubnodeContext(std::uint32_t nid, const CSubnodeMap& owner, CSubnodeMap& own) {
        const auto index = owner.Find(nid);
        if (!index) return nullptr;
        (void)ReadSubnodeTree(source_.context, owner.sub_bid[*index] & 0xFFFFFFFEull, own);
        auto bag = std::make_unique<CPropertyBag>();
        CDataBlockMap blocks;
        (void)ReadPropertyContext(source_.context, owner.data_bid[*index] & 0xFFFFFFFEull, *bag, own, blocks);
        if (bag->Empty()) return nullptr;
        return bag;
    }

    bool Attachment(std::uint32_t nid, const CSubnodeMap& message_subnodes, writer::OutAttachment& out, int depth) {
        CSubnodeMap own;
        std::unique_ptr<CPropertyBag> bag = SubnodeContext(nid, message_subnodes, own);
        if (!bag) return false;

        // The data: held in the bag, in a subnode (copied to a file), or an
        // attached message (a subnode holding its property context).
        const CPropertyNode* data = bag->Find(kPropAttachData);
        std::optional<writer::OutProperty> data_property;
        if (data != nullptr && data->temp_path.empty() && data->size >= 4) {
            const std::uint32_t ref = ReadLe32(data->data.data());
            if (data->type == prop_type::kObject && own.Find(ref) && depth < kMaxEmbeddingDepth) {
                out.embedded = std::make_unique<writer::OutMessage>();
                if (!Embedded(ref, own, *out.embedded, depth + 1)) out.embedded.reset();
            }
            // Data in a subnode: binary data, or an object that is no message
            // (an OLE attachment's storage), kept as its bytes.
            const bool subnode_data = data->type == prop_type::kObject
                                          ? out.embedded == nullptr && own.Find(ref)
                                          : data->size == 4 && ClassifyHnid(ref) == HnidKind::Subnode && own.Find(ref);
            if (subnode_data) {
                if (auto file = NewValueFile(source_, item_)) {
                    std::uint64_t unused = 0;
                    try {
                        // The file keeps what a damaged subnode gave.
                        (void)ReadSubnodeData(source_.context, ref, own, *file, unused);
                    } catch (const std::exception& failure) {
                        RethrowOutOfMemory(failure);
                        // The file keeps what was read before the damage.
                    }
                    writer::OutProperty p;
                    p.id = kPropAttachData;
                    p.type = data->type;
                    p.value.file = file->Path();
                    data_property = std::move(p);
                }
            }
        }
        const bool by_reference = data_property.has_value() || out.embedded != nullptr;
        out.properties = Properties(std::move(bag), false);
        if (by_reference) {
            std::erase_if(out.properties, [](const writer::OutProperty& p) { return p.id == kPropAttachData && !p.name; });
        }
        if (data_property) out.properties.push_back(std::move(*data_property));
        return true;
    }

    bool Embedded(std::uint32_t nid, const CSubnodeMap& owner, writer::OutMessage& out, int depth) {
        CSubnodeMap subnodes;
        std::unique_ptr<CPropertyBag> bag = SubnodeContext(nid, owner, subnodes);
        if (!bag) return false;
        Message(std::move(bag), subnodes, out, depth);
        return true;
    }

    const SourceReader& source_;
    const SourcePropertyNames& names_;
    SourceItem& item_;
};

}  // namespace

void SourcePropertyNames::Parse(std::span<const std::uint8_t> guids, std::span<const std::uint8_t> entries,
                                std::span<const std::uint8_t> strings) {
    for (std::size_t at = 0; at + 8 <= entries.size(); at += 8) {
        const std::uint32_t property_id = ReadLe32(&entries[at]);
        const std::uint16_t guid_field = ReadLe16(&entries[at + 4]);
        const std::uint16_t index = ReadLe16(&entries[at + 6]);
        const std::uint16_t guid_index = guid_field >> 1;
        writer::PropertyName name;
        if (guid_index == 1) {
            std::copy(std::begin(kPsMapi), std::end(kPsMapi), name.set.bytes.begin());
        } else if (guid_index == 2) {
            std::copy(std::begin(kPsPublicStrings), std::end(kPsPublicStrings), name.set.bytes.begin());
        } else if (guid_index >= 3 && (std::size_t{guid_index} - 3) * 16 + 16 <= guids.size()) {
            name.set = GuidFromBytes(guids.subspan((std::size_t{guid_index} - 3) * 16, 16));
        } else {
            continue;  // a GUID the stream does not hold
        }
        if (guid_field & 1) {
            if (property_id > strings.size() || strings.size() - property_id < 4) continue;
            const std::uint32_t length = ReadLe32(&strings[property_id]);
            if (length > strings.size() - property_id - 4) continue;
            name.name = Utf16LeToUtf8(strings.subspan(property_id + 4, length));
            if (name.name.empty()) continue;
        } else {
            name.lid = property_id;
        }
        names_.emplace(static_cast<std::uint16_t>(0x8000 + index), std::move(name));
    }
}

void SourcePropertyNames::Load(const SourceReader& source) {
    std::uint64_t bid_data = 0, bid_sub = 0;
    if (!FindNodeInNbt(source.context, source.context.nbt_root, kNidNameToIdMap, bid_data, bid_sub).IsFound() ||
        bid_data == 0) {
        return;
    }
    try {
        // A damaged map gives the names it could read (see the header).
        CSubnodeMap subnodes;
        (void)ReadSubnodeTree(source.context, bid_sub, subnodes);
        CPropertyBag bag;
        CDataBlockMap blocks;
        (void)ReadPropertyContext(source.context, bid_data, bag, subnodes, blocks);
        const auto guids = bag.GetBytes(kPropNameIdGuidStream).value_or(std::vector<std::uint8_t>{});
        const auto entries = bag.GetBytes(kPropNameIdEntryStream).value_or(std::vector<std::uint8_t>{});
        const auto strings = bag.GetBytes(0x0004).value_or(std::vector<std::uint8_t>{});
        Parse(guids, entries, strings);
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        // A damaged map gives the names read so far.
    }
}

const writer::PropertyName* SourcePropertyNames::Find(std::uint16_t id) const {
    const auto it = names_.find(id);
    return it == names_.end() ? nullptr : &it->second;
}

SourceItem::~SourceItem() {
    bags.clear();
    for (const auto& file : files) {
        std::error_code error;
        std::filesystem::remove(file, error);
    }
}

bool ReadSourceItem(const SourceReader& source, const SourcePropertyNames& names, const ItemRef& item,
                    SourceItem& out) {
    CSubnodeMap subnodes;
    auto bag = std::make_unique<CPropertyBag>();
    try {
        // A damaged item is copied with what could be read of it; one that
        // gives nothing is refused below.
        (void)ReadSubnodeTree(source.context, item.bid_sub.value, subnodes);
        CDataBlockMap blocks;
        (void)ReadPropertyContext(source.context, item.bid_data.value, *bag, subnodes, blocks);
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        return false;
    }
    if (bag->Empty()) return false;
    ItemConverter(source, names, out).Message(std::move(bag), subnodes, out.message, 0);
    // A context of nothing but unnamed named properties and object
    // references leaves nothing to write unless recipients or attachments
    // were read beside it.
    const writer::OutMessage& message = out.message;
    return !message.properties.empty() || !message.recipients.empty() || !message.attachments.empty();
}

}  // namespace pst
