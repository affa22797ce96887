#include "export/opening/item_opening.h"

#include "engine/items/attachment_reader.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ltp/named_prop_map.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/subnode_map.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/ndb/block_reader.h"
#include "engine/ltp/property_tags.h"
#include "export/opening/property_rows.h"
#include "export/opening/transport_subject.h"
#include "export/opening/work_files.h"

namespace pst {
namespace {

// Writes the engine property file of bag into the exchange folder.
void WriteEnginePropertyFile(ItemOpening& opening, const CPropertyBag& bag) {
    const std::filesystem::path folder =
        opening.exchange_folder.empty() ? GetEngineExchangeFolder() : opening.exchange_folder;
    opening.property_file_written = false;
    if (opening.engine_files_in_memory) {
        opening.engine_property_bytes = bag.EngineFileBytes(opening.source.named_props);
        opening.property_file_written = true;
        return;
    }
    if (folder.empty()) return;
    opening.property_file_written = bag.WriteEngineFile(folder / kEnginePropertyFileName, opening.source.named_props);
    if (opening.property_file_written) opening.written_property_file.Assign(folder / kEnginePropertyFileName);
}

}  // namespace


std::filesystem::path OpenItem(ItemOpening& opening, const ItemLocator& locator) {
    return OpenItemMessage(opening, locator).file;
}

ComposedMessage OpenItemMessage(ItemOpening& opening, const ItemLocator& locator) {
    const SourceReader& source = opening.source;
    HeldWorkFolders held(opening.source, opening.made_work_files);
    // The files the item opened before made (value files, bodies, message
    // files, attachments) go first, by their names.
    opening.made_work_files.DeleteAll(opening.kept_work_files);
    opening.item = OpenedItem{};
    opening.last_error.clear();
    opening.visited_attachments.clear();
    opening.depth = 0;
    opening.embedded_left_out.clear();
    opening.wants_folder_table = false;
    opening.property_file_written = false;
    opening.engine_property_bytes.reset();
    opening.wants_engine = false;

    CSubnodeMap subnodes;
    const ReadStatus tree = ReadSubnodeTree(source.context, locator.bid_sub.value, subnodes);
    CPropertyBag bag;
    CDataBlockMap blocks;
    const ReadStatus context = ReadPropertyContext(source.context, locator.bid_data.value, bag, subnodes, blocks);
    if (!context.IsFound()) {
        // An existing item whose own properties are damaged opens with the
        // header values they lost taken from its row in its folder's table,
        // as the listing shows it; read in part either way.
        const bool nothing_of_its_own = bag.Nodes().empty();
        if (!source.folder_tables) opening.wants_folder_table = true;
        if (source.folder_tables && opening.existing_rows.FillMissingHeader(*source.folder_tables, locator, bag) &&
            nothing_of_its_own) {
            opening.item.NoteReadInPart(ReadDamage::kHeaderFromFolderTable);
        }
        // As the listing does: a subject the transport headers give, where
        // the item's own heap still holds its text.
        if (bag.Find(kPropSubject) == nullptr && bag.Find(kPropTransportHeaders) != nullptr) {
            std::vector<std::uint8_t> data;
            CDataBlockMap joined;
            (void)ReadNode(source.context, locator.bid_data.value, data, &joined);
            FillSubjectFromTransportHeaders(bag, data, source.context.IsAnsi());
        }
        // An item whose own block is gone is read in part too: nothing of it.
        opening.item.NoteReadInPart(context.IsDamaged() ? context.Damage() : ReadDamage::kMissingBlock);
    }
    if (tree.IsDamaged()) opening.item.NoteReadInPart(tree.Damage());

    // The engine property file is written once, after the message file: an
    // embedded message converted on the way writes its own in between.
    if (opening.Viewing() && opening.property_grid != nullptr) {
        FillPropertyGrid(*opening.property_grid, bag, source.named_props, held.WorkFolder(),
                         &opening.made_work_files);
    }

    opening.item.top_level = true;
    opening.item.has_html_body = false;
    ComposedMessage message = ComposeItemMessage(opening, bag, subnodes);
    opening.item.job.rtf_body_file = opening.item.rtf_preview_path;

    // Only the engine program reads the property file: a save by the
    // program's own writers leaves it out.
    if (!opening.DirectSaving()) WriteEnginePropertyFile(opening, bag);
    // A message in memory was completed as it was composed.
    RenderItemByType(opening, message.file, bag, locator.bid_sub.value);
    if (opening.Viewing() && opening.preview != nullptr) opening.preview->SetReadInPart(ReadInPartText(opening.item));
    // The advanced view keeps the damage in the file format's words, as a
    // last row after the properties that could be read.
    if (opening.Viewing() && opening.property_grid != nullptr && opening.item.read_in_part) {
        opening.property_grid->AddRow(DamagePropertyRow(opening.item.read_damage), true);
    }
    return message;
}

std::string ReadInPartText(const OpenedItem& item) {
    if (!item.read_in_part) return {};
    return std::string("Read in part: ") + ReadDamageUserText(item.read_damage);
}

PropertyRow DamagePropertyRow(ReadDamage damage) {
    PropertyRow row;
    row.name = kDamagePropertyName;
    row.data = ReadDamageText(damage);
    return row;
}

std::string SavedItemLosses(bool read_in_part, ReadDamage damage, const std::vector<std::string>& embedded_left_out) {
    std::string losses = read_in_part ? ReadDamageUserText(damage) : "";
    if (!embedded_left_out.empty()) {
        if (!losses.empty()) losses += "; ";
        losses += std::to_string(embedded_left_out.size()) + " attached message(s) nested more than " +
                  std::to_string(kMaxEmbeddedDepth) + " levels deep left out:";
        for (std::size_t i = 0; i < embedded_left_out.size(); ++i) {
            losses += (i == 0 ? " \"" : ", \"") + embedded_left_out[i] + "\"";
        }
    }
    return losses;
}

}  // namespace pst
