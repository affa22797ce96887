// A found copy of a block is taken as the block it claims to be when its
// CRC holds or its data fills the block as its writer left it; a later,
// shorter block written over its start does not.
#include <gtest/gtest.h>

#include <zlib.h>

#include "engine/found_copy_check.h"
#include "engine/little_endian.h"
#include "engine/pst_crc.h"
#include "platform/byte_source.h"
#include "support/pst_builder.h"

namespace pst {
namespace {

std::vector<std::uint8_t> Compressed(const std::vector<std::uint8_t>& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6), Z_OK);
    out.resize(size);
    return out;
}

TEST(FoundCopyCheck, TellsABlockFromTheStartOfALaterOne) {
    const std::vector<std::uint8_t> heap = testing::FolderPropertyContext("Inbox", "IPF.Note", 9);
    std::vector<std::uint8_t> longer = heap;  // a shorter block over a longer one's start
    longer.resize(heap.size() + 40, 0xA5);
    const std::vector<std::uint8_t> zipped = Compressed(heap);
    std::vector<std::uint8_t> zipped_longer = zipped;
    zipped_longer.resize(zipped.size() + 24, 0x11);
    std::vector<std::uint8_t> cut_zip(zipped.begin(), zipped.end() - 3);
    const std::vector<std::uint8_t> xblock{1, 1, 2, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::uint8_t> xblock_longer = xblock;
    xblock_longer.resize(xblock.size() + 8);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> stored, data;
        bool internal;
        bool fills;
    } cases[] = {
        {"a heap whose page map ends the block", heap, heap, false, true},
        {"a heap followed by other bytes", longer, longer, false, false},
        {"no heap", {1, 2, 3, 4}, {1, 2, 3, 4}, false, false},
        {"a page map beyond the data", {0xF0, 0xFF, 0xEC, 0xBC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, false, false},
        {"a whole zlib stream", zipped, heap, false, true},
        {"a zlib stream with bytes after it", zipped_longer, heap, false, false},
        {"a cut zlib stream", cut_zip, heap, false, false},
        {"a data tree whose entries fill it", xblock, {}, true, true},
        {"a data tree with bytes after its entries", xblock_longer, {}, true, false},
    };
    for (Case& c : cases) {
        if (c.data.empty()) c.data = c.stored;
        EXPECT_EQ(FoundCopyFillsBlock(c.stored, c.data, c.internal, PageRules::Unicode), c.fills) << c.name;
    }
}

TEST(FoundCopyCheck, ReadsTheCrcFromTheTrailerAfterTheBlock) {
    // A Unicode block of 70 bytes takes two 64-byte slots; its trailer's
    // CRC is 12 bytes before the end of the second.
    std::vector<std::uint8_t> file(512, 0);
    std::vector<std::uint8_t> data(70);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    std::copy(data.begin(), data.end(), file.begin() + 128);
    WriteLe32(&file[128 + 128 - 12], PstCrc32(0, data.data(), static_cast<std::uint32_t>(data.size())));
    CSourceFileHandle handle;
    handle.Attach(std::make_unique<MemoryByteSource>(file));
    EXPECT_TRUE(FoundCopyCrcHolds(handle, PageRules::Unicode, 128, 70));
    file[130] ^= 1;
    handle.Attach(std::make_unique<MemoryByteSource>(file));
    EXPECT_FALSE(FoundCopyCrcHolds(handle, PageRules::Unicode, 128, 70));
    EXPECT_FALSE(FoundCopyCrcHolds(handle, PageRules::Unicode, 480, 70)) << "the trailer is past the end";
}

}  // namespace
}  // namespace pst
