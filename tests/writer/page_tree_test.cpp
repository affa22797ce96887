#include "writer/page_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace pst::writer {
namespace {

// Pages as a commit wrote them, by their offset: the pages of the last
// commit are reached from its root.
struct WrittenPage {
    std::uint8_t level = 0;
    std::vector<PageTreeEntry> entries;
    std::vector<PageTreeRef> children;
};

class PageStore {
public:
    PageTree::PageWriter Writer() {
        return [this](std::uint8_t level, const std::vector<PageTreeEntry>& entries,
                      const std::vector<PageTreeRef>& children) {
            const std::uint64_t offset = next_offset_;
            next_offset_ += 512;
            pages_[offset] = {level, entries, children};
            ++written_;
            return PageTreeRef{0, ++next_bid_, offset};
        };
    }

    // Every entry below root in key order, checking the page rules the
    // strict check holds a file to on the way.
    void Collect(const PageTreeRef& root, std::vector<PageTreeEntry>& out, std::set<std::uint64_t>& reached,
                 std::size_t leaf_max, bool is_root = true) const {
        const auto it = pages_.find(root.offset);
        ASSERT_NE(it, pages_.end());
        reached.insert(root.offset);
        const WrittenPage& page = it->second;
        if (page.level == 0) {
            EXPECT_LE(page.entries.size(), leaf_max);
            if (!is_root) { EXPECT_FALSE(page.entries.empty()); }
            if (!page.entries.empty()) { EXPECT_EQ(page.entries.front().key, root.key); }
            out.insert(out.end(), page.entries.begin(), page.entries.end());
            return;
        }
        EXPECT_LE(page.children.size(), 20u);
        EXPECT_FALSE(page.children.empty());
        if (!page.children.empty() && !is_root) { EXPECT_EQ(page.children.front().key, root.key); }
        for (const PageTreeRef& child : page.children) Collect(child, out, reached, leaf_max, false);
    }

    // Reads a page back as the writer stored it, checking the level.
    PageTree::PageReader Reader() {
        return [this](const PageTreeRef& ref, std::uint8_t level, std::vector<PageTreeEntry>& entries,
                      std::vector<PageTreeRef>& children) {
            const WrittenPage& page = pages_.at(ref.offset);
            EXPECT_EQ(page.level, level);
            ++read_;
            entries.insert(entries.end(), page.entries.begin(), page.entries.end());
            children.insert(children.end(), page.children.begin(), page.children.end());
        };
    }

