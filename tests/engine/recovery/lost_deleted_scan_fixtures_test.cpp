// The whole-file scan on the shared sample files: it must find every folder
// and message node of the node B-tree and every block of the block B-tree,
// also when the roots of both trees are destroyed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <tuple>
#include <memory>
#include <ostream>
#include <span>
#include <vector>

#include "engine/ndb/page_layout.h"
#include "engine/session/pst_recovery.h"
#include "fakes/recording_fakes.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"

namespace pst {
namespace {

using NodeKey = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>;
using BlockKey = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

NodeKey KeyOf(const NbtEntry& node) { return {node.nid, node.bid_data, node.bid_sub, node.parent_nid}; }

std::set<NodeKey> FoundNodes(FoundNodeLists& lists) {
    std::set<NodeKey> nodes;
    lists.BeginRead();
    NbtEntry node;
    std::uint8_t flag = 0;
    while (lists.GetNext(node.nid, node.bid_data, node.bid_sub, node.parent_nid, flag)) {
        EXPECT_EQ(flag, 1);
        nodes.insert(KeyOf(node));
    }
    return nodes;
}

std::set<BlockKey> FoundBlocks(CFoundBlockLists& lists) {
    std::set<BlockKey> blocks;
    lists.BeginRead();
    std::uint64_t bid = 0, offset = 0;
    std::uint16_t size = 0;
    while (lists.GetNext(bid, offset, size)) blocks.insert({bid, offset, size});
    return blocks;
}

struct FixtureCase {
    std::string name;
    // The header's block B-tree root is damaged: the tree lists no block.
    bool bbt_root_damaged = false;
    // The node B-tree lists message nodes.
    bool has_messages = true;
};

const FixtureCase kFixtures[] = {
    {"ansi-small.pst"},
    {"unicode-dist-list.pst"},
    {"unicode-enron.pst"},
    {"unicode-bad-header-crc.pst", true, false},
    {"4k-outlookcom.ost"},
};

class ScanOnFixture : public ::testing::TestWithParam<FixtureCase> {
protected:
    void SetUp() override {
        path_ = testing::FixturePath(GetParam().name);
        CPstRecovery session({});
        ASSERT_TRUE(session.OpenSourceFile(path_));
        nbt_root_ = session.reader.nbt_root;
        bbt_root_ = session.reader.bbt_root;
        page_size_ = PageReadSize(session.reader.is_4k);
        for (const NbtEntry& node : testing::AllNodes(session)) {
            const std::uint32_t type = NidType(static_cast<std::uint32_t>(node.nid));
            if (type == kNidTypeNormalFolder) folders_.push_back(node);
            if (type == kNidTypeNormalMessage) messages_.push_back(node);
        }
        for (const BbtEntry& block : testing::AllBlocks(session)) blocks_.push_back(block);
        // The walks are checked so that the comparisons below cannot pass on
        // empty trees.
        ASSERT_FALSE(folders_.empty());
        ASSERT_EQ(messages_.empty(), !GetParam().has_messages);
        ASSERT_EQ(blocks_.empty(), GetParam().bbt_root_damaged);
    }

    // Scans the file at path as a session does in step 2 and checks that
    // every node and block of the trees walked in SetUp was found.
    void ExpectScanFindsTheTrees(const std::filesystem::path& path) {
        CPstRecovery session({});
        ASSERT_TRUE(session.OpenSourceFile(path));
        session.scanner.ScanFile();

        const std::set<NodeKey> found_folders = FoundNodes(session.scanner.folders);
        const std::set<NodeKey> found_messages = FoundNodes(session.scanner.messages);
        std::size_t missing = 0;
        for (const NbtEntry& node : folders_) {
            if (found_folders.count(KeyOf(node)) == 0 && ++missing <= 10) {
                ADD_FAILURE() << "folder node " << std::hex << node.nid << " not found";
            }
        }
        for (const NbtEntry& node : messages_) {
            if (found_messages.count(KeyOf(node)) == 0 && ++missing <= 10) {
                ADD_FAILURE() << "message node " << std::hex << node.nid << " not found";
            }
        }
        const std::set<BlockKey> found_blocks = FoundBlocks(session.scanner.found_blocks);
        for (const BbtEntry& block : blocks_) {
            if (found_blocks.count({block.bid, block.offset, block.size}) == 0 && ++missing <= 10) {
                ADD_FAILURE() << "block " << std::hex << block.bid << " at " << block.offset << " not found";
            }
        }
        EXPECT_EQ(missing, 0u);
        // Stale copies of leaf pages and blocks are found too: never fewer
        // than the trees list.
        EXPECT_GE(found_folders.size(), folders_.size());
        EXPECT_GE(found_messages.size(), messages_.size());
        EXPECT_GE(found_blocks.size(), blocks_.size());
    }

