// A save composes an item's message file from its bodies in memory, the
// window from their files: for every message of every sample file both ways
// must pick the same bodies with the same bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "engine/named_prop_map.h"
#include "engine/property_bag.h"
#include "engine/pst_recovery.h"
#include "export/message_summary.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"

namespace pst {
namespace {

std::string SummaryFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The body a summary gives: its bytes in memory, else its file's; nothing
// when it has none.
std::optional<std::string> BodyOf(const std::optional<std::string>& bytes, const std::filesystem::path& file) {
    if (bytes) return bytes;
    if (!file.empty()) return SummaryFileBytes(file);
    return std::nullopt;
}

class SummaryBodiesFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(SummaryBodiesFixture, InMemoryAndInFilesGiveTheSameBodies) {
    testing::ScratchFolder scratch;
    CPstRecovery session(scratch.Path());
    ASSERT_TRUE(session.OpenSourceFile(testing::FixturePath(GetParam())));
    const std::filesystem::path folder = scratch.Path() / "bodies";
    std::filesystem::create_directories(folder);
    std::size_t messages = 0, with_body = 0;
    testing::ForEachMessageBag(session, [&](const NbtEntry& node, CPropertyBag& bag) {
        ++messages;
        const MessageSummary files = ExtractBody(bag, folder, BodyValues::kFiles);
        const MessageSummary memory = ExtractBody(bag, folder, BodyValues::kInMemory);
        SCOPED_TRACE("node " + std::to_string(node.nid));
        const auto plain = BodyOf(memory.plain_body_bytes, memory.plain_body_file);
        EXPECT_EQ(plain, BodyOf(files.plain_body_bytes, files.plain_body_file));
        EXPECT_EQ(memory.plain_body_is_unicode, files.plain_body_is_unicode);
        const auto html = BodyOf(memory.html_body_bytes, memory.html_body_file);
        EXPECT_EQ(html, BodyOf(files.html_body_bytes, files.html_body_file));
        EXPECT_EQ(memory.html_body_is_unicode, files.html_body_is_unicode);
        EXPECT_EQ(memory.HasPlainBody(), files.HasPlainBody());
        EXPECT_EQ(memory.HasHtmlBody(), files.HasHtmlBody());
        if (plain || html) ++with_body;
    });
    // (A file whose header leads to no node B-tree has no message to walk.)
    if (messages > 0) { EXPECT_GT(with_body, 0u); }
}

INSTANTIATE_TEST_SUITE_P(Files, SummaryBodiesFixture, ::testing::ValuesIn(testing::AllFixtureNames()),
                         [](const auto& info) { return testing::FixtureTestName(info); });

}  // namespace
}  // namespace pst
