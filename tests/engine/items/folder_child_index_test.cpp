// The index of every folder's messages against the walk of the whole node
// B-tree per folder (EnumFolderChildren): the same messages, order and
// damage for every folder of every sample file and of damaged copies (and
// each message's folder found again by its node and data block), the
// same polls of the stop request, and an index dropped or made again when
// the session's tree changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/items/folder_child_index.h"
#include "engine/items/folder_enumeration.h"
#include "engine/ndb/node_ids.h"
#include "engine/session/pst_recovery.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"
#include "support/wired_session.h"

namespace pst {
namespace {

std::vector<ItemRef> RefsOf(const FolderChildIndex::Children& entries) {
    std::vector<ItemRef> refs;
    for (const FolderChildIndex::Entry entry : entries) refs.push_back(entry.Ref());
    return refs;
}

std::unique_ptr<CPstRecovery> OpenBytes(std::vector<std::uint8_t> bytes) {
    auto session = std::make_unique<CPstRecovery>(std::filesystem::path{});
    session->AttachSource(std::make_unique<MemoryByteSource>(std::move(bytes)));
    return session;
}

// The offsets of every node B-tree page a walk from the root reads.
std::vector<std::uint64_t> NodeTreePages(CPstRecovery& session) {
    PageSet visited;
    WalkBTree(session.reader, session.reader.nbt_root, BTreeWalk{},
              [](std::span<const std::uint8_t>, const BTreePageInfo&) { return true; }, visited);
    std::vector<std::uint64_t> pages(visited.begin(), visited.end());
    std::sort(pages.begin(), pages.end());
    return pages;
}

// The NIDs a listing may ask for: every parent and folder of the intact
// file, the root folders' standard NIDs, and a NID with a high half.
std::vector<std::uint64_t> CandidateFolders(CPstRecovery& intact) {
    std::set<std::uint64_t> nids{0, 1, 0x122, 0x8022};
    for (const NbtEntry& node : testing::AllNodes(intact)) {
        nids.insert(node.parent_nid);
        if (NidType(static_cast<std::uint32_t>(node.nid)) == kNidTypeNormalFolder) nids.insert(node.nid);
    }
    const std::uint64_t some = *nids.rbegin();
    nids.insert((1ull << 32) | some);
    return {nids.begin(), nids.end()};
}

enum class Damage { kNone, kRootWiped, kPagesOverwritten, kLeafCopiedOverAnother, kCutAt70, kCutAt40 };

const char* DamageName(Damage damage) {
    switch (damage) {
        case Damage::kNone: return "Intact";
        case Damage::kRootWiped: return "RootWiped";
        case Damage::kPagesOverwritten: return "PagesOverwritten";
        case Damage::kLeafCopiedOverAnother: return "LeafCopiedOverAnother";
        case Damage::kCutAt70: return "CutAt70";
        case Damage::kCutAt40: break;
    }
    return "CutAt40";
}

std::vector<std::uint8_t> Damaged(CPstRecovery& intact, std::vector<std::uint8_t> bytes, Damage damage) {
    const std::size_t page_size = PageReadSize(intact.reader.is_4k);
    const std::vector<std::uint64_t> pages = NodeTreePages(intact);
    const auto page_at = [&](std::uint64_t offset) { return bytes.begin() + static_cast<std::ptrdiff_t>(offset); };
    switch (damage) {
        case Damage::kNone: break;
        case Damage::kRootWiped:
            std::fill_n(page_at(intact.reader.nbt_root), page_size, std::uint8_t{0});
            break;
        case Damage::kPagesOverwritten: {
            // Every other page below the root.
            std::size_t turn = 0;
            for (std::uint64_t page : pages) {
                if (page != intact.reader.nbt_root && turn++ % 2 == 0) std::fill_n(page_at(page), page_size, 0xA5);
            }
            break;
        }
        case Damage::kLeafCopiedOverAnother:
            // The first page's bytes over the last's: its messages are listed twice when both are taken.
            if (pages.size() >= 2) std::copy_n(page_at(pages.front()), page_size, page_at(pages.back()));
            break;
        case Damage::kCutAt70: bytes.resize(bytes.size() * 7 / 10); break;
        case Damage::kCutAt40: bytes.resize(bytes.size() * 4 / 10); break;
    }
    return bytes;
}

class IndexAgainstWalk : public ::testing::TestWithParam<std::tuple<std::string, Damage>> {};

TEST_P(IndexAgainstWalk, EveryFolderGetsTheSameMessagesInTheSameOrderWithTheSameDamage) {
    const auto& [fixture, damage] = GetParam();
    const std::vector<std::uint8_t> bytes = testing::ReadAllBytes(testing::FixturePath(fixture));
    auto intact = OpenBytes(bytes);
    const std::vector<std::uint64_t> folders = CandidateFolders(*intact);
    auto session = OpenBytes(Damaged(*intact, bytes, damage));

    const FolderChildIndex index = FolderChildIndex::Build(session->reader, session->reader.nbt_root);
    EXPECT_TRUE(index.Complete());
    std::size_t handed_out = 0, folders_with_messages = 0;
    for (const std::uint64_t folder : folders) {
        const auto walked = EnumFolderChildren(session->reader, session->reader.nbt_root, folder);
        EXPECT_EQ(RefsOf(index.ChildrenOf(folder)), walked.value) << std::hex << folder;
        EXPECT_EQ(index.PagesDamaged(), walked.status.IsDamaged()) << std::hex << folder;
        handed_out += walked.value.size();
        if (!walked.value.empty()) ++folders_with_messages;
        // Each message's folder, by its NID and its own data block only.
        for (const ItemRef& item : walked.value) {
            EXPECT_EQ(index.FolderOf(item.nid.value, item.bid_data.value), folder) << std::hex << item.nid.value;
            EXPECT_EQ(index.FolderOf(item.nid.value, item.bid_data.value ^ (1ull << 40)), 0u);
            EXPECT_TRUE(index.FolderHoldsBlock(folder, item.bid_data.value));
            EXPECT_TRUE(index.FolderHoldsNode(folder, item.nid.value));
            EXPECT_FALSE(index.FolderHoldsBlock(folder, item.bid_data.value ^ (1ull << 40)));
            EXPECT_FALSE(index.FolderHoldsBlock(folder ^ (1ull << 32), item.bid_data.value));
            EXPECT_FALSE(index.FolderHoldsNode(folder, item.nid.value | (1ull << 32)));
        }
    }
    // Nothing in the index belongs to a folder no one asks for.
    EXPECT_EQ(handed_out, index.MessageCount());
    // The one file whose tree holds no messages (its blocks are reached by
    // the whole-file search only).
    if (damage == Damage::kNone && fixture != "unicode-bad-header-crc.pst") {
        EXPECT_FALSE(index.PagesDamaged());
        EXPECT_GT(folders_with_messages, 0u);
    }
    if (damage == Damage::kRootWiped) {
        EXPECT_EQ(index.MessageCount(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, IndexAgainstWalk,
                         ::testing::Combine(::testing::ValuesIn(testing::AllFixtureNames()),
                                            ::testing::Values(Damage::kNone, Damage::kRootWiped,
                                                              Damage::kPagesOverwritten,
                                                              Damage::kLeafCopiedOverAnother, Damage::kCutAt70,
                                                              Damage::kCutAt40)),
                         [](const auto& info) {
                             return testing::FixtureTestName(std::get<0>(info.param)) + "_" +
                                    DamageName(std::get<1>(info.param));
                         });

// For every point at which a stop request can come, the index walk asks
// the poll as often as one folder's walk does, and holds that folder's
// messages as that walk found them.
TEST(FolderChildIndex, AStopEndsTheWalkAtTheSamePollAsOneFoldersWalk) {
    for (const char* fixture : {"ansi-small.pst", "unicode-dist-list.pst"}) {
        auto session = OpenBytes(testing::ReadAllBytes(testing::FixturePath(fixture)));
        const std::vector<std::uint64_t> folders = CandidateFolders(*session);
        bool reached_end = false;
        for (int stop_at = 1; !reached_end; ++stop_at) {
            int polls = 0;
            testing::WireAbortPoll(*session, [&] { return ++polls >= stop_at; });
            const FolderChildIndex index = FolderChildIndex::Build(session->reader, session->reader.nbt_root);
            const int index_polls = polls;
            reached_end = index.Complete();
            EXPECT_EQ(reached_end, index_polls < stop_at) << fixture << " " << stop_at;
            for (const std::uint64_t folder : folders) {
                polls = 0;
                const auto walked = EnumFolderChildren(session->reader, session->reader.nbt_root, folder);
                EXPECT_EQ(polls, index_polls) << fixture << " " << stop_at;
                EXPECT_EQ(RefsOf(index.ChildrenOf(folder)), walked.value) << fixture << " " << stop_at;
            }
            ASSERT_LT(stop_at, 100000) << "the walk never ends";
        }
    }
}

struct CachedFile {
    CachedFile() : bytes(testing::ReadAllBytes(testing::FixturePath("unicode-dist-list.pst"))), session(OpenBytes(bytes)) {}
    std::vector<std::uint8_t> bytes;
    std::unique_ptr<CPstRecovery> session;
};

TEST(FolderChildIndexCache, OneWalkServesEveryCallWhileTheTreeStaysTheSame) {
    CachedFile file;
    FolderChildIndexCache& cache = file.session->folder_children;
    EXPECT_FALSE(cache.Holds());
    const auto first = cache.Get(file.session->reader);
    EXPECT_TRUE(cache.Holds());
    EXPECT_GT(first->MessageCount(), 0u);
    EXPECT_EQ(cache.Get(file.session->reader), first);
    // A root moved behind the session's back: a new walk, which finds nothing there.
    const std::uint64_t root = file.session->reader.nbt_root;
    file.session->reader.nbt_root = 0;
    const auto elsewhere = cache.Get(file.session->reader);
    EXPECT_NE(elsewhere, first);
    EXPECT_EQ(elsewhere->MessageCount(), 0u);
    file.session->reader.nbt_root = root;
    EXPECT_EQ(cache.Get(file.session->reader)->MessageCount(), first->MessageCount());
}

TEST(FolderChildIndexCache, TheSessionDropsItWhenTheSourceOrTheReadingChanges) {
    CachedFile file;
    CPstRecovery& session = *file.session;
    const auto check_dropped_by = [&](const char* what, const std::function<void()>& change) {
        (void)session.folder_children.Get(session.reader);
        ASSERT_TRUE(session.folder_children.Holds());
        change();
        EXPECT_FALSE(session.folder_children.Holds()) << what;
    };
    check_dropped_by("the reading kind", [&] { session.SetAnsi(session.IsAnsi()); });
    check_dropped_by("the 4K flag", [&] { session.Set4K(session.reader.is_4k); });
    check_dropped_by("a closed source", [&] { (void)session.OpenSourceFile("/nonexistent/source.pst"); });

    // Another file in the same session: its own messages, not the last one's.
    const auto other = testing::ReadAllBytes(testing::FixturePath("unicode-exchange.ost"));
    check_dropped_by("another source", [&] { session.AttachSource(std::make_unique<MemoryByteSource>(other)); });
    auto reference = OpenBytes(other);
    const auto index = session.folder_children.Get(session.reader);
    for (const std::uint64_t folder : CandidateFolders(*reference)) {
        EXPECT_EQ(RefsOf(index->ChildrenOf(folder)),
                  EnumFolderChildren(reference->reader, reference->reader.nbt_root, folder).value);
    }
}

TEST(FolderChildIndexCache, AWalkThatWasStoppedOrOutlivedIsNotKept) {
    CachedFile file;
    CPstRecovery& session = *file.session;
    testing::WireAbortPoll(session, [] { return true; });
    const auto stopped = session.folder_children.Get(session.reader);
    EXPECT_FALSE(stopped->Complete());
    EXPECT_FALSE(session.folder_children.Holds());

    // The cache dropped while its walk runs (the poll ran something that
    // changed the session): the walk is handed out, not kept.
    bool dropped = false;
    testing::WireAbortPoll(session, [&] {
        if (!dropped) session.folder_children.Drop();
        dropped = true;
        return false;
    });
    const auto outlived = session.folder_children.Get(session.reader);
    EXPECT_TRUE(outlived->Complete());
    EXPECT_FALSE(session.folder_children.Holds());

    testing::WireAbortPoll(session, nullptr);
    const auto whole = session.folder_children.Get(session.reader);
    EXPECT_TRUE(whole->Complete());
    EXPECT_TRUE(session.folder_children.Holds());
    EXPECT_EQ(whole->MessageCount(), outlived->MessageCount());
    EXPECT_LT(stopped->MessageCount(), whole->MessageCount());
}

}  // namespace
}  // namespace pst
