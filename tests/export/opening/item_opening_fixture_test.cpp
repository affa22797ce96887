// Opening the items of the sample files: every item opens in viewing mode,
// and the property grid of a known message holds what an independent reader
// (pffexport -d) lists for it, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "engine/items/attachment_reader.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ltp/named_prop_map.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/subnode_map.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/ndb/block_reader.h"
#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "export/listing/folder_listing.h"
#include "export/opening/item_opening.h"
#include "export/opening/property_rows.h"
#include "export/opening/recipients.h"
#include "fakes/recording_fakes.h"
#include "platform/little_endian.h"
#include "support/viewing_opening.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"
#include "support/listed_rows.h"

namespace pst {
namespace {

namespace col = item_list_column;

struct ListedItem {
    std::string folder;
    std::string subject;
    ItemLocator locator;
    bool unreadable = false;  // a row that says the item could not be read
};

// Scans a file in the quick mode and lists every folder's items as rows.
std::vector<ListedItem> ListItems(CPstRecovery& session, testing::RecordingFolderTree& tree,
                                  const std::filesystem::path& file) {
    std::vector<ListedItem> items;
    if (!session.OpenSourceFile(file)) return items;
    const auto add_row = [&](const std::string& path, const ItemRow& row) {
        items.push_back({path, row.cells[col::kSubject].text, LocatorOfRow(row), IsUnreadableItemRow(row)});
    };
    testing::ScanAndListEveryRow(session, tree, file.filename().string(), add_row);
    return items;
}

// The preview says when an item was read in part, and what was lost; a
// whole item clears what the item before it said.
TEST(OpeningDamagedItem, ThePreviewSaysReadInPartAndWhatWasLost) {
    CPstRecovery session({});
    testing::RecordingFolderTree tree;
    const auto items = ListItems(session, tree, testing::FixturePath("ansi-small.pst"));
    ASSERT_FALSE(items.empty());
    testing::ViewingOpening viewing(session);
    ItemOpening& opening = viewing.opening;
    const testing::RecordingPreview& preview = viewing.preview;
    ItemLocator gone = items[0].locator;
    gone.bid_data = BlockId{0x7FFFFF00};  // no block of the file has this BID
    OpenItem(opening, gone);
    EXPECT_TRUE(opening.item.read_in_part);
    EXPECT_EQ(preview.read_in_part, "Read in part: part of the item's data is missing from the file");
    // The advanced view alone keeps the file format's words, as the last row.
    const auto damage_rows = [&] {
        return std::ranges::count_if(viewing.grid.rows, [](const PropertyRow& row) { return row.name == kDamagePropertyName; });
    };
    ASSERT_FALSE(viewing.grid.rows.empty());
    EXPECT_EQ(viewing.grid.rows.back().name, kDamagePropertyName);
    EXPECT_EQ(viewing.grid.rows.back().data, "a block is missing");
    EXPECT_TRUE(viewing.grid.rows.back().file.empty());
    EXPECT_EQ(damage_rows(), 1);
    OpenItem(opening, items[0].locator);
    EXPECT_FALSE(opening.item.read_in_part);
    EXPECT_EQ(preview.read_in_part, "");
    EXPECT_FALSE(viewing.grid.rows.empty());
    EXPECT_EQ(damage_rows(), 0);
}

// An opening reads through the reader it is given: the reading context and
// names of the session, and the work folder the reader names for the item's
// files; without a work folder an item still opens, with no message file.
TEST(OpeningThroughAReader, TheItemsFilesGoToTheReadersWorkFolder) {
    CPstRecovery session({});
    testing::RecordingFolderTree tree;
    const auto items = ListItems(session, tree, testing::FixturePath("ansi-small.pst"));
    ASSERT_FALSE(items.empty());
    testing::ScratchFolder work;
    testing::RecordingPreview preview;
    {
        ItemOpening opening(SourceReader(session.reader, session.named_props, [&work] { return work.Path(); }));
        opening.preview = &preview;
        opening.viewing = true;
        const std::filesystem::path message = OpenItem(opening, items[0].locator);
        ASSERT_FALSE(message.empty()) << opening.last_error;
        EXPECT_EQ(message.parent_path(), work.Path());
        EXPECT_TRUE(std::filesystem::is_regular_file(message));
    }
    ItemOpening without_folder(SourceReader(session.reader, session.named_props, {}));
    without_folder.preview = &preview;
    without_folder.viewing = true;
    EXPECT_TRUE(OpenItem(without_folder, items[0].locator).empty());
    EXPECT_FALSE(without_folder.last_error.empty());
}

class OpeningEveryItem : public ::testing::TestWithParam<std::string> {};

TEST_P(OpeningEveryItem, OpensInViewingModeWithGridPreviewAndMessageFile) {
    CPstRecovery session({});
    testing::RecordingFolderTree tree;
    const auto items = ListItems(session, tree, testing::FixturePath(GetParam()));
    testing::RecordingPropertyGrid grid;
    testing::RecordingPreview preview;
    testing::ScratchFolder exchange;
    ItemOpening opening(session);
    opening.property_grid = &grid;
    opening.preview = &preview;
    opening.exchange_folder = exchange.Path();
    opening.viewing = true;
    for (const ListedItem& item : items) {
        SCOPED_TRACE(item.folder + " / " + item.subject);
        preview.body_calls.clear();
        std::filesystem::path message;
        ASSERT_NO_THROW(message = OpenItem(opening, item.locator));
        // An item the listing could not read opens as read in part, and the
        // preview says what was lost, as the row did. A row whose item
        // shows recipients or attachments all the same says it was read in
        // part rather than that it could not be read.
        if (item.unreadable) {
            const bool shows_some = !(preview.to + preview.cc + preview.bcc).empty() || !preview.attachments.empty();
            EXPECT_EQ((shows_some ? "Item read in part: " : "Unreadable item: ") +
                          preview.read_in_part.substr(preview.read_in_part.find(": ") + 2),
                      item.subject)
                << "To " << preview.to << ", " << preview.attachments.size() << " attachment(s)";
            continue;
        }
        EXPECT_TRUE(std::filesystem::is_regular_file(message)) << opening.last_error;
        EXPECT_FALSE(grid.rows.empty());
        EXPECT_EQ(preview.body_calls.size(), 1u);
        // The grid's value files are in the work folder with their bytes.
        for (const PropertyRow& row : grid.rows) {
            if (!row.file.empty()) { EXPECT_TRUE(std::filesystem::exists(row.file)) << row.tag; }
        }
    }
}

TEST(OpeningWithAttachments, ThePreviewGetsTheFilesWrittenForTheItem) {
    CPstRecovery session({});
    testing::RecordingFolderTree tree;
    const auto items = ListItems(session, tree, testing::FixturePath("unicode-enron.pst"));
    testing::RecordingPropertyGrid grid;
    testing::RecordingPreview preview;
    testing::ScratchFolder exchange;
    ItemOpening opening(session);
    opening.property_grid = &grid;
    opening.preview = &preview;
    opening.exchange_folder = exchange.Path();
    opening.viewing = true;
    int with_attachments = 0;
    for (const ListedItem& item : items) {
        SCOPED_TRACE(item.subject);
        OpenItem(opening, item.locator);
        EXPECT_EQ(preview.attachments.size(), opening.item.attachment_count);
        for (const PreviewAttachment& entry : preview.attachments) {
            EXPECT_FALSE(entry.name.empty());
            // The file the opening wrote, in the session's work folder.
            EXPECT_EQ(entry.file.parent_path(), session.GetWorkFolder());
            EXPECT_TRUE(std::filesystem::is_regular_file(entry.file)) << entry.file;
        }
        if (!preview.attachments.empty()) ++with_attachments;
    }
    EXPECT_GT(with_attachments, 0);
}

// An opening looks for the work folder once and keeps to it; the next
// opening looks again, so a folder removed between two openings is made
// again and the item's files go to the new one.
TEST(OpeningWithAttachments, AWorkFolderRemovedBetweenOpeningsIsMadeAgain) {
    CPstRecovery session({});
    testing::RecordingFolderTree tree;
    const auto items = ListItems(session, tree, testing::FixturePath("unicode-enron.pst"));
    testing::RecordingPreview preview;
    testing::ScratchFolder exchange;
    ItemOpening opening(session);
    opening.preview = &preview;
    opening.exchange_folder = exchange.Path();
    opening.viewing = true;
    const ListedItem* with_attachments = nullptr;
    for (const ListedItem& item : items) {
        OpenItem(opening, item.locator);
        if (!preview.attachments.empty()) {
            with_attachments = &item;
            break;
        }
    }
    ASSERT_NE(with_attachments, nullptr);
    const std::size_t attachments = preview.attachments.size();
    const std::filesystem::path first_folder = session.GetWorkFolder();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove_all(session.GetWorkFolder());
        const std::filesystem::path message = OpenItem(opening, with_attachments->locator);
        ASSERT_FALSE(message.empty()) << opening.last_error;
        EXPECT_TRUE(std::filesystem::is_regular_file(message)) << message;
        ASSERT_EQ(preview.attachments.size(), attachments);
        for (const PreviewAttachment& entry : preview.attachments) {
            EXPECT_EQ(entry.file.parent_path(), session.GetWorkFolder());
            EXPECT_TRUE(std::filesystem::is_regular_file(entry.file)) << entry.file;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(first_folder));
}

INSTANTIATE_TEST_SUITE_P(SampleFiles, OpeningEveryItem, ::testing::ValuesIn(testing::AllFixtureNames()),
                         [](const auto& info) { return testing::FixtureTestName(info); });

// One property as pffexport -d lists it.
struct ListedValue {
    std::uint32_t id = 0;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
};

std::vector<ListedValue> ReadItemValues(const std::filesystem::path& path) {
    std::vector<ListedValue> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("Entry type:")) {
            values.push_back({});
            values.back().id = static_cast<std::uint32_t>(std::stoul(line.substr(line.find("0x")), nullptr, 16));
        } else if (line.starts_with("Value type:") && !values.empty()) {
            values.back().type = static_cast<std::uint32_t>(std::stoul(line.substr(line.find("0x")), nullptr, 16));
        } else if (line.starts_with("0x") && !values.empty()) {
            // "0x00000000: 53 00 65 00 ...  ..." : sixteen hex pairs at most.
            std::istringstream hex(line.substr(12, 49));
            std::string pair;
            while (hex >> pair) values.back().bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
        }
    }
    return values;
}

