// Every fixture read end to end at the node and block level: every block of
// the block B-tree found by lookup, every node's data read and decoded, and
// every subject an independent reader lists found in the decoded bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "engine/ndb/block_reader.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/session/pst_recovery.h"
#include "platform/utf16.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"

namespace pst {
namespace {

std::vector<std::string> ExpectedSubjects(const std::string& fixture) {
    std::ifstream in(testing::ExpectedPath(fixture.substr(0, fixture.rfind('.')) + ".tsv"));
    std::vector<std::string> subjects;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::string subject = line.substr(line.rfind('\t') + 1);
        if (!subject.empty()) subjects.push_back(subject);
    }
    return subjects;
}

bool Contains(const std::vector<std::uint8_t>& haystack, const std::vector<std::uint8_t>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Feeds every page of the file to the orphan block search and turns the
// found-block fallback on, as the whole-file scan does.
void FindOrphanBlocks(CPstRecovery& session) {
    const std::uint64_t page_size = PageReadSize(session.reader.is_4k);
    std::vector<std::uint8_t> page(page_size);
    for (std::uint64_t at = 0; at + page_size <= session.reader.source_file.Size(); at += page_size) {
        session.reader.source_file.ReadZeroFilled(at, page);
        session.scanner.current_page_offset = at;
        session.scanner.ScanBlockTrailers(page.data(), page_size);
    }
    session.MarkScanned();
}

class FixtureWalk : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureWalk, EveryBlockAndNodeReads) {
    CPstRecovery session({});
    ASSERT_TRUE(session.OpenSourceFile(testing::FixturePath(GetParam())));

    // The file with a damaged block B-tree root reads through the blocks the
    // whole-file search finds; the others through their tree.
    const auto blocks = testing::AllBlocks(session);
    if (GetParam() == "unicode-bad-header-crc.pst") {
        EXPECT_TRUE(blocks.empty());
        FindOrphanBlocks(session);
    } else {
        ASSERT_GT(blocks.size(), 10u);
    }
    for (const BbtEntry& block : blocks) {
        std::uint64_t offset = 0, size = 0;
        ASSERT_TRUE(FindBlock(session.reader, block.bid, offset, size).IsFound()) << std::hex << block.bid;
        EXPECT_EQ(offset, block.offset);
        EXPECT_EQ(size, block.size);
    }

    const auto nodes = testing::AllNodes(session);
    ASSERT_GT(nodes.size(), 10u);
    std::vector<std::uint8_t> all;  // every node's data and subnode data, decoded
    std::size_t heaps = 0, folders_and_messages = 0;
    for (const NbtEntry& node : nodes) {
        if (node.bid_data == 0) continue;  // a node without data
        std::vector<std::uint8_t> data;
        ASSERT_TRUE(ReadBlock(session.reader, node.bid_data, data).IsFound()) << std::hex << node.nid;
        (void)ReadNodeData(session.reader, data, node.bid_data, nullptr);
        const std::uint32_t type = NidType(static_cast<std::uint32_t>(node.nid));
        if (type == kNidTypeNormalFolder || type == kNidTypeNormalMessage) {
            ++folders_and_messages;
            if (data.size() > 2 && data[2] == 0xEC) ++heaps;
        }
        all.insert(all.end(), data.begin(), data.end());
        CSubnodeMap map;
        (void)ReadSubnodeTree(session.reader, node.bid_sub, map);
        for (std::uint32_t nid : map.nid) {
            MemorySink sink;
            std::uint64_t sub = 0;
            (void)ReadSubnodeData(session.reader, nid, map, sink, sub);
            all.insert(all.end(), sink.Bytes().begin(), sink.Bytes().end());
        }
    }
    EXPECT_GT(folders_and_messages, 0u);
    EXPECT_EQ(heaps, folders_and_messages) << "every folder and message node decodes to a heap";

    for (const std::string& subject : ExpectedSubjects(GetParam())) {
        const auto wide = Utf8ToUtf16Le(subject);
        const std::vector<std::uint8_t> narrow(subject.begin(), subject.end());
        EXPECT_TRUE(Contains(all, wide) || Contains(all, narrow)) << subject;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureWalk, ::testing::ValuesIn(testing::AllFixtureNames()),
                         [](const auto& info) { return testing::FixtureTestName(info); });

}  // namespace
}  // namespace pst
