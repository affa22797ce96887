#include "writer/page_tree.h"

#include <algorithm>

namespace pst::writer {

struct PageTree::Page {
    std::uint8_t level = 0;
    std::vector<PageTreeEntry> entries;         // a leaf's
    std::vector<std::unique_ptr<Page>> children;  // an intermediate page's
    PageTreeRef stored;                         // its copy in the file (bid 0: none)
    bool dirty = true;

    std::uint64_t Key() const {
        if (level == 0) return entries.empty() ? 0 : entries.front().key;
        return children.empty() ? 0 : children.front()->Key();
    }
    std::size_t Count() const { return level == 0 ? entries.size() : children.size(); }
};

namespace {

// The child of an intermediate page whose range holds key.
template <typename Children>
std::size_t PageTreeChildFor(const Children& children, std::uint64_t key) {
    std::size_t low = 0, high = children.size();
    while (high - low > 1) {
        const std::size_t middle = (low + high) / 2;
        if (children[middle]->Key() <= key) low = middle;
        else high = middle;
    }
    return low;
}

// Where a full page is cut: after an insert at its right end only the last
// entry moves (identifiers grow, so the left page stays full); else half.
std::size_t PageTreeSplitAt(std::size_t count, std::size_t inserted_at) {
    return inserted_at + 1 == count ? count - 1 : count / 2;
}

}  // namespace

PageTree::PageTree(std::size_t leaf_max, std::size_t intermediate_max)
    : root_(std::make_unique<Page>()), leaf_max_(leaf_max), intermediate_max_(intermediate_max) {
    changed_pages_ = 1;
}

PageTree::~PageTree() = default;

void PageTree::Touch(Page& page) {
    if (page.dirty) return;
    page.dirty = true;
    ++changed_pages_;
    if (page.stored.bid != 0) dropped_.push_back(page.stored.offset);
    page.stored = {};
}

void PageTree::Forget(Page& page) {
    if (page.stored.bid != 0) dropped_.push_back(page.stored.offset);
    page.stored = {};
    for (auto& child : page.children) Forget(*child);
}

std::unique_ptr<PageTree::Page> PageTree::Insert(Page& page, const PageTreeEntry& entry) {
    Touch(page);
    std::size_t at = 0;
    if (page.level == 0) {
        auto it = std::lower_bound(page.entries.begin(), page.entries.end(), entry.key,
                                   [](const PageTreeEntry& e, std::uint64_t key) { return e.key < key; });
        if (it != page.entries.end() && it->key == entry.key) {
            *it = entry;
            return nullptr;
        }
        at = static_cast<std::size_t>(it - page.entries.begin());
        page.entries.insert(it, entry);
        ++size_;
        if (page.entries.size() <= leaf_max_) return nullptr;
    } else {
        const std::size_t child = PageTreeChildFor(page.children, entry.key);
        std::unique_ptr<Page> sibling = Insert(*page.children[child], entry);
        if (!sibling) return nullptr;
        at = child + 1;
        page.children.insert(page.children.begin() + static_cast<std::ptrdiff_t>(at), std::move(sibling));
        if (page.children.size() <= intermediate_max_) return nullptr;
    }
    auto sibling = std::make_unique<Page>();
    ++changed_pages_;
    sibling->level = page.level;
    const std::size_t cut = PageTreeSplitAt(page.Count(), at);
    if (page.level == 0) {
        sibling->entries.assign(page.entries.begin() + static_cast<std::ptrdiff_t>(cut), page.entries.end());
        page.entries.resize(cut);
    } else {
        for (std::size_t i = cut; i < page.children.size(); ++i) sibling->children.push_back(std::move(page.children[i]));
        page.children.resize(cut);
    }
    return sibling;
}

void PageTree::Put(const PageTreeEntry& entry) {
    std::unique_ptr<Page> sibling = Insert(*root_, entry);
    if (!sibling) return;
    auto root = std::make_unique<Page>();
    ++changed_pages_;
    root->level = static_cast<std::uint8_t>(root_->level + 1);
    root->children.push_back(std::move(root_));
    root->children.push_back(std::move(sibling));
    root_ = std::move(root);
}

const PageTreeEntry* PageTree::Find(std::uint64_t key) const {
    const Page* page = root_.get();
    while (page->level > 0) {
        if (page->children.empty()) return nullptr;
        page = page->children[PageTreeChildFor(page->children, key)].get();
    }
    auto it = std::lower_bound(page->entries.begin(), page->entries.end(), key,
                               [](const PageTreeEntry& e, std::uint64_t k) { return e.key < k; });
    return it != page->entries.end() && it->key == key ? &*it : nullptr;
}

bool PageTree::Remove(Page& page, std::uint64_t key) {
    Touch(page);
    if (page.level == 0) {
        auto it = std::lower_bound(page.entries.begin(), page.entries.end(), key,
                                   [](const PageTreeEntry& e, std::uint64_t k) { return e.key < k; });
        if (it == page.entries.end() || it->key != key) return false;
        page.entries.erase(it);
        --size_;
        return true;
    }
    const std::size_t child = PageTreeChildFor(page.children, key);
    const bool removed = Remove(*page.children[child], key);
    // A page left empty goes: no page below the root may be empty.
    if (page.children[child]->Count() == 0) {
        Forget(*page.children[child]);
        page.children.erase(page.children.begin() + static_cast<std::ptrdiff_t>(child));
    }
    return removed;
}

bool PageTree::Erase(std::uint64_t key) {
    if (Find(key) == nullptr) return false;
    Remove(*root_, key);
    // A root left with one child gives way to it.
    while (root_->level > 0 && root_->children.size() <= 1) {
        std::unique_ptr<Page> old = std::move(root_);
        if (old->children.empty()) {
            root_ = std::make_unique<Page>();
        } else {
            root_ = std::move(old->children.front());
            old->children.clear();
        }
        if (old->stored.bid != 0) dropped_.push_back(old->stored.offset);
    }
    return true;
}

std::size_t PageTree::LeafPages() const {
    // Leaves are nearly full: counted from the entries.
    return std::max<std::size_t>(1, (size_ + leaf_max_ - 1) / leaf_max_);
}

PageTreeRef PageTree::WritePage(Page& page, const PageWriter& write) {
    if (!page.dirty) return page.stored;
    std::vector<PageTreeRef> children;
    children.reserve(page.children.size());
    for (auto& child : page.children) children.push_back(WritePage(*child, write));
    PageTreeRef ref = write(page.level, page.entries, children);
    ref.key = page.Key();
    page.stored = ref;
    page.dirty = false;
    return ref;
}

PageTreeRef PageTree::Commit(const PageWriter& write, std::vector<std::uint64_t>& superseded) {
    const PageTreeRef root = WritePage(*root_, write);
    superseded.insert(superseded.end(), dropped_.begin(), dropped_.end());
    dropped_.clear();
    changed_pages_ = 0;
    return root;
}

}  // namespace pst::writer