TEST(OpeningAKnownMessage, TheGridHoldsEveryPropertyTheIndependentReaderLists) {
    const std::string subject = "Power Mart '01 - Register online for your FREE exhibition pass!";
    CPstRecovery session({});
    testing::RecordingFolderTree tree;
    const auto items = ListItems(session, tree, testing::FixturePath("unicode-enron.pst"));
    const auto found = std::find_if(items.begin(), items.end(), [&](const ListedItem& i) { return i.subject == subject; });
    ASSERT_NE(found, items.end());

    testing::ScratchFolder scratch;
    const std::string command = "pffexport -q -d -t '" + (scratch.Path() / "x").string() + "' '" +
                                testing::FixturePath("unicode-enron.pst").string() + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::filesystem::path item_dir;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.Path())) {
        if (entry.path().filename() != "OutlookHeaders.txt") continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("\nSubject:\t\t\t\t" + subject + "\n") != std::string::npos) item_dir = entry.path().parent_path();
    }
    ASSERT_FALSE(item_dir.empty());
    const auto values = ReadItemValues(item_dir / "ItemValues.txt");
    ASSERT_GT(values.size(), 20u);

    testing::RecordingPropertyGrid grid;
    ItemOpening opening(session);
    opening.property_grid = &grid;
    opening.exchange_folder = scratch.Path();
    opening.viewing = true;
    OpenItem(opening, found->locator);

    std::multimap<std::string, std::vector<std::uint8_t>> ours;
    for (const PropertyRow& row : grid.rows) {
        ours.emplace(row.tag, row.file.empty() ? std::vector<std::uint8_t>{} : testing::ReadAllBytes(row.file));
    }
    std::size_t compared = 0;
    for (const ListedValue& value : values) {
        const std::uint16_t shown = ShownPropertyId(static_cast<std::uint16_t>(value.id), session.named_props);
        if (shown == kPropMessageDeliveryTime) continue;
        char tag[16];
        std::snprintf(tag, sizeof tag, "0x%.8X", (static_cast<std::uint32_t>(shown) << 16) | value.type);
        const auto [begin, end] = ours.equal_range(tag);
        EXPECT_TRUE(std::any_of(begin, end, [&](const auto& entry) { return entry.second == value.bytes; }))
            << tag << " missing or with other bytes";
        ++compared;
    }
    EXPECT_EQ(compared + 1, values.size());  // all but the delivery time
    EXPECT_EQ(grid.rows.size(), compared);
}

