// The entries of one of a new file's B-trees (the block tree or the node
// tree) as pages, kept in memory and written copy-on-write: a commit writes
// only the pages that changed since the one before, each to a new place, so
// the pages the file's header still names are never touched until the new
// header replaces it. Keys are mostly added at the right end (identifiers
// grow), which leaves full pages behind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pst::writer {

struct PageTreeEntry {
    std::uint64_t key = 0;
    std::uint64_t a = 0;  // block tree: offset;     node tree: data block
    std::uint64_t b = 0;  // block tree: size;       node tree: subnode block
    std::uint32_t c = 0;  // block tree: references; node tree: parent
};

// Where a page lies: its page identifier and offset.
struct PageTreeRef {
    std::uint64_t key = 0;
    std::uint64_t bid = 0;
    std::uint64_t offset = 0;
};

class PageTree {
public:
    // Writes one page (level 0: entries; above: children) and says where.
    using PageWriter = std::function<PageTreeRef(std::uint8_t level, const std::vector<PageTreeEntry>& entries,
                                                 const std::vector<PageTreeRef>& children)>;

    PageTree(std::size_t leaf_max, std::size_t intermediate_max);
    ~PageTree();
    PageTree(const PageTree&) = delete;
    PageTree& operator=(const PageTree&) = delete;

    // Adds the entry, or replaces the one with its key.
    void Put(const PageTreeEntry& entry);
    // Removes the entry with the key; false when there is none.
    bool Erase(std::uint64_t key);
    const PageTreeEntry* Find(std::uint64_t key) const;
    std::size_t Size() const { return size_; }
    // Pages that a commit now would write (an estimate from above).
    std::size_t ChangedPages() const { return changed_pages_; }
    // Leaf pages in all.
    std::size_t LeafPages() const;

    // Writes every page changed since the last commit, children first, and
    // returns the root. The offsets of the page copies no longer named are
    // handed to superseded.
    PageTreeRef Commit(const PageWriter& write, std::vector<std::uint64_t>& superseded);

private:
    struct Page;
    std::unique_ptr<Page> root_;
    std::size_t leaf_max_;
    std::size_t intermediate_max_;
    std::size_t size_ = 0;
    std::size_t changed_pages_ = 0;
    // Offsets of page copies that the next commit no longer names.
    std::vector<std::uint64_t> dropped_;

    void Touch(Page& page);
    std::unique_ptr<Page> Insert(Page& page, const PageTreeEntry& entry);
    bool Remove(Page& page, std::uint64_t key);
    void Forget(Page& page);
    PageTreeRef WritePage(Page& page, const PageWriter& write);
};

}  // namespace pst::writer
