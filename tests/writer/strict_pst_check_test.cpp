// The strict check against files our writer makes, whole and with one
// structure damaged at a time: each damage must be named by its kind of
// fault, and an intact file must pass.
#include "support/strict_pst_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/ndb/block_codec.h"
#include "platform/little_endian.h"
#include "engine/ndb/pst_crc.h"
#include "platform/byte_source.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"
#include "writer/out_message_builders.h"
#include "writer/pst_writer.h"

namespace pst::testing {
namespace {

namespace fs = std::filesystem;

// A small written file and where its structures are.
struct WrittenFile {
    std::vector<std::uint8_t> bytes;
    std::vector<BbtEntry> blocks;
    std::vector<NbtEntry> nodes;
    std::uint64_t bbt_root = 0;
    std::uint64_t nbt_root = 0;
};

const WrittenFile& Sample() {
    static const WrittenFile sample = [] {
        ScratchFolder scratch;
        const fs::path path = scratch.Path() / "sample.pst";
        writer::PstWriter writer(path, "Sample");
        const std::uint32_t folder = writer.CreateFolder({"Inbox"}, writer::FolderKind::Mail);
        for (int i = 0; i < 30; ++i) {
            writer.AddMessage(folder, MailMessage("message " + std::to_string(i), std::string(9000, 'x'),
                                                  {{"a.bin", PatternBytes(100, i)}}));
        }
        writer.Close();
        WrittenFile file;
        file.bytes = ReadAllBytes(path);
        CPstRecovery session({});
        session.OpenSourceFile(path);
        file.blocks = AllBlocks(session);
        file.nodes = AllNodes(session);
        file.bbt_root = ReadLe64(&file.bytes[240]);
        file.nbt_root = ReadLe64(&file.bytes[224]);
        return file;
    }();
    return sample;
}

PstCheckResult Check(std::vector<std::uint8_t> bytes) {
    MemoryByteSource source(std::move(bytes));
    return CheckPstSource(source);
}

bool HasFault(const PstCheckResult& result, const std::string& kind) {
    for (const std::string& fault : result.faults) {
        if (fault.rfind(kind + ":", 0) == 0) return true;
    }
    return false;
}

// Seals a changed page again, so that only the change itself is a fault.
void ResealPage(std::vector<std::uint8_t>& bytes, std::uint64_t offset) {
    WriteLe32(&bytes[offset + 500], PstCrc32(0, &bytes[offset], 496));
}

// A data block of the sample that holds a heap (its first block; of a
// table context when asked), decoded in place by change and encoded again,
// with its CRC made right.
void ChangeHeapBlock(std::vector<std::uint8_t>& bytes, const std::function<void(std::uint8_t*, std::size_t)>& change,
                     bool table_context = false) {
    for (const BbtEntry& block : Sample().blocks) {
        if (block.bid & 2) continue;
        std::vector<std::uint8_t> data(bytes.begin() + block.offset, bytes.begin() + block.offset + block.size);
        DecodeBlock(data.data(), data.size(), static_cast<std::uint32_t>(block.bid), 1);
        if (data.size() < 12 || data[2] != 0xEC) continue;
        if (table_context && data[3] != 0x7C) continue;
        change(data.data(), data.size());
        EncodeBlock(data.data(), data.size(), static_cast<std::uint32_t>(block.bid), 1);
        std::copy(data.begin(), data.end(), bytes.begin() + block.offset);
        const std::uint64_t trailer = block.offset + (block.size + 16 + 63) / 64 * 64 - 16;
        WriteLe32(&bytes[trailer + 4], PstCrc32(0, data.data(), block.size));
        return;
    }
    FAIL() << "no heap block";
}

// One byte of the first table context's header changed (its block's CRC
// made right): at a heap item's HID or the table info's signature.
std::size_t TableItemStart(const std::uint8_t* data, std::uint32_t hid) {
    const std::uint16_t map = ReadLe16(data);
    return ReadLe16(data + map + 2 + 2 * ((hid >> 5) & 0x7FF));
}
std::size_t TableInfoAt(const std::uint8_t* data) { return TableItemStart(data, ReadLe32(data + 4)); }
void ChangeTableHeader(std::vector<std::uint8_t>& bytes, const std::function<std::size_t(const std::uint8_t*)>& at,
                       std::uint8_t flip) {
    ChangeHeapBlock(bytes, [&](std::uint8_t* data, std::size_t) { data[at(data)] ^= flip; }, true);
}

TEST(StrictPstCheck, AWrittenFilePasses) {
    const PstCheckResult result = Check(Sample().bytes);
    for (const std::string& fault : result.faults) ADD_FAILURE() << fault;
    EXPECT_GT(result.heaps, 60u);
    EXPECT_EQ(result.blocks, Sample().blocks.size());
}

struct Damage {
    const char* name;
    const char* kind;  // the fault kind the check must report
    std::function<void(std::vector<std::uint8_t>&)> apply;
};

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

class StrictPstCheckDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(StrictPstCheckDamage, IsReported) {
    std::vector<std::uint8_t> bytes = Sample().bytes;
    GetParam().apply(bytes);
    const PstCheckResult result = Check(bytes);
    EXPECT_TRUE(HasFault(result, GetParam().kind)) << [&] {
        std::string all;
        for (const auto& f : result.faults) all += f + "\n";
        return all.empty() ? std::string("no faults") : all;
    }();
}

const Damage kDamages[] = {
    {"header_partial_crc", "header", [](auto& b) { b[20] ^= 1; }},
    {"header_full_crc", "header", [](auto& b) { b[516] ^= 1; }},
    {"file_size_not_in_header", "header", [](auto& b) { b.resize(b.size() + 512, 0); }},
    {"block_byte", "block",
     [](auto& b) { b[Sample().blocks[3].offset + 1] ^= 0x40; }},
    {"block_trailer_bid", "block",
     [](auto& b) {
         const BbtEntry& block = Sample().blocks[5];
         b[block.offset + (block.size + 16 + 63) / 64 * 64 - 8] ^= 4;
     }},
    {"btree_page_crc", "page", [](auto& b) { b[Sample().bbt_root + 7] ^= 1; }},
    {"btree_page_type", "page", [](auto& b) { b[Sample().nbt_root + 496] = 0x80; }},
    {"btree_keys_out_of_order", "btree",
     [](auto& b) {
         // Swap the first two entries of the node B-tree's first leaf.
         std::uint64_t page = Sample().nbt_root;
         while (b[page + 491] != 0) page = ReadLe64(&b[page + 16]);
         std::swap_ranges(b.begin() + page, b.begin() + page + 32, b.begin() + page + 32);
         ResealPage(b, page);
     }},
    {"node_names_missing_block", "reference",
     [](auto& b) {
         std::uint64_t page = Sample().nbt_root;
         while (b[page + 491] != 0) page = ReadLe64(&b[page + 16]);
         WriteLe64(&b[page + 8], 0x7FFFFFF0);  // bidData of the first node
         ResealPage(b, page);
     }},
    {"block_marked_free", "amap",
     [](auto& b) {
         // The units of the first block (the file has free holes elsewhere).
         const std::uint64_t unit = (Sample().blocks.front().offset - 0x4400) / 64;
         b[0x4400 + unit / 8] = 0;
         ResealPage(b, 0x4400);
     }},
    {"free_space_marked_used", "amap",
     [](auto& b) {
         b[0x4400 + 495] = 0xFF;  // the last units of the stretch, never used
         ResealPage(b, 0x4400);
     }},
    {"allocation_map_crc", "page", [](auto& b) { b[0x4400 + 100] ^= 1; }},
    {"density_list_count", "dlist",
     [](auto& b) {
         b[0x4200 + 11] ^= 0x10;  // the free slots of the first entry
         ResealPage(b, 0x4200);
     }},
    {"heap_page_map_outside", "heap",
     [](auto& b) { ChangeHeapBlock(b, [](std::uint8_t* data, std::size_t size) { WriteLe16(data, static_cast<std::uint16_t>(size + 10)); }); }},
    {"heap_items_overlap", "heap",
     [](auto& b) {
         ChangeHeapBlock(b, [](std::uint8_t* data, std::size_t) {
             const std::uint16_t map = ReadLe16(data);
             WriteLe16(data + map + 6, static_cast<std::uint16_t>(ReadLe16(data + map + 4) - 2));  // item 1 ends before it starts
         });
     }},
    {"table_user_root", "table",
     [](auto& b) { ChangeTableHeader(b, [](const std::uint8_t*) { return std::size_t{5}; }, 0x08); }},
    {"table_info_signature", "table", [](auto& b) { ChangeTableHeader(b, TableInfoAt, 0x01); }},
    {"table_row_index_hid", "table",
     [](auto& b) { ChangeTableHeader(b, [](const std::uint8_t* data) { return TableInfoAt(data) + 11; }, 0x08); }},
    {"table_row_index_root", "table",
     [](auto& b) {
         ChangeTableHeader(
             b, [](const std::uint8_t* data) { return TableItemStart(data, ReadLe32(data + TableInfoAt(data) + 10)) + 5; },
             0x08);
     }},
    {"truncated", "amap", [](auto& b) { b.resize(b.size() - 4096); }},
};

INSTANTIATE_TEST_SUITE_P(Damages, StrictPstCheckDamage, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pst::testing