const ListedItem* FindItem(const std::vector<ListedItem>& items, const std::string& subject) {
    const auto it = std::find_if(items.begin(), items.end(), [&](const ListedItem& i) { return i.subject == subject; });
    return it == items.end() ? nullptr : &*it;
}

TEST(OpeningAKnownMessage, WithoutHeadersTheRecipientsComeFromTheTable) {
    CPstRecovery session({});
    testing::RecordingFolderTree tree;
    const auto items = ListItems(session, tree, testing::FixturePath("unicode-exchange.ost"));
    const ListedItem* item = FindItem(items, "first email");
    ASSERT_NE(item, nullptr);
    testing::ScratchFolder exchange;
    ItemOpening opening(session);
    opening.exchange_folder = exchange.Path();
    // A save by the program's own writers leaves the engine's file out.
    ASSERT_FALSE(OpenItem(opening, item->locator).empty());
    EXPECT_FALSE(std::filesystem::exists(exchange.Path() / kEnginePropertyFileName));
    opening.save_options.engine = true;
    ASSERT_FALSE(OpenItem(opening, item->locator).empty());
    // Exchange recipients: their name, then the SMTP address another of their
    // properties holds in place of the directory address.
    EXPECT_EQ(opening.item.to, "Saqib Razzaq<saqib.razzaq@ex2010.local>");
    EXPECT_EQ(opening.item.cc, "Administrator<Administrator@ex2010.local>");
    // Saving through the engine writes the engine's property file.
    EXPECT_TRUE(std::filesystem::exists(exchange.Path() / kEnginePropertyFileName));
}

