// Recovery from scattered damage, measured on damaged copies of every sample
// file: 3 % of the pages overwritten with random bytes, a 64 KiB run zeroed,
// the file cut at 70 %, each with a few seeds. From the intact file the test
// knows every listed message's subject and the data blocks of its property
// context; a message whose blocks are unchanged in a damaged copy survives,
// and every survivor must be listed with its subject in a quick-mode scan of
// the copy. Each copy prints its figures: messages, survivors, listed.
//
// A message found by its own block gets its subnode tree back when a found
// tree agrees with it alone: that tree must be the one the intact file gives
// the message, and its recipients and attachments (names and bytes) those
// the intact file gives, unless the copy's damage hit them. Each copy prints
// how many messages were found by their block, how many of those keep
// something in subnodes, how many got their tree back and how many of those
// read as in the intact file.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/ndb/block_reader.h"
#include "engine/recovery/found_message_blocks.h"
#include "engine/ndb/btree_lookup.h"
#include "platform/little_endian.h"
#include "engine/session/pst_recovery.h"
#include "engine/recovery/scan_passes.h"
#include "export/listing/folder_listing.h"
#include "export/saving/source_item_reader.h"
#include "fakes/recording_fakes.h"
#include "platform/utf16.h"
#include "support/fixtures.h"
#include "support/listed_rows.h"

