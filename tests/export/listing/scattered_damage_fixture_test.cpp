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
//
// Further tests measure scattered noise against what the copy's bytes still
// hold (ListsMessagesWhoseSubjectsSurviveTheNoiseUnderTheirOwnFolders) and
// check a body whose blocks noise hit (ScatteredNoise).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/ndb/block_codec.h"
#include "engine/ndb/block_reader.h"
#include "engine/ndb/btree_page.h"
#include "engine/recovery/found_message_blocks.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ndb/page_layout.h"
#include "engine/ndb/pst_crc.h"
#include "engine/ndb/subnode_reader.h"
#include "platform/little_endian.h"
#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "export/listing/folder_listing.h"
#include "support/source_item_reader.h"
#include "fakes/recording_fakes.h"
#include "platform/utf16.h"
#include "support/fixtures.h"
#include "support/listed_rows.h"
#include "support/btree_walk.h"
#include "support/own_subject_oracle.h"
#include "support/subject_oracle.h"
#include "support/wired_session.h"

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
    const bool ansi = session.reader.IsAnsi();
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
    if (!ReadSourceItem(SourceReader(session), names, item, source)) return content;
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

// A copy with percent % of its pages (page_size bytes each) overwritten by
// random bytes, chosen by the seed (a page may be hit twice).
std::vector<std::uint8_t> NoisyCopy(const std::vector<std::uint8_t>& intact, std::uint64_t page_size, int percent,
                                    std::uint32_t seed) {
    std::vector<std::uint8_t> bytes = intact;
    std::mt19937_64 random(seed);
    const std::uint64_t pages = bytes.size() / page_size;
    const std::uint64_t hit = (pages * static_cast<std::uint64_t>(percent) + 99) / 100;
    for (std::uint64_t n = 0; n < hit && pages > 0; ++n) {
        const std::uint64_t page = random() % pages;
        for (std::uint64_t i = 0; i < page_size; ++i) bytes[page * page_size + i] = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Scattered noise measured against what the copy's bytes still hold, by two
// oracles. The subject oracle (support/subject_oracle.h) counts the intact
// file's messages whose subject survives anywhere in some item's heap of
// the copy (one whose heap header and trailer are whole), also inside a
// longer text or in another value of the message; the own-subject oracle
// (support/own_subject_oracle.h) counts those whose subject's own heap item
// survives in their own block, whatever else of the block noise hit. Of
// each count at least the share below is listed, and a listed message the
// intact file lists keeps its folder (or is shown among the orphans), its
// subject and its body; a subject or body may differ only on an item marked
// damaged (its row, or its reading), and then only by being cut short or
// left out. Each copy prints `NOISE<TAB>file<TAB>percent and
// seed<TAB>messages n<TAB>recoverable n<TAB>listed n<TAB>own subject
// n<TAB>listed n<TAB>in orphan folders n<TAB>subject anywhere n`, and a
// NOISE-MISSING line for each subject either count misses, with what
// DescribeMiss says of each message of the subject.
//
// Measured on the six samples, 1 % and 3 % noise, seeds 1-3, the lowest
// share of any copy of more than a few messages. Before a damaged message
// took its header from its folder's contents-table row: 95.3 % of the
// subject oracle (61 of 64, unicode-enron 3 % seed 1) and 90.2 % of the
// own-subject oracle (83 of 92, unicode-exchange 3 % seed 1). After it:
// 97.8 % of the subject oracle (89 of 91, unicode-exchange 3 % seeds 2 and
// 3) and 95.7 % of the own-subject oracle (89 of 93, unicode-exchange 3 %
// seed 3). What was left were messages whose own heap and whose folder's
// contents table noise both hit: their subject's item, or the page map that
// bounds it, was gone. Since such a message takes its subject from its
// transport headers (where its own heap still holds the text) and a heap
// whose page map is gone still gives what its records hold themselves (its
// transport headers among them): 98.9 % of the subject oracle (179 of 181,
// 4k-outlookcom 3 % seed 1, two messages whose compressed block noise hit)
// and 98.5 % of the own-subject oracle (66 of 67, unicode-enron 3 % seed 2,
// a heap whose header and records noise hit). Counted only where the
// subject's heap item can still be bounded by its page map, every copy
// lists all of them, before as after.
constexpr std::size_t kNoiseListedPercent = 98;
constexpr std::size_t kNoiseOwnSubjectListedPercent = 98;

// The intact file as the misses under noise are explained and the stricter
// oracle counts: each block B-tree entry by offset and by BID; for each
// listed message's data BID its first data block, and that block's subject;
// and the messages CountIntactSubjects counts, each with the places of its
// subject in its listed blocks (older copies of a node count once).
struct IntactMessages {
    std::map<std::uint64_t, BbtEntry> by_offset;
    std::map<std::uint64_t, BbtEntry> by_bid;
    std::map<std::uint64_t, std::uint64_t> first_block_of;
    std::map<std::uint64_t, std::string> subject_of_block;
    struct Counted {
        std::string subject;
        std::vector<testing::OwnSubjectPlace> places;
    };
    std::vector<Counted> counted;
    std::map<std::uint64_t, testing::OwnSubjectPlace> place_of;  // by data BID
    std::uint64_t trailer_length = 16;
};

IntactMessages MapIntactMessages(const testing::IntactListing& intact) {
    IntactMessages map;
    // Scanned as the listing was, so that blocks the block B-tree does not
    // lead to are found too.
    testing::WiredSession wired(std::make_unique<MemoryByteSource>(intact.bytes),
                                {.root_image = 9, .with_progress = false});
    CPstRecovery& session = wired.session;
    for (const BbtEntry& entry : testing::AllBlocks(session)) {
        map.by_offset[entry.offset] = entry;
        map.by_bid[entry.bid & ~std::uint64_t{1}] = entry;
    }
    map.trailer_length = intact.four_k ? 24 : (intact.ansi ? 12 : 16);
    std::map<std::pair<std::uint64_t, std::string>, std::size_t> counted_at;
    for (const auto& [bid, message] : intact.by_block) {
        std::uint64_t first = bid & ~std::uint64_t{1};
        if ((first & 2) != 0) {
            std::vector<std::uint8_t> tree;
            if (ReadBlock(session.reader, first, tree).IsFound() && tree.size() >= 16 && tree[0] == 1) {
                first = (intact.ansi ? ReadLe32(&tree[8]) : ReadLe64(&tree[8])) & ~std::uint64_t{1};
            }
        }
        map.first_block_of[bid] = first;
        map.subject_of_block[first] = message.subject;
        // As CountIntactSubjects counts: a subject, each node once.
        if (message.subject.empty()) continue;
        const std::size_t index = map.counted.size();
        const auto [at, added] = counted_at.try_emplace({message.nid, message.subject}, index);
        if (message.nid == 0 || added) map.counted.push_back({message.subject, {}});
        if (auto place = testing::FindOwnSubject(session, bid)) {
            map.place_of.emplace(bid, *place);
            map.counted[message.nid == 0 || added ? index : at->second].places.push_back(std::move(*place));
        }
    }
    return map;
}

// Per subject, how many of the counted messages keep their own subject
// (testing::OwnSubjectSurvives) in the copy.
std::map<std::string, std::size_t> CountOwnSubjectsSurviving(const IntactMessages& map,
                                                             const std::vector<std::uint8_t>& copy,
                                                             std::uint32_t crypt_method) {
    std::map<std::string, std::size_t> surviving;
    for (const IntactMessages::Counted& message : map.counted) {
        for (const testing::OwnSubjectPlace& place : message.places) {
            if (!testing::OwnSubjectSurvives(place, copy, crypt_method)) continue;
            ++surviving[message.subject];
            break;
        }
    }
    return surviving;
}

// Which parts of a heap-on-node block noise changed: its heap header, its
// page map, its B-tree header, its property records, the heap item holding
// the subject, another value, or the trailer; "compressed data" for a 4K
// file's compressed block.
std::string HitHeapParts(const IntactMessages& map, const BbtEntry& block, const testing::IntactListing& intact,
                         const std::vector<std::uint8_t>& copy, std::string_view stored) {
    const std::uint64_t end = block.offset + (block.size + map.trailer_length + 63) / 64 * 64;
    std::vector<std::uint8_t> data(intact.bytes.begin() + static_cast<std::ptrdiff_t>(block.offset),
                                   intact.bytes.begin() + static_cast<std::ptrdiff_t>(block.offset + block.size));
    const bool compressed = intact.four_k && LooksZlibCompressed(data);
    if (!compressed && intact.crypt_method != kCryptNone) {
        DecodeBlock(data.data(), data.size(), static_cast<std::uint32_t>(block.bid), intact.crypt_method);
    }
    std::vector<std::uint16_t> items;  // the heap items' starts, then the end of the last
    std::size_t page_map = 0, bth = SIZE_MAX, records = SIZE_MAX, subject = SIZE_MAX;
    if (!compressed && data.size() >= 12) {
        page_map = ReadLe16(&data[0]);
        if (page_map + 4 <= data.size()) {
            const std::size_t count = ReadLe16(&data[page_map]);
            for (std::size_t i = 0; i <= count && page_map + 4 + 2 * i + 2 <= data.size(); ++i) {
                items.push_back(ReadLe16(&data[page_map + 4 + 2 * i]));
            }
        }
        bth = ((ReadLe32(&data[4]) >> 5) & 0x7FF) - 1;
        if (bth + 1 < items.size() && items[bth] + 8u <= data.size()) {
            records = ((ReadLe32(&data[items[bth] + 4]) >> 5) & 0x7FF) - 1;
        }
        const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
        const std::size_t at = text.find(stored);
        for (std::size_t i = 0; at != std::string_view::npos && i + 1 < items.size(); ++i) {
            if (at >= items[i] && at < items[i + 1]) subject = i;
        }
    }
    std::set<std::string> parts;
    for (std::uint64_t at = block.offset; at < end && at < copy.size(); ++at) {
        if (copy[at] == intact.bytes[at]) continue;
        const std::uint64_t in = at - block.offset;
        std::size_t item = SIZE_MAX;
        for (std::size_t i = 0; i + 1 < items.size(); ++i) {
            if (in >= items[i] && in < items[i + 1]) item = i;
        }
        parts.insert(in >= block.size     ? "trailer"
                     : compressed         ? "compressed data"
                     : in < 12            ? "heap header"
                     : in >= page_map     ? "page map"
                     : item == bth        ? "B-tree header"
                     : item == records    ? "records"
                     : item == subject    ? "subject"
                                          : "other values");
    }
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : "+") + part;
    return text.empty() ? "unchanged" : text;
}

// Why a message the subject oracle counts is not listed, for each intact
// message of the subject: where noise hit its own block, whether its own
// subject survives (the stricter count), how many found copies of the block
// the copy holds and how many of them are unchanged, and how the copy lists
// its block; then what each heap the oracle counts for the subject is (the
// message's own block, another message's whose longer text holds the
// subject, a block no listed message has, or no block of the intact file's
// block B-tree: a stale or deleted copy).
std::string DescribeMiss(const IntactMessages& map, const testing::IntactListing& intact,
                         const std::vector<std::uint8_t>& copy, const testing::SubjectSearch& text,
                         CPstRecovery& copy_session, const std::map<std::uint64_t, std::string>& listed_by_block,
                         const std::string& subject) {
    const std::string stored = testing::StoredSubject(subject, intact.ansi);
    std::string out;
    std::set<std::uint64_t> own_offsets;
    for (const auto& [bid, message] : intact.by_block) {
        if (message.subject != subject) continue;
        const auto own = map.by_bid.find(map.first_block_of.at(bid));
        if (own == map.by_bid.end()) continue;
        own_offsets.insert(own->second.offset);
        out += "\town block " + std::to_string(bid) + " hit: " + HitHeapParts(map, own->second, intact, copy, stored);
        const auto place = map.place_of.find(bid);
        out += place == map.place_of.end() ? ", no subject item"
               : testing::OwnSubjectBounded(place->second, copy, intact.crypt_method)
                   ? ", own subject survives"
               : testing::OwnSubjectSurvives(place->second, copy, intact.crypt_method)
                   ? ", own subject survives, its page map lost"
                   : ", own subject lost";
        std::vector<std::uint64_t> offsets, sizes;
        copy_session.scanner.CollectFoundBlocks(own->second.bid & ~std::uint64_t{1}, offsets, sizes);
        std::size_t unchanged = 0;
        for (std::size_t k = 0; k < offsets.size(); ++k) {
            if (offsets[k] + sizes[k] <= copy.size() &&
                std::equal(copy.begin() + static_cast<std::ptrdiff_t>(offsets[k]),
                           copy.begin() + static_cast<std::ptrdiff_t>(offsets[k] + sizes[k]),
                           intact.bytes.begin() + static_cast<std::ptrdiff_t>(own->second.offset))) {
                ++unchanged;
            }
        }
        out += ", found copies " + std::to_string(offsets.size()) + " (" + std::to_string(unchanged) + " unchanged)";
        const auto listed = listed_by_block.find(bid);
        out += listed == listed_by_block.end() ? ", not listed" : ", listed as \"" + listed->second + "\"";
    }
    for (const std::size_t heap : testing::ItemHeapsHolding(text, stored)) {
        out += "\theap at " + std::to_string(heap) + ": ";
        auto block = map.by_offset.upper_bound(heap);
        const bool mapped = block != map.by_offset.begin() && (--block, heap < block->second.offset + block->second.size);
        if (!mapped) {
            out += "no block of the intact block B-tree (a stale or deleted copy)";
        } else if (own_offsets.count(block->second.offset) != 0) {
            out += "own block";
        } else if (const auto holder = map.subject_of_block.find(block->second.bid & ~std::uint64_t{1});
                   holder == map.subject_of_block.end()) {
            out += "block " + std::to_string(block->second.bid) + ", no listed message's";
        } else if (holder->second == subject) {
            out += "another message of the subject";
        } else {
            out += "inside \"" + holder->second + "\"";
        }
    }
    return out;
}

TEST_P(ScatteredDamage, ListsMessagesWhoseSubjectsSurviveTheNoiseUnderTheirOwnFolders) {
    const std::filesystem::path path = testing::FixturePath(GetParam());
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no fixture " << path;
    const testing::IntactListing intact = testing::ReadIntactListing(path);
    const std::map<std::string, std::size_t> intact_subjects = testing::CountIntactSubjects(intact);
    const IntactMessages intact_messages = MapIntactMessages(intact);
    std::size_t counted_messages = 0;
    for (const auto& [subject, count] : intact_subjects) counted_messages += count;

    for (const int percent : {1, 3}) {
        for (const std::uint32_t seed : {1u, 2u, 3u}) {
            const std::vector<std::uint8_t> copy = NoisyCopy(intact.bytes, intact.four_k ? 4096 : 512, percent, seed);
            const testing::SubjectSearch text =
                testing::MakeSubjectSearch(copy, intact.ansi, intact.four_k, intact.crypt_method);
            const testing::RecoverableMessages oracle = testing::CountRecoverable(text, intact_subjects);
            const std::map<std::string, std::size_t>& recoverable_subjects = oracle.by_subject;
            const std::size_t recoverable = oracle.count, anywhere = oracle.anywhere;

            CPstRecovery session({});
            session.AttachSource(std::make_unique<MemoryByteSource>(copy));
            const std::string where_copy = std::to_string(percent) + "% seed " + std::to_string(seed);
            std::map<std::string, std::size_t> listed_subjects;
            std::set<std::uint64_t> compared;
            std::map<std::uint64_t, std::string> listed_by_block;
            std::size_t set_apart = 0;
            for (const testing::ListedMessageRow& row : testing::ListEveryItem(session)) {
                ++listed_subjects[row.subject];
                listed_by_block.emplace(row.item.bid_data.value, row.subject);
                // A row saying its item could not be read names no message.
                if (row.unreadable) continue;
                const auto known = intact.by_block.find(row.item.bid_data.value);
                if (known == intact.by_block.end() || !compared.insert(row.item.bid_data.value).second) continue;
                const testing::IntactListedMessage& message = known->second;
                const std::string where = where_copy + " block " + std::to_string(row.item.bid_data.value) + " " +
                                          message.subject;
                // A row marked damaged may have lost text, never show another.
                if (row.item.damaged) {
                    EXPECT_TRUE(message.subject.starts_with(row.subject)) << where << ": " << row.subject;
                } else {
                    EXPECT_EQ(row.subject, message.subject) << where;
                }
                if (testing::SameFolderAs(row.folder, message.folder)) {
                    // its own folder
                } else if (testing::InNeutralFolder(row.folder)) {
                    ++set_apart;
                } else {
                    ADD_FAILURE() << where << ": " << row.folder << " for " << message.folder;
                }
                const std::string body = testing::PlainBodyOf(session, row.item);
                if (row.item.damaged || testing::ItemReadsInPart(session, row.item)) {
                    EXPECT_TRUE(message.body.starts_with(body)) << where;
                } else {
                    EXPECT_EQ(body, message.body) << where;
                }
            }
            const std::map<std::string, std::size_t> own_subjects =
                CountOwnSubjectsSurviving(intact_messages, copy, intact.crypt_method);
            // A message counts as listed while its subject has rows left.
            const auto count_listed = [&](const std::map<std::string, std::size_t>& counted, std::size_t& total,
                                          std::set<std::string>& missing) {
                std::size_t listed = 0;
                for (const auto& [subject, count] : counted) {
                    const auto at = listed_subjects.find(subject);
                    const std::size_t got = std::min(count, at == listed_subjects.end() ? 0 : at->second);
                    listed += got;
                    total += count;
                    if (got < count) missing.insert(subject);
                }
                return listed;
            };
            std::size_t own = 0, recoverable_count = 0;
            std::set<std::string> missing_subject, missing_own;
            const std::size_t listed = count_listed(recoverable_subjects, recoverable_count, missing_subject);
            const std::size_t listed_own = count_listed(own_subjects, own, missing_own);
            std::set<std::string> missing = missing_subject;
            missing.insert(missing_own.begin(), missing_own.end());
            for (const std::string& subject : missing) {
                const char* counted_by = missing_own.count(subject) == 0 ? "subject oracle"
                                         : missing_subject.count(subject) == 0 ? "own-subject oracle"
                                                                                : "both oracles";
                std::printf("NOISE-MISSING\t%s\t%s\t%s\t%s%s\n", GetParam(), where_copy.c_str(), subject.c_str(),
                            counted_by,
                            DescribeMiss(intact_messages, intact, copy, text, session, listed_by_block, subject).c_str());
            }
            std::printf("NOISE\t%s\t%s\tmessages %zu\trecoverable %zu\tlisted %zu\town subject %zu\tlisted %zu"
                        "\tin orphan folders %zu\tsubject anywhere %zu\n",
                        GetParam(), where_copy.c_str(), counted_messages, recoverable, listed, own, listed_own,
                        set_apart, anywhere);
            // A file of a few messages may miss one (its heap header hit).
            EXPECT_TRUE(listed * 100 >= recoverable * kNoiseListedPercent || listed + 1 >= recoverable)
                << where_copy << ": " << listed << " of " << recoverable;
            EXPECT_TRUE(listed_own * 100 >= own * kNoiseOwnSubjectListedPercent || listed_own + 1 >= own)
                << where_copy << ": " << listed_own << " of " << own << " whose own subject survives";
        }
    }
}

// A message of the sample mailbox whose body spans several blocks, with
// the blocks of the data trees of its subnodes (after the first of each).
struct LongBodyMessage {
    ItemRef item;
    std::string body;
    std::vector<std::uint64_t> later_blocks;
};

LongBodyMessage FindLongBodyMessage(CPstRecovery& session) {
    LongBodyMessage found;
    testing::RecordingFolderTree tree;
    for (const ListedMessage& row : ListEverything(session, tree)) {
        const ItemRef item{{NodeId{row.nid}, BlockId{row.bid_data}, BlockId{row.bid_sub}}, 0};
        const std::string body = testing::PlainBodyOf(session, item);
        if (body.size() < 5000 || row.bid_sub == 0) continue;
        CSubnodeMap subnodes;
        (void)ReadSubnodeTree(session.reader, row.bid_sub, subnodes);
        std::vector<std::uint64_t> later;
        for (std::uint64_t data : subnodes.data_bid) {
            std::vector<std::uint8_t> tree_block;
            if ((data & 2) == 0 || !ReadBlock(session.reader, data & ~std::uint64_t{1}, tree_block).IsFound()) continue;
            for (std::size_t i = 1; tree_block.size() >= 8 && i < ReadLe16(&tree_block[2]); ++i) {
                if (8 + 8 * (i + 1) <= tree_block.size()) later.push_back(ReadLe64(&tree_block[8 + 8 * i]));
            }
        }
        if (later.empty()) continue;
        return {item, body, later};
    }
    return found;
}

// Noise in a block of a message's body: the body is given back up to that
// block, never with other bytes in its place, and the reading says it is a
// part. With an intact copy of the block elsewhere in the file (the scan
// finds it), the body is whole again.
TEST(ScatteredNoise, ABodyIsCutBeforeABlockNoiseHitOrReadFromAnIntactCopy) {
    const std::filesystem::path path = testing::FixturePath("unicode-enron.pst");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no fixture " << path;
    std::vector<std::uint8_t> bytes = testing::ReadAllBytes(path);
    LongBodyMessage message;
    std::vector<BlockPlace> places;
    {
        CPstRecovery session({});
        session.AttachSource(std::make_unique<MemoryByteSource>(bytes));
        message = FindLongBodyMessage(session);
        ASSERT_FALSE(message.later_blocks.empty());
        for (std::uint64_t bid : message.later_blocks) {
            BlockPlace place;
            ASSERT_TRUE(FindBlock(session.reader, bid, place.offset, place.size).IsFound());
            places.push_back(place);
        }
    }
    std::vector<std::uint8_t> noisy = bytes;
    std::mt19937 random(5);
    for (const BlockPlace& place : places) {
        for (std::uint64_t i = 0; i < place.size; ++i) noisy[place.offset + i] = static_cast<std::uint8_t>(random());
    }
    {
        CPstRecovery session({});
        session.AttachSource(std::make_unique<MemoryByteSource>(noisy));
        const std::string body = testing::PlainBodyOf(session, message.item);
        EXPECT_TRUE(message.body.starts_with(body));
        EXPECT_LT(body.size(), message.body.size());
        EXPECT_TRUE(testing::ItemReadsInPart(session, message.item));
    }

    // Intact copies of the hit blocks, each with its own trailer, after the
    // end of the file, where the whole-file scan finds them.
    const BlockTrailerLayout& layout = kUnicodeBlockTrailer;
    for (std::size_t k = 0; k < places.size(); ++k) {
        noisy.resize((noisy.size() + 511) / 512 * 512, 0);
        const std::uint64_t at = noisy.size();
        const std::uint64_t slots = (places[k].size + layout.trailer_length + 63) / 64;
        noisy.resize(at + slots * 64, 0);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(places[k].offset), places[k].size,
                    noisy.begin() + static_cast<std::ptrdiff_t>(at));
        std::uint8_t* slot = &noisy[at + slots * 64 - 64];
        const std::uint8_t* old_slot =
            &bytes[places[k].offset + slots * 64 - 64];
        std::copy_n(old_slot + layout.cb_offset, 64 - layout.cb_offset, slot + layout.cb_offset);
        WriteLe16(slot + layout.sig_offset,
                  static_cast<std::uint16_t>(ComputeBlockSig64(at, message.later_blocks[k])));
    }
    noisy.resize((noisy.size() + 511) / 512 * 512, 0);
    testing::WiredSession wired(std::make_unique<MemoryByteSource>(noisy), {.with_progress = false, .scan = false});
    CPstRecovery& session = wired.session;
    ASSERT_TRUE(RunScanPasses(session, wired.tree, RecoveryMode::Advanced));
    EXPECT_EQ(testing::PlainBodyOf(session, message.item), message.body);
    EXPECT_FALSE(testing::ItemReadsInPart(session, message.item));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ScatteredDamage, ::testing::ValuesIn(testing::DamageFixtureNames()),
                         [](const auto& info) { return testing::FixtureTestName(info); });

}  // namespace
}  // namespace pst
