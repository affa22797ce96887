// The subnode tree of a message found by its own block
// (found_message_subnodes.h): what the message says of its tree, what a
// candidate tree holds, and the pairing of the two by a key.
#include "engine/recovery/found_message_subnodes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "engine/ndb/block_codec.h"
#include "engine/ndb/block_reader.h"
#include "engine/ltp/heap_on_node.h"
#include "platform/little_endian.h"
#include "engine/ndb/node_ids.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/property_context.h"
#include "engine/ltp/property_tags.h"
#include "engine/ndb/subnode_reader.h"
#include "platform/ascii_text.h"
#include "platform/failure_reason.h"

namespace pst {
namespace {

constexpr std::uint32_t kMessageFlagHasAttachments = 0x10;

// A table kept in a subnode is held in memory to be parsed; a recipient or
// attachment table is far smaller.
constexpr std::uint64_t kMaxTableBytes = 8u << 20;

// The LTP subnodes a property context's records name, sorted and unique.
std::vector<std::uint32_t> ContextValueSubnodes(std::span<const std::uint8_t> data, const CDataBlockMap* blocks) {
    std::vector<std::uint32_t> nids;
    HeapHeader header;
    HeapPageMap page_map;
    if (!ReadHeapHeader(data, header) || header.client != kClientPropertyContext) return nids;
    if (!ReadHeapPageMap(data, header.page_map, page_map) || page_map.offsets.size() <= 2) return nids;
    // The B-tree header is the first allocation, read as one leaf level (as
    // the property-context parser reads it).
    const std::uint64_t bth = page_map.offsets[0];
    if (bth + 8 >= data.size() || bth + 8 >= header.page_map) return nids;
    std::uint32_t start = 0, end = 0;
    if (!FetchHeapValue(data, header.page_map, ReadLe32(&data[bth + 4]), blocks, start, end)) return nids;
    for (std::uint64_t at = start; at + kPcRecordSize <= end; at += kPcRecordSize) {
        const std::uint16_t type = ReadLe16(&data[at + 2]);
        const std::uint32_t hnid = ReadLe32(&data[at + 4]);
        if (IsInlineType(type) || ClassifyHnid(hnid) != HnidKind::Subnode) continue;
        if (NidType(hnid) == kNidTypeLtp) nids.push_back(hnid);
    }
    std::sort(nids.begin(), nids.end());
    nids.erase(std::unique(nids.begin(), nids.end()), nids.end());
    return nids;
}

// A display line as compared: each name without the blanks and quotes
// around it, in ASCII lower case (files written by some tools keep the
// lines in another case than the recipients' names, or the names quoted).
std::string NormalisedLine(const std::string& line) {
    std::string out;
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t end = line.find(';', start);
        if (end == std::string::npos) end = line.size();
        std::size_t first = start, last = end;
        while (first < last && (line[first] == ' ' || line[first] == '\'' || line[first] == '"')) ++first;
        while (last > first && (line[last - 1] == ' ' || line[last - 1] == '\'' || line[last - 1] == '"')) --last;
        if (!out.empty() || start > 0) out += ';';
        for (std::size_t i = first; i < last; ++i) {
            out += AsciiLower(line[i]);
        }
        start = end + 1;
    }
    return out;
}

std::string KeyOf(const std::string& to, const std::string& cc, const std::string& bcc, bool has_attachments,
                  const std::vector<std::uint32_t>& value_nids) {
    std::string key = NormalisedLine(to) + '\x1F' + NormalisedLine(cc) + '\x1F' + NormalisedLine(bcc) + '\x1F';
    key += has_attachments ? 'A' : '-';
    for (std::uint32_t nid : value_nids) {
        char text[12];
        std::snprintf(text, sizeof text, "\x1F%x", static_cast<unsigned>(nid));
        key += text;
    }
    return key;
}

// Keeps a table's bytes in memory, up to kMaxTableBytes, with where each
// block of its data tree starts (the table parser needs it for row matrices
// that span blocks).
class TableSink final : public ByteSink {
public:
    void Append(std::span<const std::uint8_t> bytes) override {
        const std::size_t taken = std::min<std::size_t>(kMaxTableBytes - bytes_.size(), bytes.size());
        if (taken == 0) return;
        blocks.starts.push_back(static_cast<std::uint32_t>(bytes_.size()));
        blocks.sizes.push_back(static_cast<std::uint32_t>(taken));
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    std::uint64_t Size() const override { return bytes_.size(); }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    CDataBlockMap blocks;

private:
    std::vector<std::uint8_t> bytes_;
};

// The rows of a table kept in subnode nid of the map; found when read whole.
ReadStatus ReadSubnodeTable(ReadingContext& context, const CSubnodeMap& map, std::uint32_t nid,
                            std::vector<CPropertyBag>& rows) {
    TableSink table;
    std::uint64_t table_sub = 0;
    ReadStatus status = ReadSubnodeData(context, nid, map, table, table_sub);
    if (table.Size() == 0) return status.IsFound() ? ReadStatus::Damaged(ReadDamage::kNotHeap) : status;
    CSubnodeMap own;
    if (table_sub != 0) status.AddPart(ReadSubnodeTree(context, table_sub, own));
    status.AddPart(ParseTableContextData(context, table.Bytes(), own, &table.blocks, rows,
                                         {.only_columns = {}, .as_property_context = kHeadersOnlyParse}));
    return status;
}

// Whether a table's rows may give a tree's key: a table read whole, or one
// whose data and subnodes were read whole but whose row matrix lost rows.
// Such a table gives the key of the rows it holds (a key that matches a
// message only if they are all its rows), as before its damage was told.
bool GivesTreeKey(const ReadStatus& table) {
    return table.IsFound() || (table.IsDamaged() && table.Damage() == ReadDamage::kMissingRows);
}

void AppendName(std::string& line, const std::string& name) {
    if (!line.empty()) line += "; ";
    line += name;
}

// Reads the first block of a candidate, inflated when a 4K file stored it
// compressed; empty when it cannot be read.
std::vector<std::uint8_t> ReadSubnodeBlock(ReadingContext& context, std::uint64_t bid) {
    std::vector<std::uint8_t> block;
    if (!ReadBlock(context, bid, block).IsFound()) return {};
    if (block.size() > 3 && block[0] != kSubnodeBlockType && LooksZlibCompressed(block)) {
        block = InflateBlock(block, MaxBlockDataSize(context.Rules()));
    }
    return block;
}

// The child blocks an index subnode block (SIBLOCK) names; none for a leaf.
void AppendIndexChildren(const ReadingContext& context, std::span<const std::uint8_t> block,
                         std::unordered_set<std::uint64_t>& children) {
    const bool ansi = context.IsAnsi();
    const std::size_t header = ansi ? 4 : 8;
    const std::size_t width = ansi ? 4 : 8;
    if (block.size() <= header || block[0] != kSubnodeBlockType || block[1] != 1) return;
    const std::size_t count = std::min<std::size_t>(ReadLe16(&block[2]), (block.size() - header) / (2 * width));
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* bid = block.data() + header + i * 2 * width + width;
        children.insert((ansi ? ReadLe32(bid) : ReadLe64(bid)) & ~std::uint64_t{1});
    }
}

}  // namespace

