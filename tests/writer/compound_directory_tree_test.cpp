/*
 * Checks two compound-file directory helpers. The first is the name order, which sorts by length
 * first and then by upper-cased characters. The second is BalanceCompoundDirectory, which must
 * refuse a file that is not a compound file or does not exist.
 */
#include "writer/compound_directory_tree.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace pst::writer {
namespace {

TEST(CompoundDirectoryTree, NamesCompareByLengthThenUpperCased) {
    struct Case {
        std::u16string a, b;
        int order;
    };
    const Case cases[] = {
        {u"b", u"aa", -1},                       // shorter first, whatever the letters
        {u"abc", u"ABD", -1},
        {u"__substg1.0_0037001F", u"__SUBSTG1.0_0037001f", 0},
        {u"\u00e4x", u"\u00c4X", 0},             // beyond ASCII too
        {u"Z", u"a", 1},
        {u"_", u"a", 1},                         // 'a' compares as 'A' (0x41), before '_' (0x5F)
    };
    for (const Case& c : cases) {
        const int got = CompareDirectoryNames(c.a, c.b);
        // Only the sign of the comparison counts. The next check swaps the names and expects the
        // sign to flip, so the order stays antisymmetric.
        EXPECT_EQ((got > 0) - (got < 0), c.order);
        EXPECT_EQ((got > 0) - (got < 0), -((CompareDirectoryNames(c.b, c.a) > 0) - (CompareDirectoryNames(c.b, c.a) < 0)));
    }
}

// A refusal must fill the error text and leave all 2048 bytes of the file as they were.
TEST(CompoundDirectoryTree, AFileThatIsNoCompoundFileIsRefusedUnchanged) {
    testing::ScratchFolder scratch;
    const std::vector<std::uint8_t> text(2048, 'x');
    const auto path = scratch.Write("plain.bin", text);
    std::string error;
    EXPECT_FALSE(BalanceCompoundDirectory(path, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(testing::ReadAllBytes(path), text);
    EXPECT_FALSE(BalanceCompoundDirectory(scratch.Path() / "missing.msg", error));
}

}  // namespace
}  // namespace pst::writer