// The engine's property file holds the item's subject and its sender's name
// and address: it goes with the opening that wrote it (the session's end),
// and a file of that name the opening did not write is left alone.
TEST(OpeningAKnownMessage, TheEnginePropertyFileGoesWithTheOpening) {
    CPstRecovery session({});
    testing::RecordingFolderTree tree;
    const auto items = ListItems(session, tree, testing::FixturePath("unicode-exchange.ost"));
    const ListedItem* item = FindItem(items, "first email");
    ASSERT_NE(item, nullptr);
    testing::ScratchFolder exchange;
    const std::filesystem::path property_file = exchange.Path() / kEnginePropertyFileName;
    {
        ItemOpening opening(session);
        opening.exchange_folder = exchange.Path();
        opening.save_options.engine = true;
        ASSERT_FALSE(OpenItem(opening, item->locator).empty());
        ASSERT_TRUE(std::filesystem::exists(property_file));
        ASSERT_FALSE(OpenItem(opening, item->locator).empty());
        ASSERT_TRUE(std::filesystem::exists(property_file));
    }
    EXPECT_FALSE(std::filesystem::exists(property_file));
    {
        const std::filesystem::path other = exchange.Write(kEnginePropertyFileName, {1, 2, 3});
        ItemOpening opening(session);
        opening.exchange_folder = exchange.Path();
    }
    EXPECT_TRUE(std::filesystem::exists(property_file));
}

// A message whose recipients come from its table, with the table's block
// wiped in a copy of the file: the item still opens, and the preview says it
// was read in part instead of showing it as whole without its recipients.
TEST(OpeningAKnownMessage, ADamagedRecipientTableIsSaidInThePreview) {
    const std::filesystem::path intact = testing::FixturePath("unicode-exchange.ost");
    std::vector<std::uint8_t> bytes = testing::ReadAllBytes(intact);
    {
        CPstRecovery session({});
        testing::RecordingFolderTree tree;
        const auto items = ListItems(session, tree, intact);
        const ListedItem* item = FindItem(items, "first email");
        ASSERT_NE(item, nullptr);
        CSubnodeMap subnodes;
        ASSERT_TRUE(ReadSubnodeTree(session.reader, item->locator.bid_sub.value, subnodes).IsFound());
        const auto table = subnodes.Find(kRecipientTableNid);
        ASSERT_TRUE(table.has_value());
        std::uint64_t offset = 0, size = 0;
        ASSERT_TRUE(FindBlock(session.reader, subnodes.data_bid[*table], offset, size).IsFound());
        ASSERT_LE(offset + size, bytes.size());
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), size, std::uint8_t{0});
    }
    testing::ScratchFolder scratch;
    const std::filesystem::path damaged = scratch.Write("recipients-wiped.ost", bytes);
    for (const auto& [file, whole] : {std::pair{intact, true}, std::pair{damaged, false}}) {
        SCOPED_TRACE(file.filename().string());
        CPstRecovery session({});
        testing::RecordingFolderTree tree;
        const auto items = ListItems(session, tree, file);
        const ListedItem* item = FindItem(items, "first email");
        ASSERT_NE(item, nullptr);
        testing::RecordingPreview preview;
        ItemOpening opening(session);
        opening.preview = &preview;
        opening.exchange_folder = scratch.Path();
        opening.viewing = true;
        ASSERT_FALSE(OpenItem(opening, item->locator).empty());
        EXPECT_EQ(opening.item.read_in_part, !whole);
        if (whole) {
            EXPECT_EQ(preview.read_in_part, "");
        } else {
            EXPECT_TRUE(preview.read_in_part.starts_with("Read in part: ")) << preview.read_in_part;
        }
    }
}

