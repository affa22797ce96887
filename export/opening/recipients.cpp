#include "export/opening/recipients.h"

#include <cctype>
#include <vector>

#include "engine/items/attachment_reader.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ltp/named_prop_map.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/property_context.h"
#include "engine/ltp/property_tags.h"
#include "engine/ndb/subnode_map.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/ndb/block_reader.h"
#include "export/opening/header_recipients.h"
#include "platform/ascii_text.h"

namespace pst {
namespace {

void AppendEntry(std::string& list, const std::string& entry) {
    if (!list.empty()) list += ';';
    list += entry;
}

// An at sign after the first character.
bool HoldsAtSign(const std::string& text) { return text.find('@', 1) != std::string::npos; }

// The SMTP address of an Exchange row: the first string property after the
// row's first one that holds an at sign; empty when there is none.
std::string SmtpAddressOfRow(const CPropertyBag& row) {
    const auto& nodes = row.Nodes();
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        if (nodes[i].type != prop_type::kUnicode && nodes[i].type != prop_type::kString8) continue;
        // The text of this very node: a row may hold an identifier twice.
        CPropertyBag single;
        single.InheritCodePage(row.EightBitCodePage());
        if (nodes[i].temp_path.empty()) {
            single.AddValue(nodes[i].id, nodes[i].type, nodes[i].Value());
        } else {
            continue;  // large strings are no addresses
        }
        std::string text = single.GetString(nodes[i].id);
        if (HoldsAtSign(text)) return text;
    }
    return {};
}

void ReadRecipientTable(const SourceReader& source, const CSubnodeMap& subnodes, std::uint32_t message_code_page,
                        RecipientTableNode& node, RecipientTexts& texts) {
    const auto index = subnodes.Find(kRecipientTableNid);
    if (!index) return;
    // The message names its table: a table that is gone is damage too.
    texts.table = ReadStatus::Found();
    node.Read();
    texts.table.AddPart(node.Status());
    const std::vector<std::uint8_t>& data = node.Data();
    if (data.empty()) return;
    CSubnodeMap table_subnodes;
    // A table without subnodes has an absent tree; only a damaged one counts.
    const ReadStatus tree = ReadSubnodeTree(source.context, subnodes.sub_bid[*index] & ~std::uint64_t{1}, table_subnodes);
    if (tree.IsDamaged()) texts.table.AddPart(tree);
    std::vector<CPropertyBag> rows;
    texts.table.AddPart(
        ParseTableContextData(source.context, data, table_subnodes, &node.Blocks(), rows));
    for (CPropertyBag& row : rows) {
        row.InheritCodePage(message_code_page);
        const std::string name = row.GetString(kPropDisplayName);
        std::string address = row.GetString(kPropEmailAddress);
        const std::string type = AsciiUppered(row.GetString(kPropAddressType));
        if (type == "EX") {
            if (std::string smtp = SmtpAddressOfRow(row); !smtp.empty()) address = std::move(smtp);
        }
        if (name.empty() && address.empty()) continue;
        const std::string entry = (name.empty() ? address : name) + "<" + (address.empty() ? name : address) + ">";
        const CPropertyNode* kind = row.Find(kPropRecipientType);
        const std::uint32_t recipient_type = kind != nullptr && kind->size == 4 ? row.GetLong(kPropRecipientType) : 0;
        if (recipient_type == 1) AppendEntry(texts.to, entry);
        if (recipient_type == 2) AppendEntry(texts.cc, entry);
        if (recipient_type == 3) AppendEntry(texts.bcc, entry);
    }
}

}  // namespace

bool RecipientTableNode::Named() const { return subnodes_.Find(kRecipientTableNid).has_value(); }

void RecipientTableNode::Read() {
    if (read_) return;
    read_ = true;
    const auto index = subnodes_.Find(kRecipientTableNid);
    if (!index) return;
    data_bid_ = subnodes_.data_bid[*index];
    status_ = ReadNode(source_.context, data_bid_ & ~std::uint64_t{1}, data_, &blocks_);
}

bool RecipientTableNode::HoldsNoAttachment() {
    Read();
    // The attachment reader reads the subnode's data through a 32-bit BID
    // and parses it as a heap: only a heap of a property context can give
    // an attachment, and the first block, which says so, is the one read
    // here when both BIDs agree.
    const bool same_block = (data_bid_ & ~std::uint64_t{1}) == (data_bid_ & 0xFFFFFFFEull);
    return same_block && data_.size() >= 4 && data_[3] != kClientPropertyContext;
}

RecipientTexts BuildRecipients(const SourceReader& source, const CSubnodeMap& subnodes,
                               std::string_view transport_headers, std::uint32_t message_code_page,
                               RecipientTableNode* table_node) {
    RecipientTexts texts;
    if (!transport_headers.empty()) {
        HeaderRecipientTexts named = ReadHeaderRecipients(transport_headers);
        texts.to = std::move(named.to);
        texts.cc = std::move(named.cc);
        texts.bcc = std::move(named.bcc);
        if (!texts.Empty()) return texts;
    }
    if (table_node != nullptr) {
        ReadRecipientTable(source, subnodes, message_code_page, *table_node, texts);
    } else {
        RecipientTableNode node(source, subnodes);
        ReadRecipientTable(source, subnodes, message_code_page, node, texts);
    }
    return texts;
}

}  // namespace pst