bool MessageSubnodeNeeds::NeedsTree() const {
    return !display_to.empty() || !display_cc.empty() || !display_bcc.empty() || has_attachments ||
           !value_nids.empty();
}

std::string MessageSubnodeNeeds::Key() const {
    return KeyOf(display_to, display_cc, display_bcc, has_attachments, value_nids);
}

MessageSubnodeNeeds DescribeSubnodeNeeds(std::span<const std::uint8_t> context_data, const CPropertyBag& bag,
                                         const CDataBlockMap* blocks) {
    MessageSubnodeNeeds needs;
    needs.display_to = bag.GetString(kPropDisplayTo);
    needs.display_cc = bag.GetString(kPropDisplayCc);
    needs.display_bcc = bag.GetString(kPropDisplayBcc);
    needs.has_attachments = (bag.GetLong(kPropMessageFlags) & kMessageFlagHasAttachments) != 0;
    needs.value_nids = ContextValueSubnodes(context_data, blocks);
    return needs;
}

namespace {

// What the recipient and attachment tables give to keys, read once per
// table (by its data and subnode blocks) however many candidate trees name
// it: stale copies of a tree, or a hostile file, name one table many times.
class TableFacts {
public:
    struct Recipients {
        std::string to, cc, bcc;
    };

    // Nothing when the table gives no key (GivesTreeKey).
    const std::optional<Recipients>& RecipientsOf(ReadingContext& context, const CSubnodeMap& map) {
        const auto [at, added] = recipients_.try_emplace(TableId(map, kNidRecipientTable));
        if (!added) return at->second;
        ++reads;
        std::vector<CPropertyBag> rows;
        if (!GivesTreeKey(ReadSubnodeTable(context, map, kNidRecipientTable, rows))) return at->second;
        Recipients lines;
        for (const CPropertyBag& row : rows) {
            const std::string name = row.GetString(kPropDisplayName);
            switch (row.GetLong(kPropRecipientType) & 0xF) {
                case 1: AppendName(lines.to, name); break;
                case 2: AppendName(lines.cc, name); break;
                case 3: AppendName(lines.bcc, name); break;
                default: break;
            }
        }
        at->second = std::move(lines);
        return at->second;
    }