// A message whose recipient table keeps its row matrix in a subnode, in a
// copy whose matrix entry names a block the file lacks (the table's own
// block and subnode tree intact). The sample's messages carry transport headers, so
// the recipients are asked of the table as for a message whose headers name
// none: the rows are lost, and the texts say so with what was lost, which
// the opening turns into "Read in part" in the preview and the save report.
TEST(BuildRecipientsFromAFixture, ARecipientTableWhoseRowsAreLostSaysSo) {
    const std::filesystem::path intact = testing::FixturePath("unicode-enron.pst");
    std::vector<std::uint8_t> bytes = testing::ReadAllBytes(intact);
    testing::RowMatrixBlock matrix;
    {
        CPstRecovery session({});
        ASSERT_TRUE(session.OpenSourceFile(intact));
        matrix = testing::FirstRowMatrixInASubnode(session, kRecipientTableNid, [](const CPropertyBag& bag) {
            return !bag.GetString(kPropDisplayTo).empty();
        });
        ASSERT_NE(matrix.entry_bid_offset, 0u);
        WriteLe64(&bytes[matrix.entry_bid_offset], 0x7FFFFF00);  // no block of the file has this BID
    }
    testing::ScratchFolder scratch;
    const std::filesystem::path damaged = scratch.Write("recipient-rows-lost.pst", bytes);
    std::string intact_to;
    for (const auto& [file, whole] : {std::pair{intact, true}, std::pair{damaged, false}}) {
        SCOPED_TRACE(file.filename().string());
        CPstRecovery session({});
        testing::RecordingFolderTree tree;
        const auto items = ListItems(session, tree, file);
        const ListedItem* item = FindItem(items, matrix.subject);
        ASSERT_NE(item, nullptr) << matrix.subject;
        CSubnodeMap subnodes;
        ASSERT_TRUE(ReadSubnodeTree(session.reader, item->locator.bid_sub.value, subnodes).IsFound());
        const RecipientTexts texts = BuildRecipients(SourceReader(session), subnodes, "");
        if (whole) {
            intact_to = texts.to;
            EXPECT_TRUE(texts.table.IsFound());
        } else {
            ASSERT_TRUE(texts.table.IsDamaged());
            EXPECT_EQ(texts.table.Damage(), ReadDamage::kMissingRows);
            EXPECT_NE(texts.to, intact_to) << "the recipients in the matrix are lost";
        }
    }
    EXPECT_NE(intact_to.find('<'), std::string::npos) << "the intact table gives the recipients: " << intact_to;
}

TEST(OpeningAKnownMessage, EachAttachmentObjectIsReadOncePerOpening) {
    CPstRecovery session({});
    testing::RecordingFolderTree tree;
    const auto items = ListItems(session, tree, testing::FixturePath("unicode-enron.pst"));
    const ListedItem* item = FindItem(items, "TRIP INFO");
    ASSERT_NE(item, nullptr);
    CSubnodeMap subnodes;
    (void)ReadSubnodeTree(session.reader, item->locator.bid_sub.value, subnodes);
    ItemOpening opening(session);
    const std::size_t once = CollectAttachments(opening, subnodes).Size();
    ASSERT_EQ(once, 2u);
    // A map that names every attachment object twice (as a damaged file
    // whose attachment leads back to its own message would) adds nothing.
    CSubnodeMap twice;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < subnodes.Size(); ++i) {
            twice.Append(subnodes.nid[i] + (round == 0 ? 0 : 0x10000), subnodes.data_bid[i], subnodes.sub_bid[i]);
        }
    }
    opening.visited_attachments.clear();
    EXPECT_EQ(CollectAttachments(opening, twice).Size(), once);
}

// What CollectAttachments and BuildRecipients give for a message, the
// recipient table read once for both or by each on its own.
struct AttachmentsAndRecipients {
    std::vector<std::string> names, tags;
    std::string to, cc, bcc;
    bool table_found = false, table_damaged = false;
    ReadDamage damage = ReadDamage::kNone;
    bool operator==(const AttachmentsAndRecipients&) const = default;
};

