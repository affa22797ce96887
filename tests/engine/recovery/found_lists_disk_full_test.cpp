// A disk that fills while the whole-file scan spills its found lists: the
// lists stay in step and the scan ends with an error the caller sees. The
// full disk is a file size limit (RLIMIT_FSIZE) on this test process, so
// every write past it fails as a full disk's would.
#include <gtest/gtest.h>

#include "engine/session/pst_recovery.h"
#include "engine/recovery/spill_list.h"
#include "fakes/recording_fakes.h"
#include "support/file_size_limit.h"
#include "support/pst_builder.h"

namespace pst {
namespace {

using testing::FileSizeLimit;

// Records that fill an 8-byte list's buffer exactly.
constexpr std::uint64_t kBufferRecords = CSpillList::kBufferCapacity / 8;

TEST(SpillListDiskFull, AFailedSpillLeavesTheListAsItWas) {
    CSpillList list(8, "test");
    for (std::uint64_t i = 0; i < kBufferRecords; ++i) list.AppendU64(i);
    {
        FileSizeLimit full(1000);
        EXPECT_THROW(list.AppendU64(kBufferRecords), std::system_error);
        EXPECT_THROW(list.MakeRoom(), std::system_error);
    }
    EXPECT_EQ(list.GetCount(), kBufferRecords);
    list.AppendU64(kBufferRecords);  // room again
    list.BeginRead();
    std::uint64_t value = 0, expected = 0;
    while (list.GetNext(&value)) EXPECT_EQ(value, expected++);
    EXPECT_EQ(expected, kBufferRecords + 1);
}

TEST(FoundListsDiskFull, TheFiveListsOfANodeKindStayInStep) {
    ReadingContext context;
    CDeletedItemScanner scanner(context);
    for (std::uint64_t i = 0; i < kBufferRecords; ++i) scanner.messages.Append(i, i, i, i, 1);
    {
        FileSizeLimit full(1000);
        EXPECT_THROW(scanner.messages.Append(1, 2, 3, 4, 1), std::system_error);
    }
    auto& m = scanner.messages;
    for (const CSpillList* list : {&m.nid, &m.data_bid, &m.sub_bid, &m.parent, &m.flag}) {
        EXPECT_EQ(list->GetCount(), kBufferRecords) << list->Name();
    }
    const auto& b = scanner.found_blocks;
    for (std::uint64_t i = 0; i < kBufferRecords; ++i) scanner.found_blocks.Append(i, i * 64, 64);
    {
        FileSizeLimit full(1000);
        EXPECT_THROW(scanner.found_blocks.Append(9, 9, 9), std::system_error);
    }
    EXPECT_EQ(b.offset.GetCount(), kBufferRecords);
    EXPECT_EQ(b.id.GetCount(), kBufferRecords);
    EXPECT_EQ(b.size.GetCount(), kBufferRecords);
    EXPECT_EQ(b.GetCount(), kBufferRecords);
}

// A file whose node B-tree leaf pages name more messages than one buffer of
// the found lists holds.
std::vector<std::uint8_t> ManyMessages() {
    const PageRules rules = PageRules::Unicode;
    const BTreePageLayout& layout = BTreePageLayoutFor(rules);
    testing::SyntheticPst image(rules);
    std::uint64_t nid = 0x200004;
    std::uint64_t first = 0;
    while (nid < 0x200004 + 32 * (kBufferRecords + 100)) {
        std::vector<std::uint8_t> entries;
        for (int i = 0; i < layout.nbt_leaf_max; ++i, nid += 32) {
            const auto entry = testing::NbtLeafEntry(rules, {nid, nid * 4, 0, 0x8022});
            entries.insert(entries.end(), entry.begin(), entry.end());
        }
        const std::uint64_t at = image.AddPage(testing::MakeBTreePage(rules, kPageTypeNbt, 0, layout.nbt_leaf_max,
                                                                      layout.nbt_leaf_max, layout.nbt_leaf_entry_size,
                                                                      entries));
        if (first == 0) first = at;
    }
    return image.Build(first);
}

TEST(FoundListsDiskFull, TheScanEndsWithAnErrorInsteadOfThrowing) {
    CPstRecovery session({});
    session.AttachSource(std::make_unique<MemoryByteSource>(ManyMessages()));
    testing::RecordingFolderTree tree;
    testing::RecordingProgress progress;
    session.Wire({.progress = &progress, .source_root_item = tree.InsertItem(kTreeRoot, "source", 0, 0, false)});
    bool finished = false;
    {
        FileSizeLimit full(1000);
        finished = session.RunScan(&tree, true, {});
    }
    EXPECT_FALSE(finished);
    EXPECT_NE(session.GetErrorText().find("The scan stopped"), std::string::npos) << session.GetErrorText();
    auto& m = session.scanner.messages;
    EXPECT_EQ(m.nid.GetCount(), kBufferRecords);
    for (const CSpillList* list : {&m.data_bid, &m.sub_bid, &m.parent, &m.flag}) {
        EXPECT_EQ(list->GetCount(), m.nid.GetCount()) << list->Name();
    }
}

}  // namespace
}  // namespace pst