    std::size_t written_ = 0;
    std::size_t read_ = 0;

private:
    std::map<std::uint64_t, WrittenPage> pages_;
    std::uint64_t next_offset_ = 0x4400;
    std::uint64_t next_bid_ = 0;
};

void ExpectSameEntries(const std::vector<PageTreeEntry>& got, const std::map<std::uint64_t, std::uint64_t>& want) {
    ASSERT_EQ(got.size(), want.size());
    auto it = want.begin();
    for (const PageTreeEntry& entry : got) {
        EXPECT_EQ(entry.key, it->first);
        EXPECT_EQ(entry.a, it->second);
        ++it;
    }
}

// Checks that the pages below root hold the model's entries, in key order
// and by the page rules; gives the pages reached.
std::set<std::uint64_t> ExpectTreeHolds(const PageStore& store, const PageTreeRef& root,
                                        const std::map<std::uint64_t, std::uint64_t>& model, std::size_t leaf_max) {
    std::vector<PageTreeEntry> entries;
    std::set<std::uint64_t> reached;
    store.Collect(root, entries, reached, leaf_max);
    ExpectSameEntries(entries, model);
    return reached;
}

// Kept whole in memory, and read back from the written pages.
class PageTreeKinds : public ::testing::TestWithParam<bool> {};

TEST_P(PageTreeKinds, RandomPutsAndErasesMatchAMapAfterEveryCommit) {
    std::mt19937_64 random(11);
    PageStore store;
    PageTree tree(15, 20, GetParam() ? store.Reader() : PageTree::PageReader{});
    std::map<std::uint64_t, std::uint64_t> model;
    std::set<std::uint64_t> dropped_total;
    for (int round = 0; round < 30; ++round) {
        for (int i = 0; i < 300; ++i) {
            const std::uint64_t key = random() % 4000;
            if (random() % 3 == 0) {
                EXPECT_EQ(tree.Erase(key), model.erase(key) == 1);
            } else {
                const std::uint64_t value = random();
                tree.Put({key, value, 0, 0});
                model[key] = value;
            }
        }
        for (int i = 0; i < 20; ++i) {
            const std::uint64_t key = random() % 4000;
            const PageTreeEntry* found = tree.Find(key);
            const auto it = model.find(key);
            ASSERT_EQ(found != nullptr, it != model.end()) << key;
            if (found != nullptr) { EXPECT_EQ(found->a, it->second); }
        }
        std::vector<std::uint64_t> superseded;
        const PageTreeRef root = tree.Commit(store.Writer(), superseded);
        const std::set<std::uint64_t> reached = ExpectTreeHolds(store, root, model, 15);
        EXPECT_EQ(tree.Size(), model.size());
        // A page given up is never one the new root reaches, nor given up twice.
        for (const std::uint64_t offset : superseded) {
            EXPECT_FALSE(reached.count(offset)) << offset;
            EXPECT_TRUE(dropped_total.insert(offset).second) << offset;
        }
        for (const std::uint64_t offset : reached) EXPECT_FALSE(dropped_total.count(offset));
        if (GetParam()) {
            EXPECT_EQ(tree.LoadedPages(), 0u);
            EXPECT_EQ(tree.ParkedPages(), 0u);
        }
    }
    if (GetParam()) { EXPECT_GT(store.read_, 0u); }
}

INSTANTIATE_TEST_SUITE_P(InMemoryAndReadBack, PageTreeKinds, ::testing::Bool());

// Identifiers added at the right with changes behind them (a folder's
// blocks given up, its node replaced) between commits: the parked pages
// they reach come back changed.
TEST(PageTree, ReadBackAppendsWithChangesBehindMatchAMap) {
    std::mt19937_64 random(5);
    PageStore store;
    PageTree tree(15, 20, store.Reader());
    std::map<std::uint64_t, std::uint64_t> model;
    std::uint64_t next = 4;
    for (int round = 0; round < 12; ++round) {
        for (int i = 0; i < 6000; ++i) {
            const int what = static_cast<int>(random() % 10);
            if (what < 7 || model.empty()) {
                tree.Put({next, next + 1, 0, 0});
                model[next] = next + 1;
                next += 4;
                continue;
            }
            const std::uint64_t key = 4 * (1 + random() % (next / 4));
            if (what < 9) {
                EXPECT_EQ(tree.Erase(key), model.erase(key) == 1) << key;
            } else if (model.count(key)) {
                tree.Put({key, 7, 0, 0});
                model[key] = 7;
            }
            const PageTreeEntry* found = tree.Find(key + 4);
            ASSERT_EQ(found != nullptr, model.count(key + 4) == 1) << key + 4;
            if (found != nullptr) { EXPECT_EQ(found->a, model[key + 4]); }
        }
        EXPECT_EQ(tree.Size(), model.size());
        std::vector<std::uint64_t> superseded;
        const PageTreeRef root = tree.Commit(store.Writer(), superseded);
        ExpectTreeHolds(store, root, model, 15);
        EXPECT_EQ(tree.ParkedPages(), 0u);
    }
}

TEST(PageTree, ReadBackKeepsOnlyTheRightEdgeWhileAppending) {
    PageStore store;
    PageTree tree(20, 20, store.Reader());
    std::vector<std::uint64_t> superseded;
    std::map<std::uint64_t, std::uint64_t> model;
    std::uint64_t key = 4;
    for (int round = 0; round < 3; ++round) {
        // Many entries between two commits: the full leaves left behind wait
        // outside memory, whatever their number.
        std::size_t most_loaded = 0;
        for (int i = 0; i < 30000; ++i, key += 4) {
            tree.Put({key, key * 3, 0, 0});
            model[key] = key * 3;
            most_loaded = std::max(most_loaded, tree.LoadedPages());
        }
        EXPECT_LE(most_loaded, 12u);
        EXPECT_GE(tree.ParkedPages(), 30000u / 20 - 1);
        // An early entry replaced and one removed read their pages back.
        tree.Put({8, 1, 0, 0});
        model[8] = 1;
        const std::uint64_t gone = 12 + 8 * static_cast<std::uint64_t>(round);
        EXPECT_TRUE(tree.Erase(gone));
        model.erase(gone);
        ASSERT_NE(tree.Find(key - 4), nullptr);
        EXPECT_EQ(tree.Find(key - 4)->a, (key - 4) * 3);

        superseded.clear();
        const PageTreeRef root = tree.Commit(store.Writer(), superseded);
        EXPECT_EQ(tree.LoadedPages(), 0u);
        EXPECT_EQ(tree.ParkedPages(), 0u);
        ExpectTreeHolds(store, root, model, 20);
    }
}

TEST(PageTree, AppendingAtTheRightRewritesOnlyTheRightEdge) {
    PageTree tree(20, 20);
    PageStore store;
    std::vector<std::uint64_t> superseded;
    for (std::uint64_t key = 4; key < 4 * 20000; key += 4) tree.Put({key, key, 0, 0});
    tree.Commit(store.Writer(), superseded);
    const std::size_t first = store.written_;
    // Left-packed leaves: about one page per 20 entries.
    EXPECT_LE(first, 20000 / 20 + 20000 / 20 / 19 + 5);

    // Fifty more at the right end: the last leaves and their path only.
    for (std::uint64_t key = 4 * 20000; key < 4 * 20050; key += 4) tree.Put({key, key, 0, 0});
    superseded.clear();
    tree.Commit(store.Writer(), superseded);
    EXPECT_LE(store.written_ - first, 8u);
    EXPECT_LE(superseded.size(), 4u);
    // Nothing changed: nothing written.
    const std::size_t before = store.written_;
    superseded.clear();
    tree.Commit(store.Writer(), superseded);
    EXPECT_EQ(store.written_, before);
    EXPECT_TRUE(superseded.empty());
}

TEST(PageTree, ErasingEverythingLeavesOneEmptyRoot) {
    PageTree tree(15, 20);
    PageStore store;
    for (std::uint64_t key = 1; key <= 500; ++key) tree.Put({key, key, 0, 0});
    std::vector<std::uint64_t> superseded;
    tree.Commit(store.Writer(), superseded);
    for (std::uint64_t key = 1; key <= 500; ++key) ASSERT_TRUE(tree.Erase(key));
    EXPECT_FALSE(tree.Erase(7));
    const PageTreeRef root = tree.Commit(store.Writer(), superseded);
    std::vector<PageTreeEntry> entries;
    std::set<std::uint64_t> reached;
    store.Collect(root, entries, reached, 15);
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(reached.size(), 1u);
    EXPECT_EQ(tree.Find(3), nullptr);
}

}  // namespace
}  // namespace pst::writer
