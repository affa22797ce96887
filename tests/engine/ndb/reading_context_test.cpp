/*
 * Guards ReadingContext::CloneFrom in two ways. A size check fails the build when the context
 * gains a field ListedFields does not mirror. A test fills every field of an original and checks
 * which ones the clone takes over and which it keeps as its own.
 */
#include "engine/ndb/reading_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "engine/ndb/found_block_lookup.h"
#include "platform/byte_source.h"

namespace pst {
namespace {

// The fields of ReadingContext in their order. A field added to the context
// changes its size: take it in CloneFrom (or leave it as the reader's own)
// and compare it below, then add it here.
struct ListedFields {
    CSourceFileHandle source_file;
    std::int32_t format_kind;
    bool is_4k;
    std::uint32_t crypt_method;
    std::uint64_t bbt_root;
    std::uint64_t nbt_root;
    AbortPollFn abort_poll;
    bool found_block_fallback;
    const FoundBlockLookup* found_blocks;
    std::function<std::filesystem::path()> value_folder;
    MadeWorkFiles* made_files;
};
// The sizes match only while ListedFields repeats each member type in the same order, so that
// layout and padding come out alike.
static_assert(sizeof(ReadingContext) == sizeof(ListedFields),
              "ReadingContext has a field ListedFields lacks: clone it in CloneFrom and compare it here");

// Reports no found blocks. Only its address matters, to show the clone shares the original's
// lookup pointer.
class NoFoundBlocks final : public FoundBlockLookup {
public:
    std::uint64_t GetCount() const override { return 0; }
    bool FindFirst(std::uint64_t, std::uint64_t&, std::uint64_t&) const override { return false; }
    std::size_t CollectAll(std::uint64_t, std::vector<std::uint64_t>&, std::vector<std::uint64_t>&,
                           std::vector<bool>*) const override {
        return 0;
    }
};

TEST(ReadingContext, ACloneReadsAsTheOriginalThroughItsOwnViewWithItsOwnPollAndFolders) {
    const NoFoundBlocks found;
    ReadingContext original;
    original.source_file.Attach(std::make_unique<MemoryByteSource>(std::vector<std::uint8_t>(100, 1)));
    original.format_kind = 1;
    original.is_4k = true;
    original.crypt_method = 2;
    original.bbt_root = 0x1234;
    original.nbt_root = 0x5678;
    original.abort_poll = [] { return true; };
    original.found_block_fallback = true;
    original.found_blocks = &found;
    original.value_folder = [] { return std::filesystem::path("/original"); };
    MadeWorkFiles original_files;
    original.made_files = &original_files;

    // The poll and folder callback are set before CloneFrom, so the checks below can show they
    // survive it.
    ReadingContext clone;
    clone.abort_poll = [] { return false; };
    clone.value_folder = [] { return std::filesystem::path("/own"); };
    // The clone gets its own 50-byte source, so its size tells it apart from the original's 100
    // bytes.
    clone.CloneFrom(original, std::make_unique<MemoryByteSource>(std::vector<std::uint8_t>(50, 2)));

    // Taken from the original.
    EXPECT_EQ(clone.format_kind, 1);
    EXPECT_TRUE(clone.is_4k);
    EXPECT_EQ(clone.crypt_method, 2u);
    EXPECT_EQ(clone.bbt_root, 0x1234u);
    EXPECT_EQ(clone.nbt_root, 0x5678u);
    EXPECT_TRUE(clone.found_block_fallback);
    EXPECT_EQ(clone.found_blocks, &found);
    // The clone's own.
    EXPECT_EQ(clone.source_file.Size(), 50u) << "the clone reads through the view it was given";
    EXPECT_EQ(original.source_file.Size(), 100u);
    ASSERT_TRUE(clone.abort_poll);
    EXPECT_FALSE(clone.abort_poll());
    EXPECT_EQ(clone.ValueFolder(), std::filesystem::path("/own"));
    // The clone does not take over made_files: it stays null although the original points at
    // original_files.
    EXPECT_EQ(clone.made_files, nullptr);
}

}  // namespace
}  // namespace pst