AttachmentsAndRecipients ReadAttachmentsAndRecipients(CPstRecovery& session, const CSubnodeMap& subnodes,
                                                      bool table_read_once) {
    ItemOpening opening(session);
    AttachmentsAndRecipients read;
    RecipientTableNode table(opening.source, subnodes);
    const AttachmentLists lists = CollectAttachments(opening, subnodes, 0, table_read_once ? &table : nullptr);
    read.names = lists.file_names;
    read.tags = lists.mime_tags;
    const RecipientTexts texts = BuildRecipients(opening.source, subnodes, "", 0, table_read_once ? &table : nullptr);
    read.to = texts.to;
    read.cc = texts.cc;
    read.bcc = texts.bcc;
    read.table_found = texts.table.IsFound();
    read.table_damaged = texts.table.IsDamaged();
    if (read.table_damaged) read.damage = texts.table.Damage();
    return read;
}

// Reading the recipient table once for the attachment walk and the
// recipients changes nothing either gives: every item of the sample files
// and of a copy with noise over its blocks.
TEST(RecipientTableReadOnce, GivesWhatTwoReadsGave) {
    testing::ScratchFolder scratch;
    std::vector<std::filesystem::path> files;
    for (const char* name : {"unicode-enron.pst", "unicode-exchange.ost", "ansi-small.pst"}) {
        files.push_back(testing::FixturePath(name));
    }
    std::vector<std::uint8_t> noisy = testing::ReadAllBytes(files.front());
    std::uint32_t seed = 44;
    for (std::size_t hit = 0; hit < 400; ++hit) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t at = 4096 + seed % (noisy.size() - 4096 - 64);
        for (std::size_t k = 0; k < 1 + seed % 40; ++k) noisy[at + k] = static_cast<std::uint8_t>(seed >> (k % 24));
    }
    files.push_back(scratch.Write("enron-noise.pst", noisy));
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        CPstRecovery session({});
        testing::RecordingFolderTree tree;
        const auto items = ListItems(session, tree, file);
        ASSERT_FALSE(items.empty());
        std::size_t with_table = 0;
        for (const ListedItem& item : items) {
            SCOPED_TRACE(item.subject);
            CSubnodeMap subnodes;
            (void)ReadSubnodeTree(session.reader, item.locator.bid_sub.value, subnodes);
            if (subnodes.Find(kRecipientTableNid)) ++with_table;
            EXPECT_EQ(ReadAttachmentsAndRecipients(session, subnodes, true),
                      ReadAttachmentsAndRecipients(session, subnodes, false));
        }
        if (file != files.back()) {
            EXPECT_GT(with_table, 0u);
        }
    }
}

// A damaged message whose recipient table subnode holds an attachment
// object instead: it is still read as the attachment it is.
TEST(RecipientTableReadOnce, ATableSubnodeHoldingAnAttachmentIsStillReadAsOne) {
    CPstRecovery session({});
    testing::RecordingFolderTree tree;
    const auto items = ListItems(session, tree, testing::FixturePath("unicode-enron.pst"));
    const ListedItem* item = FindItem(items, "TRIP INFO");
    ASSERT_NE(item, nullptr);
    CSubnodeMap subnodes;
    (void)ReadSubnodeTree(session.reader, item->locator.bid_sub.value, subnodes);
    CSubnodeMap swapped;
    bool moved = false;
    for (std::size_t i = 0; i < subnodes.Size(); ++i) {
        if (subnodes.nid[i] == kRecipientTableNid) continue;
        const bool attachment = (subnodes.nid[i] & 0x1F) == 0x05;
        const std::uint32_t nid = attachment && !moved ? kRecipientTableNid : subnodes.nid[i];
        moved = moved || attachment;
        swapped.Append(nid, subnodes.data_bid[i], subnodes.sub_bid[i]);
    }
    ASSERT_TRUE(moved);
    ItemOpening opening(session);
    RecipientTableNode table(opening.source, swapped);
    EXPECT_FALSE(table.HoldsNoAttachment());
    const AttachmentsAndRecipients once = ReadAttachmentsAndRecipients(session, swapped, true);
    EXPECT_EQ(once.names.size(), 2u);
    EXPECT_EQ(once, ReadAttachmentsAndRecipients(session, swapped, false));
}

}  // namespace
}  // namespace pst