    std::filesystem::path path_;
    std::uint64_t nbt_root_ = 0;
    std::uint64_t bbt_root_ = 0;
    std::size_t page_size_ = 512;
    std::vector<NbtEntry> folders_;
    std::vector<NbtEntry> messages_;
    std::vector<BbtEntry> blocks_;
};

TEST_P(ScanOnFixture, FindsEveryFolderMessageAndBlockOfTheTrees) { ExpectScanFindsTheTrees(path_); }

TEST_P(ScanOnFixture, FindsThemWithBothRootPagesZeroed) {
    std::vector<std::uint8_t> damaged = testing::ReadAllBytes(path_);
    for (const std::uint64_t root : {nbt_root_, bbt_root_}) {
        ASSERT_LE(root, damaged.size());
        ASSERT_LE(page_size_, damaged.size() - root);
        std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(root), page_size_, std::uint8_t{0});
    }
    testing::ScratchFolder scratch;
    const std::filesystem::path copy = scratch.Write(GetParam().name, damaged);
    {
        // The copy's trees are really gone from their roots.
        CPstRecovery session({});
        ASSERT_TRUE(session.OpenSourceFile(copy));
        EXPECT_TRUE(testing::AllNodes(session).empty());
        EXPECT_TRUE(testing::AllBlocks(session).empty());
    }
    ExpectScanFindsTheTrees(copy);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ScanOnFixture, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                             std::string name = info.param.name;
                             std::replace_if(name.begin(), name.end(),
                                             [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                                             '_');
                             return name;
                         });

// The whole-file scan checks a candidate block's CRC from what it has already
// read (the CRC window); handed one chunk at a time, the scanner reads the
// candidate's bytes from the file instead. Both must record the same blocks
// in the same order, in every reading of the file, also where a read fails or
// comes back short and the window has to start again.
struct SameBlocksCase {
    std::string name;
    std::string fixture;
    std::uint64_t cut = 0;        // bytes taken off the end of the file
    std::uint64_t fail_at = ~std::uint64_t{0};  // the chunk read at this offset gives...
    std::size_t fail_gives = 0;   // ...only this many bytes
    // The signature of every block the block B-tree lists is spoilt, so that
    // the blocks are found by their CRCs alone.
    bool spoil_signatures = false;
};

void PrintTo(const SameBlocksCase& c, std::ostream* out) { *out << c.name; }

const SameBlocksCase kSameBlocksCases[] = {
    {"UnicodeWhole", "unicode-enron.pst"},
    {"UnicodeSignaturesSpoilt", "unicode-enron.pst", 0, 9 * 65536, 3000, true},
    {"FourKSignaturesSpoilt", "4k-outlookcom.ost", 0, ~std::uint64_t{0}, 0, true},
    {"AnsiSignaturesSpoilt", "ansi-small.pst", 0, ~std::uint64_t{0}, 0, true},
    {"UnicodeCutMidUnit", "unicode-enron.pst", 12345},
    {"UnicodeFailedChunk", "unicode-enron.pst", 0, 5 * 65536, 0},
    {"UnicodeShortChunk", "unicode-enron.pst", 0, 7 * 65536, 1000},
    {"FourKWhole", "4k-outlookcom.ost"},
    {"FourKShortChunk", "4k-outlookcom.ost", 777, 3 * 65536, 40000},
    {"AnsiWhole", "ansi-small.pst"},
    {"DistListCut", "unicode-dist-list.pst", 100},
};

// A memory file whose read at one offset gives fewer bytes.
class ShortReadSource final : public ByteSource {
public:
    ShortReadSource(std::vector<std::uint8_t> bytes, std::uint64_t at, std::size_t gives)
        : memory_(std::move(bytes)), at_(at), gives_(gives) {}
    std::uint64_t Size() const override { return memory_.Size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        if (offset == at_) buffer = buffer.first(std::min(buffer.size(), gives_));
        return memory_.ReadAt(offset, buffer);
    }

private:
    MemoryByteSource memory_;
    std::uint64_t at_;
    std::size_t gives_;
};

using BlockRecord = std::tuple<std::uint64_t, std::uint64_t, std::uint16_t>;

std::vector<BlockRecord> BlocksInOrder(CFoundBlockLists& lists) {
    std::vector<BlockRecord> blocks;
    lists.BeginRead();
    std::uint64_t bid = 0, offset = 0;
    std::uint16_t size = 0;
    while (lists.GetNext(bid, offset, size)) blocks.emplace_back(bid, offset, size);
    return blocks;
}

class ScanChecksCrcsAsTheFileSays : public ::testing::TestWithParam<SameBlocksCase> {};

TEST_P(ScanChecksCrcsAsTheFileSays, SameBlocksAsChunksHandedOneByOne) {
    const SameBlocksCase& c = GetParam();
    std::vector<std::uint8_t> bytes = testing::ReadAllBytes(testing::FixturePath(c.fixture));
    ASSERT_GT(bytes.size(), c.cut);
    bytes.resize(bytes.size() - c.cut);
    if (c.spoil_signatures) {
        CPstRecovery session({});
        ASSERT_TRUE(session.OpenSourceFile(testing::FixturePath(c.fixture)));
        const BlockTrailerLayout& layout = BlockTrailerLayoutFor(session.reader.Rules());
        const std::vector<BbtEntry> blocks = testing::AllBlocks(session);
        ASSERT_FALSE(blocks.empty());
        for (const BbtEntry& block : blocks) {
            const std::uint64_t used = std::uint64_t{block.size} + layout.trailer_length;
            const std::uint64_t length = (used + layout.slot_size - 1) / layout.slot_size * layout.slot_size;
            const std::uint64_t sig = block.offset + length - layout.trailer_length + 2;
            ASSERT_LE(sig + 2, bytes.size());
            bytes[sig] ^= 0xFF;
            bytes[sig + 1] ^= 0xFF;
        }
    }

    struct Reading {
        int ansi;
        bool is_4k;
    };
    std::size_t total = 0;
    for (const Reading reading : {Reading{0, false}, Reading{1, false}, Reading{0, true}, Reading{1, true}}) {
        const auto open = [&](CPstRecovery& session) {
            session.AttachSource(std::make_unique<ShortReadSource>(bytes, c.fail_at, c.fail_gives));
            session.SetAnsi(reading.ansi);
            session.Set4K(reading.is_4k);
        };
        CPstRecovery whole({});
        open(whole);
        whole.scanner.ScanFile();

        CPstRecovery by_chunk({});
        open(by_chunk);
        const std::uint64_t page_size = PageReadSize(reading.is_4k);
        std::vector<std::uint8_t> chunk(CDeletedItemScanner::kChunkSize);
        for (std::uint64_t at = 0; at < bytes.size(); at += chunk.size()) {
            const std::uint64_t length = std::min<std::uint64_t>(chunk.size(), bytes.size() - at);
            const std::size_t got = by_chunk.reader.source_file.ReadZeroFilled(at, {chunk.data(), length});
            if (got == 0) continue;
            const std::uint64_t pages = (got + page_size - 1) / page_size * page_size;
            by_chunk.scanner.ScanChunk(chunk.data(), std::min(length, pages), at);
        }

        const std::vector<BlockRecord> expected = BlocksInOrder(by_chunk.scanner.found_blocks);
        EXPECT_EQ(BlocksInOrder(whole.scanner.found_blocks), expected)
            << "ansi " << reading.ansi << ", 4K " << reading.is_4k;
        EXPECT_EQ(whole.scanner.folders.GetCount(), by_chunk.scanner.folders.GetCount());
        EXPECT_EQ(whole.scanner.messages.GetCount(), by_chunk.scanner.messages.GetCount());
        total += expected.size();
    }
    EXPECT_GT(total, 0u) << "the comparison must not pass on nothing found";
}

INSTANTIATE_TEST_SUITE_P(Files, ScanChecksCrcsAsTheFileSays, ::testing::ValuesIn(kSameBlocksCases),
                         [](const ::testing::TestParamInfo<SameBlocksCase>& info) { return info.param.name; });

// A file whose body is written three times over after its first page (as a
// damaged file can hold stale copies of whole regions): the scan marks the
// later copies of each found folder's block as repeats of the copy before
// them, and the rebuild that skips reading them makes the same folder table
// as one over the same found lists without the marks.
using FolderRow = std::tuple<std::string, std::string, std::uint64_t, std::uint64_t, std::int32_t>;

std::vector<FolderRow> RebuiltFolders(CPstRecovery& session) {
    testing::RecordingFolderTree tree;
    session.Wire({.folder_tree = &tree, .source_root_item = tree.InsertItem(kTreeRoot, "source", 0, 0, false)});
    session.MarkScanned();
    session.RebuildLostFolders();
    // The tree ends here; the session is left unwired, as it came.
    session.Wire({});
    std::vector<FolderRow> rows;
    for (const FolderEntry& entry : session.folders.Entries()) {
        rows.emplace_back(entry.display_name, entry.container_class, entry.nid, entry.parent_nid, entry.item_count);
    }
    return rows;
}

void CopyList(CSpillList& from, CSpillList& to) {
    from.BeginRead();
    for (std::uint64_t record = 0; from.GetNext(&record); record = 0) to.Append(&record);
}

void CopyNodes(FoundNodeLists& from, FoundNodeLists& to) {
    from.BeginRead();
    std::uint64_t nid = 0, data = 0, sub = 0, parent = 0;
    std::uint8_t flag = 0;
    while (from.GetNext(nid, data, sub, parent, flag)) to.Append(nid, data, sub, parent, flag);
}

class RepeatedBody : public ::testing::TestWithParam<const char*> {};

TEST_P(RepeatedBody, LaterCopiesOfFolderBlocksAreMarkedAndTheRebuildIsUnchanged) {
    const std::vector<std::uint8_t> sample = testing::ReadAllBytes(testing::FixturePath(GetParam()));
    const std::size_t head = 512;
    ASSERT_GT(sample.size(), head);
    std::vector<std::uint8_t> bytes(sample.begin(), sample.end());
    for (int copy = 0; copy < 2; ++copy) bytes.insert(bytes.end(), sample.begin() + head, sample.end());

    CPstRecovery marked({});
    marked.AttachSource(std::make_unique<MemoryByteSource>(bytes));
    marked.scanner.ScanFile();

    std::size_t repeats_seen = 0;
    marked.scanner.folders.BeginRead();
    std::uint64_t nid = 0, data = 0, sub = 0, parent = 0;
    std::uint8_t flag = 0;
    while (marked.scanner.folders.GetNext(nid, data, sub, parent, flag)) {
        std::vector<std::uint64_t> offsets, sizes;
        std::vector<bool> repeats;
        marked.scanner.CollectFoundBlocks(data, offsets, sizes, &repeats);
        if (offsets.empty()) continue;
        EXPECT_FALSE(repeats.front()) << "the first copy of " << data;
        if (offsets.size() >= 3) {
            EXPECT_TRUE(repeats.back()) << "the last copy of " << data;
        }
        repeats_seen += static_cast<std::size_t>(std::count(repeats.begin(), repeats.end(), true));
    }
    EXPECT_GT(repeats_seen, 0u);

    CPstRecovery unmarked({});
    unmarked.AttachSource(std::make_unique<MemoryByteSource>(bytes));
    CDeletedItemScanner& from = marked.scanner;
    CDeletedItemScanner& to = unmarked.scanner;
    from.found_blocks.BeginRead();
    std::uint64_t bid = 0, offset = 0;
    std::uint16_t size = 0;
    while (from.found_blocks.GetNext(bid, offset, size)) to.found_blocks.Append(bid, offset, size);
    CopyNodes(from.folders, to.folders);
    CopyNodes(from.messages, to.messages);
    CopyList(from.property_context_blocks, to.property_context_blocks);
    CopyList(from.subnode_blocks, to.subnode_blocks);
    CopyList(from.other_subnode_trees, to.other_subnode_trees);

    const std::vector<FolderRow> expected = RebuiltFolders(unmarked);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(RebuiltFolders(marked), expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RepeatedBody,
                         ::testing::Values("ansi-small.pst", "unicode-dist-list.pst", "unicode-exchange.ost"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace_if(name.begin(), name.end(),
                                             [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                                             '_');
                             return name;
                         });

}  // namespace
}  // namespace pst