    // The attachment objects the rows name, sorted; nothing when the table
    // gives no key (GivesTreeKey).
    const std::optional<std::vector<std::uint32_t>>& AttachmentRowsOf(ReadingContext& context, const CSubnodeMap& map) {
        const auto [at, added] = attachment_rows_.try_emplace(TableId(map, kNidAttachmentTable));
        if (!added) return at->second;
        ++reads;
        std::vector<CPropertyBag> rows;
        if (!GivesTreeKey(ReadSubnodeTable(context, map, kNidAttachmentTable, rows))) return at->second;
        std::vector<std::uint32_t> nids;
        for (const CPropertyBag& row : rows) nids.push_back(row.GetLong(kPropLtpRowId));
        std::sort(nids.begin(), nids.end());
        nids.erase(std::unique(nids.begin(), nids.end()), nids.end());
        at->second = std::move(nids);
        return at->second;
    }

    std::uint64_t reads = 0;  // tables read

private:
    static std::pair<std::uint64_t, std::uint64_t> TableId(const CSubnodeMap& map, std::uint32_t nid) {
        const std::size_t k = *map.Find(nid);
        return {map.data_bid[k] & ~std::uint64_t{1}, map.sub_bid[k] & ~std::uint64_t{1}};
    }

    std::map<std::pair<std::uint64_t, std::uint64_t>, std::optional<Recipients>> recipients_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::optional<std::vector<std::uint32_t>>> attachment_rows_;
};

std::string TreeKey(ReadingContext& context, std::uint64_t bid_sub, TableFacts& tables) {
    CSubnodeMap map;
    // The key is made of the subnodes a damaged tree still gives; a tree
    // that gives none has no key.
    (void)ReadSubnodeTree(context, bid_sub, map);
    if (map.Size() == 0) return {};
    std::vector<std::uint32_t> value_nids, attachment_nids;
    for (std::uint32_t nid : map.nid) {
        if (NidType(nid) == kNidTypeLtp) value_nids.push_back(nid);
        if (NidType(nid) == kNidTypeAttachment) attachment_nids.push_back(nid);
    }
    for (auto* nids : {&value_nids, &attachment_nids}) {
        std::sort(nids->begin(), nids->end());
        nids->erase(std::unique(nids->begin(), nids->end()), nids->end());
    }

    TableFacts::Recipients lines;
    if (map.Find(kNidRecipientTable)) {
        const auto& recipients = tables.RecipientsOf(context, map);
        if (!recipients) return {};
        lines = *recipients;
    }
    // The attachment table's rows and the attachment objects name each other.
    std::vector<std::uint32_t> row_nids;
    if (map.Find(kNidAttachmentTable)) {
        const auto& rows = tables.AttachmentRowsOf(context, map);
        if (!rows) return {};
        row_nids = *rows;
    }
    if (row_nids != attachment_nids) return {};
    return KeyOf(lines.to, lines.cc, lines.bcc, !attachment_nids.empty(), value_nids);
}

}  // namespace

std::string SubnodeTreeKey(ReadingContext& context, std::uint64_t bid_sub) {
    TableFacts tables;
    return TreeKey(context, bid_sub, tables);
}

SubnodePairingCounts PairSubnodeTrees(ReadingContext& context, std::vector<std::uint64_t> candidates,
                                      const std::vector<std::uint64_t>& owned, std::vector<TreeSeeker>& seekers) {
    SubnodePairingCounts counts;
    if (seekers.empty()) return counts;
    for (std::uint64_t& bid : candidates) bid &= ~std::uint64_t{1};
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    // The blocks an index block names are part of its tree, not trees of
    // their own; the index blocks of owned trees count too.
    std::unordered_set<std::uint64_t> inside;
    for (std::uint64_t bid : candidates) {
        if (PollAbort(context.abort_poll)) return counts;
        ++counts.blocks_read;
        AppendIndexChildren(context, ReadSubnodeBlock(context, bid), inside);
    }

    std::unordered_map<std::string, std::size_t> seekers_of_key;
    for (const TreeSeeker& seeker : seekers) ++seekers_of_key[seeker.key];

    // Each candidate tree summarised once; a key two trees share pairs with
    // neither (0).
    std::unordered_map<std::string, std::uint64_t> tree_of_key;
    TableFacts tables;
    for (std::uint64_t bid : candidates) {
        if (std::binary_search(owned.begin(), owned.end(), bid) || inside.count(bid) != 0) continue;
        if (PollAbort(context.abort_poll)) return counts;
        ++counts.trees_summarised;
        std::string key;
        try {
            key = TreeKey(context, bid, tables);
        } catch (const std::exception& failure) {
            RethrowOutOfMemory(failure);
            continue;  // a tree that cannot be read pairs with nothing
        }
        if (key.empty() || seekers_of_key.count(key) == 0) continue;
        const auto [at, added] = tree_of_key.try_emplace(key, bid);
        if (!added) at->second = 0;
    }
    counts.tables_read = tables.reads;

    for (TreeSeeker& seeker : seekers) {
        if (seekers_of_key[seeker.key] != 1) continue;
        const auto at = tree_of_key.find(seeker.key);
        if (at == tree_of_key.end() || at->second == 0) continue;
        seeker.tree = at->second;
        ++counts.pairs;
    }
    return counts;
}

}  // namespace pst
