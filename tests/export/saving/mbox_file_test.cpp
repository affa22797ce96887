// The MBOX entry: mboxrd quoting, one line ending, the fixed separator.
#include "export/saving/mbox_file.h"
#include "platform/destination_folder.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace pst {
namespace {

TEST(MboxFile, MboxrdQuotingAndLineEnds) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"A: b\r\n\r\nFrom me\r\n", "A: b\n\n>From me\n"},
        {">From x\n>>From y\nFrom\n", ">>From x\n>>>From y\nFrom\n"},  // "From" without a blank is no separator
        {"no end", "no end\n"},
        {"lone\rcr\r\n", "lone\rcr\n"},   // a CR inside a line is content
        {"no end\r", "no end\r\n"},
        {" From indented\r\n", " From indented\n"},
        {"", ""},
    };
    for (const auto& [message, expected] : cases) {
        std::string out;
        AppendMboxrdMessage(message, out);
        EXPECT_EQ(out, expected) << message;
    }
    EXPECT_EQ(kMboxSeparatorLine.size(), 44u);
}

TEST(MboxFile, EntriesFollowEachOtherAndAReopenedNameMakesAFileOfItsOwn) {
    testing::ScratchFolder scratch;
    const std::filesystem::path path = scratch.Path() / "Inbox.MBOX";
    const std::filesystem::path first = scratch.Write("1.eml", {'S', ':', ' ', '1', '\r', '\n'});
    const std::filesystem::path second = scratch.Write("2.eml", {'S', ':', ' ', '2'});
    MboxFile mbox;
    std::error_code error;
    const auto folder = DestinationFolder::Open(scratch.Path(), error);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(mbox.Open(*folder, "Inbox.MBOX", error));
    ASSERT_TRUE(mbox.AppendMessageFile(first, error));
    ASSERT_TRUE(mbox.AppendMessageFile(second, error));
    EXPECT_FALSE(mbox.AppendMessageFile(scratch.Path() / "missing.eml", error));
    mbox.Close();
    const std::string separator(kMboxSeparatorLine);
    const auto bytes = testing::ReadAllBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), separator + "S: 1\n\n" + separator + "S: 2\n\n");

    // The earlier file is kept whole; the new one takes the next name.
    ASSERT_TRUE(mbox.Open(*folder, "Inbox.MBOX", error));
    EXPECT_EQ(mbox.Path(), scratch.Path() / "Inbox (2).MBOX");
    mbox.Close();
    EXPECT_EQ(std::filesystem::file_size(path), bytes.size());
    EXPECT_EQ(std::filesystem::file_size(scratch.Path() / "Inbox (2).MBOX"), 0u);
}

}  // namespace
}  // namespace pst
