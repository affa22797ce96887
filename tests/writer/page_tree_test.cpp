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

    std::size_t written_ = 0;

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

TEST(PageTree, RandomPutsAndErasesMatchAMapAfterEveryCommit) {
    std::mt19937_64 random(11);
    PageTree tree(15, 20);
    PageStore store;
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
        std::vector<std::uint64_t> superseded;
        const PageTreeRef root = tree.Commit(store.Writer(), superseded);
        std::vector<PageTreeEntry> entries;
        std::set<std::uint64_t> reached;
        store.Collect(root, entries, reached, 15);
        ExpectSameEntries(entries, model);
        EXPECT_EQ(tree.Size(), model.size());
        // A page given up is never one the new root reaches, nor given up twice.
        for (const std::uint64_t offset : superseded) {
            EXPECT_FALSE(reached.count(offset)) << offset;
            EXPECT_TRUE(dropped_total.insert(offset).second) << offset;
        }
        for (const std::uint64_t offset : reached) EXPECT_FALSE(dropped_total.count(offset));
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