namespace pst {
namespace {

namespace col = item_list_column;

struct ListedMessage {
    std::string subject;
    std::uint64_t bid_data = 0;
    std::uint64_t bid_sub = 0;
    std::uint64_t nid = 0;
};

// Every row of every folder of a quick-mode scan (contacts folders listed as
// rows too).
std::vector<ListedMessage> ListEverything(CPstRecovery& session, testing::RecordingFolderTree& tree) {
    std::vector<ListedMessage> listed;
    testing::ScanAndListEveryRow(session, tree, "source", [&](const std::string&, const ItemRow& row) {
        listed.push_back({row.cells[col::kSubject].text, row.cells[col::kBidData].hidden_id,
                          row.cells[col::kBidSub].hidden_id, row.cells[col::kNid].hidden_id});
    });
    return listed;
}

// Where one block's bytes lie in the file.
struct BlockPlace {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The data blocks of a message's property context: the block of its BID or,
// for a data tree, the data blocks the tree names.
std::vector<BlockPlace> PropertyContextBlocks(CPstRecovery& session, std::uint64_t bid_data) {
    std::vector<BlockPlace> places;
    BlockPlace root;
    if (!FindBlock(session.reader, bid_data, root.offset, root.size).IsFound()) return places;
    if ((bid_data & 2) == 0) {
        places.push_back(root);
        return places;
    }
    std::vector<std::uint8_t> tree;
    if (!ReadBlock(session.reader, bid_data, tree).IsFound() || tree.size() < 8 || tree[0] != 1) return places;
    const bool ansi = session.reader.Ansi();
    const std::size_t width = ansi ? 4 : 8;
    const std::size_t count = ReadLe16(&tree[2]);
    for (std::size_t i = 0; i < count && 8 + (i + 1) * width <= tree.size(); ++i) {
        const std::uint64_t child = ansi ? ReadLe32(&tree[8 + i * width]) : ReadLe64(&tree[8 + i * width]);
        BlockPlace place;
        if (FindBlock(session.reader, child, place.offset, place.size).IsFound()) places.push_back(place);
    }
    return places;
}

// What a message keeps in its subnode tree, as the item reader gives it:
// recipients' display names, attachments' names and data.
struct SubnodeContent {
    std::vector<std::string> recipients;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> attachments;
    bool operator==(const SubnodeContent&) const = default;
};

std::string TextOf(const writer::OutProperty& property) {
    const std::vector<std::uint8_t>& bytes = property.value.bytes;
    if (property.type == 0x001F) {
        return Utf16LeToUtf8(bytes);
    }
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> BytesOf(const writer::OutProperty& property) {
    if (property.value.file.empty()) return property.value.bytes;
    return testing::ReadAllBytes(property.value.file);
}

SubnodeContent ReadSubnodeContent(CPstRecovery& session, const ItemRef& item) {
    SubnodeContent content;
    SourcePropertyNames names;
    SourceItem source;
    if (!ReadSourceItem(session, names, item, source)) return content;
    for (const auto& recipient : source.message.recipients) {
        for (const auto& property : recipient) {
            if (property.id == 0x3001) content.recipients.push_back(TextOf(property));
        }
    }
    for (const auto& attachment : source.message.attachments) {
        std::string name;
        std::vector<std::uint8_t> data;
        for (const auto& property : attachment.properties) {
            if (property.id == 0x3707 || (property.id == 0x3704 && name.empty())) name = TextOf(property);
            if (property.id == 0x3701) data = BytesOf(property);
        }
        content.attachments.emplace_back(std::move(name), std::move(data));
    }
    return content;
}

// A source that notes the ranges read while noting is on: the bytes a
// reading depends on.
class NotingSource final : public ByteSource {
public:
    explicit NotingSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t Size() const override { return bytes_.Size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        const std::size_t got = bytes_.ReadAt(offset, buffer);
        if (noting && got != 0) noted.push_back({offset, got});
        return got;
    }
    bool noting = false;
    std::vector<BlockPlace> noted;

private:
    MemoryByteSource bytes_;
};

struct IntactMessage {
    std::string subject;
    std::vector<BlockPlace> blocks;
    ItemRef item;
};

struct IntactCopy {
    std::vector<std::uint8_t> bytes;
    std::uint64_t page_size = 512;
    std::vector<IntactMessage> messages;
    // By data BID, the messages that keep something in their subnode tree.
    std::map<std::uint64_t, std::uint64_t> subnode_tree_of;
    std::map<std::uint64_t, SubnodeContent> content_of;
    // The bytes reading that content read.
    std::map<std::uint64_t, std::vector<BlockPlace>> content_bytes_of;
};

// Each listed message once, by its data block.
IntactCopy ReadIntact(const std::filesystem::path& path) {
    IntactCopy intact;
    intact.bytes = testing::ReadAllBytes(path);
    CPstRecovery session({});
    auto noting = std::make_unique<NotingSource>(intact.bytes);
    NotingSource& source = *noting;
    session.AttachSource(std::move(noting));
    intact.page_size = session.reader.is_4k ? 4096 : 512;
    testing::RecordingFolderTree tree;
    std::map<std::uint64_t, ListedMessage> by_block;
    for (const ListedMessage& row : ListEverything(session, tree)) by_block.emplace(row.bid_data, row);
    for (const auto& [bid, row] : by_block) {
        IntactMessage message{row.subject,
                              PropertyContextBlocks(session, bid),
                              {{NodeId{row.nid}, BlockId{bid}, BlockId{row.bid_sub}}, 0}};
        if (message.blocks.empty()) continue;
        if (row.bid_sub != 0) {
            intact.subnode_tree_of[bid] = row.bid_sub;
            source.noting = true;
            intact.content_of[bid] = ReadSubnodeContent(session, message.item);
            source.noting = false;
            intact.content_bytes_of[bid] = std::move(source.noted);
            source.noted.clear();
        }
        intact.messages.push_back(std::move(message));
    }
    return intact;
}

enum class Damage { RandomPages, ZeroRun, Cut };

const char* DamageName(Damage damage) {
    switch (damage) {
        case Damage::RandomPages: return "3% pages random";
        case Damage::ZeroRun: return "64 KiB zeroed";
        case Damage::Cut: return "cut at 70%";
    }
    return "";
}

std::vector<std::uint8_t> MakeDamagedCopy(const IntactCopy& intact, Damage damage, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes = intact.bytes;
    std::mt19937_64 random(seed);
    const std::uint64_t pages = bytes.size() / intact.page_size;
    switch (damage) {
        case Damage::RandomPages: {
            const std::uint64_t hit = (pages * 3 + 99) / 100;
            for (std::uint64_t n = 0; n < hit && pages > 0; ++n) {
                const std::uint64_t page = random() % pages;
                for (std::uint64_t i = 0; i < intact.page_size; ++i) {
                    bytes[page * intact.page_size + i] = static_cast<std::uint8_t>(random());
                }
            }
            break;
        }
        case Damage::ZeroRun: {
            const std::uint64_t run = std::min<std::uint64_t>(65536, bytes.size());
            const std::uint64_t start = (random() % (bytes.size() - run + 1)) / 512 * 512;
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                      bytes.begin() + static_cast<std::ptrdiff_t>(start + run), 0);
            break;
        }
        case Damage::Cut:
            bytes.resize(bytes.size() * 7 / 10);
            break;
    }
    return bytes;
}

bool Survives(const IntactMessage& message, const IntactCopy& intact, const std::vector<std::uint8_t>& damaged) {
    for (const BlockPlace& block : message.blocks) {
        if (block.offset > damaged.size() || block.size > damaged.size() - block.offset) return false;
        if (!std::equal(damaged.begin() + static_cast<std::ptrdiff_t>(block.offset),
                        damaged.begin() + static_cast<std::ptrdiff_t>(block.offset + block.size),
                        intact.bytes.begin() + static_cast<std::ptrdiff_t>(block.offset))) {
            return false;
        }
    }
    return true;
}

class ScatteredDamage : public ::testing::TestWithParam<const char*> {};

TEST_P(ScatteredDamage, EveryMessageWhosePropertyBlockSurvivesIsListedWithItsSubject) {
    const std::filesystem::path path = testing::FixturePath(GetParam());
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no fixture " << path;
    const IntactCopy intact = ReadIntact(path);

    struct Copy {
        Damage damage;
        std::uint32_t seed;
    };
    const Copy copies[] = {{Damage::RandomPages, 1}, {Damage::RandomPages, 2}, {Damage::RandomPages, 3},
                           {Damage::ZeroRun, 1},     {Damage::ZeroRun, 2},     {Damage::Cut, 0}};
    std::size_t total_given_back = 0;
    for (const Copy& copy : copies) {
        const std::vector<std::uint8_t> damaged = MakeDamagedCopy(intact, copy.damage, copy.seed);
        std::map<std::string, std::size_t> surviving_subjects;
        std::size_t survivors = 0;
        for (const IntactMessage& message : intact.messages) {
            if (!Survives(message, intact, damaged)) continue;
            ++survivors;
            ++surviving_subjects[message.subject];
        }

        CPstRecovery session({});
        session.AttachSource(std::make_unique<MemoryByteSource>(damaged));
        testing::RecordingFolderTree tree;
        std::map<std::string, std::size_t> listed_subjects;
        for (const ListedMessage& row : ListEverything(session, tree)) ++listed_subjects[row.subject];
        // A survivor counts as listed while its subject has rows left.
        std::size_t listed = 0;
        for (const auto& [subject, count] : surviving_subjects) {
            const auto rows = listed_subjects.find(subject);
            listed += std::min(count, rows == listed_subjects.end() ? 0 : rows->second);
        }
        std::printf("SCATTER\t%s\t%s seed %u\tmessages %zu\tsurvivors %zu\tlisted %zu\n", GetParam(),
                    DamageName(copy.damage), copy.seed, intact.messages.size(), survivors, listed);
        EXPECT_EQ(listed, survivors) << DamageName(copy.damage) << " seed " << copy.seed;

        // The messages found by their own block, and the trees given back.
        std::size_t by_block = 0, needing = 0, given_back = 0, as_intact = 0;
        std::uint64_t nid = 0, bid_data = 0, bid_sub = 0, parent = 0;
        std::uint8_t flag = 0;
        std::vector<ItemRef> paired;
        session.scanner.messages.BeginRead();
        while (session.scanner.messages.GetNext(nid, bid_data, bid_sub, parent, flag)) {
            if ((flag & kFoundByOwnBlock) == 0) continue;
            ++by_block;
            const auto intact_tree = intact.subnode_tree_of.find(bid_data);
            if (intact_tree != intact.subnode_tree_of.end()) ++needing;
            if (bid_sub == 0) continue;
            ++given_back;
            ++total_given_back;
            // The tree given back is the message's own, never another's.
            ASSERT_NE(intact_tree, intact.subnode_tree_of.end()) << "a tree for a message that has none";
            EXPECT_EQ(bid_sub & ~std::uint64_t{1}, intact_tree->second & ~std::uint64_t{1})
                << DamageName(copy.damage) << " seed " << copy.seed << ": message block " << bid_data;
            EXPECT_EQ(flag & kFoundWithoutSubnodes, 0);
            paired.push_back({{NodeId{nid}, BlockId{bid_data}, BlockId{bid_sub}}, flag});
        }
        // Read as in the intact file: always when the bytes its reading read
        // there are unchanged in the copy.
        std::size_t unchanged = 0;
        for (const ItemRef& item : paired) {
            const bool same = ReadSubnodeContent(session, item) == intact.content_of.at(item.bid_data.value);
            if (same) ++as_intact;
            if (!Survives({"", intact.content_bytes_of.at(item.bid_data.value), {}}, intact, damaged)) continue;
            ++unchanged;
            EXPECT_TRUE(same) << DamageName(copy.damage) << " seed " << copy.seed << ": message block "
                              << item.bid_data.value;
        }
        std::printf("SCATTER\t%s\t%s seed %u\tfound by block %zu\tkeeping subnodes %zu\ttree back %zu"
                    "\tas intact %zu\tbytes unchanged %zu\n",
                    GetParam(), DamageName(copy.damage), copy.seed, by_block, needing, given_back, as_intact,
                    unchanged);
    }
    std::printf("SCATTER\t%s\ttrees given back in all copies %zu\n", GetParam(), total_given_back);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ScatteredDamage, ::testing::ValuesIn(testing::DamageFixtureNames()),
                         [](const auto& info) { return testing::FixtureTestName(info); });

}  // namespace
}  // namespace pst
